#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QSet>
#include <QString>
#include <QStringList>

// What a storage commitment report says about the instances of one request: each requested SOP
// Instance UID is committed when the Referenced SOP Sequence names it and the Failed SOP Sequence
// does not; a requested instance that the report does not name counts as failed. A report that
// cannot be read (event type 2 without its Failed SOP Sequence, event type 1 without its
// Referenced SOP Sequence, an item without its UID) commits nothing. A later report replaces the
// verdict of an earlier one.
class StorageCommitmentResult {
public:
    StorageCommitmentResult() = default;
    explicit StorageCommitmentResult(const QStringList& requested);

    // Event type 1: all committed; 2: failures exist. The peer's title is for the log.
    void take(Uint16 eventTypeId, DcmDataset& report, const QString& peerTitle);

    // Whether a report was taken.
    bool reported() const { return m_reported; }
    // Whether the last report was readable and committed every requested instance.
    bool allCommitted() const;
    int committedCount() const { return m_committed.size(); }
    int failedCount() const { return m_requested.size() - m_committed.size(); }

private:
    // The UIDs of a sequence's items; false when the sequence is absent or an item names none.
    static bool readSequence(DcmDataset& report, const DcmTagKey& sequenceTag, QSet<QString>& uids,
                             const QString& peerTitle);

    QSet<QString> m_requested;
    QSet<QString> m_committed;
    bool m_reported = false;
    bool m_readable = false;
};
