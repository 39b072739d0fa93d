/*
 * Sends one N-ACTION request for storage commitment and blocks until a report gives the verdict or
 * the wait ends. execute() runs the steps in order: connect, send, read the response, wait for the
 * report, release. A report can enter by two ways, answerOwnReport() on the request's association
 * and receiveNEventReport() from the transaction registry, and both end in take(). The result is
 * shared between those ways, so m_mutex guards it and m_reportArrived wakes the waiting thread.
 */
#include "exchange/StorageCommitmentSCU.h"

#include "core/logging/LogStream.h"
#include "dimse/AssociationUser.h"
#include "dimse/DimseStatus.h"
#include "dimse/FailureResponse.h"
#include "dimse/ReceivedDataSet.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "settings/RegionalArchiveSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QElapsedTimer>

#include <memory>

namespace {

const char* const pushModel = UID_StorageCommitmentPushModelSOPClass;
const char* const pushModelInstance = UID_StorageCommitmentPushModelSOPInstance;
constexpr Uint16 storageCommitmentSCURequestStorageCommitment = 1;
// How often the wait for a report looks at our own association.
constexpr int ownAssociationPollMs = 100;

// Stands both for a response status other than success and for a wait that ended without full
// commitment; the log tells the two apart.
makeOFConditionConst(notCommitted, OFM_dcmnet, 0x0500, OF_error, "Storage commitment not confirmed");

QString storageCommitmentSCUConditionText(const OFCondition& condition)
{
    return QString::fromLocal8Bit(condition.text());
}

// Whole seconds left before the deadline, at least one: DIMSE waits in seconds.
int secondsLeft(const QDeadlineTimer& deadline)
{
    // Rounds up: 1500 ms gives 2 and 1 ms gives 1. An expired deadline has 0 ms left, which gives
    // 999 / 1000 = 0 and is raised to 1, so a read can run up to a second past its deadline.
    return std::max<int>(1, static_cast<int>((deadline.remainingTime() + 999) / 1000));
}

}

StorageCommitmentSCU::StorageCommitmentSCU(const AETitle& peer, StorageCommitmentTransactions& transactions)
    : m_peer(peer), m_transactions(transactions)
{
}

StorageCommitmentSCU::~StorageCommitmentSCU()
{
    // The registry was given a pointer to this object, so the entry has to go before the members
    // do. After a successful send this is the place where the registration ends; execute() leaves
    // it standing.
    unregister();
}

void StorageCommitmentSCU::unregister()
{
    // The flag makes a second call harmless: a failed send unregisters at once, and the destructor
    // calls this again.
    if (m_registered)
        m_transactions.unregisterTransaction(m_transactionUid);
    m_registered = false;
}

OFCondition StorageCommitmentSCU::execute(const QMap<QString, QString>& instances)
{
    logTrace(LogModuleTag::DicomCore) << "StorageCommitmentSCU: start verification";
    QElapsedTimer clock;
    clock.start();
    AssociationUser user;
    OFCondition condition = user.connect(m_peer, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad()) {
        logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: error building association for N-Action on "
                                         << m_peer.title << ". Error: " << storageCommitmentSCUConditionText(condition);
        return condition;
    }
    Dicom::OutgoingAssociation& association = user.association();
    condition = sendNAction(association, instances);
    if (condition.bad()) {
        logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: failed sending N-Action on " << m_peer.title
                                         << ". Error: " << storageCommitmentSCUConditionText(condition);
        // From here on a failed step aborts the association instead of releasing it, since the
        // exchange on it was left incomplete.
        association.abort();
        return condition;
    }
    condition = receiveNActionResponse(association);
    if (condition.bad()) {
        logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: failed receving N-Action response on "
                                         << m_peer.title << ". Error: " << storageCommitmentSCUConditionText(condition);
        association.abort();
        return condition;
    }
    // Returns nothing: whether it ended by a report, by time or by a stop, the verdict is read
    // from m_result afterwards.
    waitForReport(association);
    association.release();
    const bool committed = [this] {
        // The transaction is still registered here, so a report may be arriving on another thread
        // while the verdict is read.
        QMutexLocker locker(&m_mutex);
        return m_result.allCommitted();
    }();
    logTrace(LogModuleTag::DicomCore) << "StorageCommitmentSCU: execution time: " << clock.elapsed() << " msec. "
                                      << (committed ? "Verification is successful" : "Verification is failed");
    return committed ? EC_Normal : notCommitted;
}

OFCondition StorageCommitmentSCU::sendNAction(Dicom::OutgoingAssociation& association,
                                              const QMap<QString, QString>& instances)
{
    char uid[sizeof(DIC_UI)] = {};
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    // Set before the transaction is registered and not changed afterwards; answerOwnReport()
    // compares incoming reports with it.
    m_transactionUid = QString::fromLatin1(uid);

    DcmDataset dataset;
    dataset.putAndInsertString(DCM_TransactionUID, uid);
    QStringList requested;
    for (auto it = instances.constBegin(); it != instances.constEnd(); ++it) {
        // The unique_ptr owns the item until the sequence has accepted it. If the insertion fails,
        // the item is freed on the way to the next instance.
        auto item = std::make_unique<DcmItem>();
        item->putAndInsertString(DCM_ReferencedSOPClassUID, it.value().toLatin1().constData());
        item->putAndInsertString(DCM_ReferencedSOPInstanceUID, it.key().toLatin1().constData());
        const OFCondition inserted = dataset.insertSequenceItem(DCM_ReferencedSOPSequence, item.get());
        if (inserted.bad()) {
            logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: can't insert item with Instance UID " << it.key()
                                             << " in referenced sequence. Error: " << inserted.text();
            continue;
        }
        // The data set owns the item now and deletes it with itself; without this release it would
        // be deleted twice.
        item.release();
        requested << it.key();
    }
    {
        QMutexLocker locker(&m_mutex);
        // The result must be in place before the registration below. From then on a report can be
        // taken at any moment, and a later assignment would wipe its verdict.
        m_result = StorageCommitmentResult(requested);
    }

    const T_ASC_PresentationContextID context = association.acceptedContext(pushModel);
    // Returns before the registration, so there is nothing to undo.
    if (context == 0)
        return DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    T_DIMSE_Message message{};
    message.CommandField = DIMSE_N_ACTION_RQ;
    T_DIMSE_N_ActionRQ& request = message.msg.NActionRQ;
    request.MessageID = association.nextMessageId();
    OFStandard::strlcpy(request.RequestedSOPClassUID, pushModel, sizeof(request.RequestedSOPClassUID));
    OFStandard::strlcpy(request.RequestedSOPInstanceUID, pushModelInstance, sizeof(request.RequestedSOPInstanceUID));
    request.ActionTypeID = storageCommitmentSCURequestStorageCommitment;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    logInfo(LogModuleTag::DicomCore) << "StorageCommitmentSCU: sending N-Action request to " << m_peer.title;
    logDebug(LogModuleTag::DicomCore) << "StorageCommitmentSCU: transaction UID: " << m_transactionUid;
    logTrace(LogModuleTag::DicomCore) << "StorageCommitmentSCU: number of referenced instances: " << requested.size();

    // Registered first: the archive may report before its response has reached us.
    m_transactions.registerTransaction(m_transactionUid, {m_peer.title, m_peer.address}, this);
    // Set before the send, so that unregister() takes effect both in the failure branch below and
    // in the destructor.
    m_registered = true;
    const OFCondition sent
        = DIMSE_sendMessageUsingMemoryData(association.get(), context, &message, nullptr, &dataset, nullptr, nullptr);
    if (sent.bad()) {
        // The request did not go out, so no report is expected and the registry should not keep
        // pointing here.
        unregister();
        logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: can't send N-Action request to " << m_peer.title
                                         << ". Verification failed. Error: " << storageCommitmentSCUConditionText(sent);
    }
    return sent;
}

OFCondition StorageCommitmentSCU::receiveNActionResponse(Dicom::OutgoingAssociation& association)
{
    // Each pass reads one command. A report that overtakes the response is answered and stored by
    // readOwnAssociation(), which leaves the status empty, so the loop goes on to the response.
    const QDeadlineTimer deadline(RegionalArchiveSettings::instance()->dcmConnectionTimeout());
    std::optional<Uint16> status;
    while (!status) {
        const OFCondition read = readOwnAssociation(association, deadline, status);
        // Having no data yet is no failure here; the deadline check below decides when to give up.
        if (read.bad() && read != DIMSE_NODATAAVAILABLE)
            return read;
        // The status is tested first, so a response read just as the deadline passes still counts.
        if (!status && deadline.hasExpired())
            return DIMSE_NODATAAVAILABLE;
    }
    // Any other status ends the request, warnings included; execute() then aborts without waiting
    // for a report.
    if (*status == DimseStatus::Success)
        return EC_Normal;
    logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: get failed N-Action status from " << m_peer.title
                                     << ". DIMSE Status: " << *status;
    return notCommitted;
}

void StorageCommitmentSCU::waitForReport(Dicom::OutgoingAssociation& association)
{
    // A new deadline: the time spent on the response is not taken from the interval for the
    // report.
    const QDeadlineTimer deadline(RegionalArchiveSettings::instance()->storageCommitmentInterval());
    bool ownAssociationOpen = true;
    // A stop ends the wait too: the report would find nobody waiting for it.
    while (!reported() && !deadline.hasExpired() && !association.cancelled()) {
        {
            QMutexLocker locker(&m_mutex);
            // Checked again under the lock, because a report may have been taken between the loop
            // condition and here. Its wake-up would already be past, and the wait would sleep
            // through its slice for nothing.
            if (m_result.reported())
                break;
            // The wait gives up the mutex while it sleeps, which lets take() store a report. The
            // slice is 100 ms, or less near the end: with 30 ms left it is 30 ms.
            m_reportArrived.wait(&m_mutex,
                                 QDeadlineTimer(std::min<qint64>(ownAssociationPollMs, deadline.remainingTime())));
        }
        // The zero time-out only polls, so the thread does not block on this association while a
        // report may come by the other way. Once a read has failed, the association is left alone
        // and only the condition is waited for.
        if (!ownAssociationOpen || !ASC_dataWaiting(association.get(), 0))
            continue;
        // The response was already accepted, so the status of another one has no effect on the
        // wait.
        std::optional<Uint16> ignored;
        const OFCondition read = readOwnAssociation(association, deadline, ignored);
        // A peer that ended its association may still report over our store service.
        ownAssociationOpen = read.good() || read == DIMSE_NODATAAVAILABLE;
    }
}

bool StorageCommitmentSCU::reported()
{
    QMutexLocker locker(&m_mutex);
    return m_result.reported();
}

OFCondition StorageCommitmentSCU::readOwnAssociation(Dicom::OutgoingAssociation& association,
                                                     const QDeadlineTimer& deadline,
                                                     std::optional<Uint16>& responseStatus)
{
    T_ASC_PresentationContextID contextId = 0;
    T_DIMSE_Message message{};
    DcmDataset* statusDetail = nullptr;
    const OFCondition received = DIMSE_receiveCommand(association.get(), DIMSE_NONBLOCKING, secondsLeft(deadline),
                                                      &contextId, &message, &statusDetail);
    // Takes over the status detail that DIMSE may have allocated, before the first return, so that
    // it is freed on every path.
    const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
    if (received.bad())
        return received;
    if (message.CommandField == DIMSE_N_EVENT_REPORT_RQ)
        return answerOwnReport(association, message, contextId);
    // Any other request is refused, so the archive is not left waiting.
    if (message.CommandField != DIMSE_N_ACTION_RSP) {
        // A command that cannot be answered is passed over as a good read. The status stays empty,
        // and the caller simply reads the next command.
        return FailureResponse::canBeAnswered(message.CommandField)
            ? FailureResponse::send(association.get(), message, contextId, DimseStatus::UnrecognizedOperation)
            : EC_Normal;
    }
    const T_DIMSE_N_ActionRSP& response = message.msg.NActionRSP;
    responseStatus = response.DimseStatus;
    if (response.DataSetType == DIMSE_DATASET_NULL)
        return EC_Normal;
    // The content is not used, but the data set has to be read off the association; otherwise the
    // next read would find it where a command is expected.
    Dicom::ReceivedDataSet reply(association.get());
    return reply.receive(DIMSE_NONBLOCKING, secondsLeft(deadline), &contextId);
}

OFCondition StorageCommitmentSCU::answerOwnReport(Dicom::OutgoingAssociation& association, T_DIMSE_Message& request,
                                                  T_ASC_PresentationContextID contextId)
{
    // Refers into the request, which therefore has to outlive every use of it here.
    const T_DIMSE_N_EventReportRQ& report = request.msg.NEventReportRQ;
    if (report.DataSetType == DIMSE_DATASET_NULL)
        return FailureResponse::respond(association.get(), request, contextId, DimseStatus::MissingAttribute);
    Dicom::ReceivedDataSet dataset(association.get());
    // Bounded by the association's own time-out, not by the deadline of the calling loop.
    const OFCondition read = dataset.receive(DIMSE_NONBLOCKING, association.timeoutSeconds(), &contextId);
    if (read.bad())
        return read;
    OFString transactionUid;
    // The condition is not needed: a missing UID leaves the string empty, which cannot equal the
    // generated one, so the report is refused below.
    dataset->findAndGetOFString(DCM_TransactionUID, transactionUid);
    if (QString::fromLatin1(transactionUid.c_str()).trimmed() != m_transactionUid) {
        logWarn(LogModuleTag::DicomCore) << "StorageCommitmentSCU: " << m_peer.title
                                         << " reported on another transaction; the report is dropped";
        return FailureResponse::respond(association.get(), request, contextId, DimseStatus::NoSuchObjectInstance);
    }
    logDebug(LogModuleTag::DicomCore) << "StorageCommitmentSCU: " << m_peer.title
                                      << " reported on the request's own association";
    // Stored before it is answered, so the verdict is kept even when the answer cannot be sent.
    take(report.EventTypeID, *dataset);
    return FailureResponse::respond(association.get(), request, contextId, DimseStatus::Success);
}

void StorageCommitmentSCU::receiveNEventReport(const T_DIMSE_N_EventReportRQ& request, DcmDataset& report)
{
    // Only stores the verdict; unlike answerOwnReport(), it sends no response itself.
    take(request.EventTypeID, report);
}

void StorageCommitmentSCU::take(Uint16 eventTypeId, DcmDataset& report)
{
    {
        QMutexLocker locker(&m_mutex);
        m_result.take(eventTypeId, report, m_peer.title);
    }
    // Called after the lock is gone, so the woken thread can take the mutex at once.
    m_reportArrived.wakeAll();
}
