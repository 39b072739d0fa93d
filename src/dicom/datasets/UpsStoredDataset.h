#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A workitem's own data set as it is kept beside its rows (a `StoredDataset`): every attribute its
// peers sent. The Transaction UID (the owner's proof, never answered) and the state (which only
// the state changes decide) are not kept.
class UpsStoredDataset {
public:
    // The attributes of a request to keep; empty when the request holds none or can't be written.
    static QByteArray encode(DcmItem& request);
    // Null for empty or unreadable bytes. Texts kept in another character set come back in UTF-8.
    static std::unique_ptr<DcmDataset> decode(const QByteArray& bytes);
    // The kept attributes, in UTF-8, of a workitem that kept them in another character set; null
    // when they are UTF-8 (or plain ASCII) already or can't be read. A change merges into these.
    static std::unique_ptr<DcmDataset> decodeOtherSet(const QByteArray& bytes);
    // The stored attributes with each top-level attribute of the modifications in place of its
    // stored value, as an N-SET or a UPS-RS update replaces them; sequences are replaced whole.
    static QByteArray merge(const QByteArray& stored, const QByteArray& modifications);
    // The stored attributes with a cancel request's Reason For Cancellation in the first Procedure
    // Step Progress Information item, beside what that item holds; the stored bytes as they are
    // when they can't be read.
    static QByteArray withCancelReason(const QByteArray& stored, const QString& reason);
};
