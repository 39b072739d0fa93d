/*
 * Works out from one report which requested instances are committed, by set operations on their
 * UIDs. The constructor fixes the requested set; take() reads the report's sequences through
 * readSequence() and stores the verdict that the getters compare with that set. There is no
 * locking here, so an object shared between threads needs a mutex held by its owner.
 */
#include "exchange/StorageCommitmentResult.h"

#include "core/logging/LogStream.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"

namespace {

constexpr Uint16 failuresExist = 2;

QStringList sorted(const QSet<QString>& uids)
{
    // QSet keeps no useful order, so the UIDs are sorted to make the trace lines comparable
    // between runs.
    QStringList list(uids.begin(), uids.end());
    list.sort();
    return list;
}

}

StorageCommitmentResult::StorageCommitmentResult(const QStringList& requested)
    : m_requested(requested.begin(), requested.end())
{
}

bool StorageCommitmentResult::allCommitted() const
{
    // The two flags matter when nothing was requested: the empty sets are then equal even before a
    // report has come.
    return m_reported && m_readable && m_committed == m_requested;
}

void StorageCommitmentResult::take(Uint16 eventTypeId, DcmDataset& report, const QString& peerTitle)
{
    m_reported = true;
    QSet<QString> failed;
    QSet<QString> referenced;
    // For event types other than 2 the failed sequence is not looked at, even if the report holds
    // one.
    const bool failedRead
        = eventTypeId != failuresExist || readSequence(report, DCM_FailedSOPSequence, failed, peerTitle);
    // With failures reported, a report may name no committed instance at all.
    const bool referencedRead = (eventTypeId == failuresExist && !report.tagExists(DCM_ReferencedSOPSequence))
        || readSequence(report, DCM_ReferencedSOPSequence, referenced, peerTitle);
    m_readable = failedRead && referencedRead;
    // With A, B and C requested, A, B and X referenced and B failed, the intersection is A and B,
    // and A alone stays committed; failedCount() is then 2, for B and the unnamed C.
    m_committed = m_readable ? (referenced & m_requested) - failed : QSet<QString>();

    const QSet<QString> notCommitted = m_requested - m_committed;
    logTrace(LogModuleTag::DicomCore) << "StorageCommitmentSCU: committed images (" << committedCount() << "/"
                                      << m_requested.size() << "): " << sorted(m_committed).join(QStringLiteral(", "));
    logTrace(LogModuleTag::DicomCore) << "StorageCommitmentSCU: failed images (" << failedCount() << "/"
                                      << m_requested.size() << "): " << sorted(notCommitted).join(QStringLiteral(", "));
}

bool StorageCommitmentResult::readSequence(DcmDataset& report, const DcmTagKey& sequenceTag, QSet<QString>& uids,
                                           const QString& peerTitle)
{
    DcmSequenceOfItems* sequence = nullptr;
    const OFCondition found = report.findAndGetSequence(sequenceTag, sequence);
    if (found.bad() || sequence == nullptr) {
        logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: the report of " << peerTitle << " has no "
                                         << DcmTag(sequenceTag).getTagName() << ". Error: " << found.text();
        return false;
    }
    // One item without a UID makes the whole read fail, but the loop goes on so that the remaining
    // failure reasons still reach the log.
    bool allNamed = true;
    for (unsigned long i = 0; i < sequence->card(); ++i) {
        DcmItem* item = sequence->getItem(i);
        OFString uid;
        if (item->findAndGetOFString(DCM_ReferencedSOPInstanceUID, uid).bad() || uid.empty()) {
            logWarn(LogModuleTag::DicomCore)
                << "StorageCommitmentSCU: failed getting referenced SOP instance from " << peerTitle;
            allNamed = false;
            continue;
        }
        // Trimmed because the sets compare text exactly: a padding space would keep a UID from
        // matching the requested one.
        const QString text = QString::fromLatin1(uid.c_str()).trimmed();
        uids.insert(text);
        Uint16 reason = 0;
        if (item->findAndGetUint16(DCM_FailureReason, reason).good())
            logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: instance with UID " << text << " from "
                                             << peerTitle << " has a failure reason: " << reason;
    }
    return allNamed;
}
