#include "hl7/net/Hl7OrderHandler.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/TransactionRetry.h"
#include "dicom/records/DicomUid.h"
#include "dicom/records/ScheduledProceduresWorklist.h"
#include "hl7/encoding/ConvertToDicomError.h"
#include "hl7/segments/PID.h"
#include "hl7/encoding/ParserLog.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/net/Hl7Answers.h"
#include "hl7/net/Hl7EventWriters.h"
#include "hl7/messages/HL7Converter.h"
#include "hl7/messages/OrderMessage.h"
#include "hl7/messages/OrderResponseMessage.h"
#include "settings/Hl7HostSettings.h"

using namespace hl7;

namespace {

constexpr quint8 scheduledOrderStatus = quint8(OrderStatus::SC);

LogStream hostLog(LogLevel level)
{
    return LogStream(level, currentHl7HostId, LogModuleTag::Hl7);
}

QString sexText(qint32 sex)
{
    switch (Sex(sex)) {
    case Sex::F:
        return QStringLiteral("F");
    case Sex::M:
        return QStringLiteral("M");
    case Sex::O:
    case Sex::A:
        return QStringLiteral("O");
    default:
        return QString();
    }
}

// DICOM TM, as the worklist stores and matches its start times.
QString dicomTime(const QTime& time)
{
    return time.toString(time.msec() > 0 ? QStringLiteral("HHmmss.zzz") : QStringLiteral("HHmmss"));
}

// HL7 carries a backslash only escaped (\E\), while DICOM parts the values of an attribute with
// it: a decoded one would split a name or a description into two values. It becomes a slash.
void keepSingleValues(ScheduledProceduresWorklist& entry)
{
    const auto single = [](QString text) { return text.replace(QLatin1Char('\\'), QLatin1Char('/')); };
    for (QString* text :
         {&entry.patientId, &entry.patientName, &entry.militaryRank, &entry.medicalAlerts, &entry.procDescription,
          &entry.rpcsCodeValue, &entry.rpcsCodingSchemeDesignator, &entry.rpcsCodingSchemeVersion,
          &entry.rpcsCodeMeaning, &entry.requestingPhysician, &entry.referringPhysician})
        *text = single(*text);
    entry.setAccessionNumber(single(entry.accessionNumber()));
    entry.setAdmissionId(single(entry.admissionId()));
    for (ScheduledProcedureStep& step : entry.steps) {
        for (QString* text :
             {&step.modality, &step.stationAeTitle, &step.stepDescription, &step.physicianName, &step.spcsCodeValue,
              &step.spcsCodingSchemeDesignator, &step.spcsCodingSchemeVersion, &step.spcsCodeMeaning})
            *text = single(*text);
    }
}

// The worklist entry of a new order with its one scheduled step; the conversions may throw.
ScheduledProceduresWorklist worklistOf(const OrderMessage& order)
{
    ScheduledProceduresWorklist entry;
    const PatientInfo patient = order.patientInfo();
    entry.patientId = patient.patientId;
    entry.patientName = patient.patientName;
    entry.patientSex = sexText(patient.patientSex);
    if (patient.birthDate.isValid())
        entry.patientDob = patient.birthDate.date().toString(QStringLiteral("yyyyMMdd"));
    entry.weight = QString::number(patient.weight, 'g', 6);
    entry.height = QString::number(patient.height, 'g', 6);
    entry.pregnancyStatus = qint16(patient.pregnancyStatus);
    entry.militaryRank = patient.militaryRank;
    entry.medicalAlerts = patient.medicalAlerts;

    const ProcedureInfo procedure = order.procedureInfo();
    entry.procDescription = procedure.description;
    entry.rpcsCodeValue = procedure.codeValue;
    entry.rpcsCodingSchemeDesignator = procedure.codingSchemeDesignator;
    entry.rpcsCodingSchemeVersion = procedure.codingSchemeVersion;
    entry.rpcsCodeMeaning = procedure.codeMeaning;
    entry.setAccessionNumber(procedure.accessionNumber);
    entry.requestingPhysician = procedure.requestingPhysician;
    entry.referringPhysician = procedure.referringPhysician;
    entry.setAdmissionId(procedure.admissionId);
    entry.studyUid = procedure.studyInstanceUid.isEmpty() ? DicomUid::generateStudyUid() : procedure.studyInstanceUid;

    const StepInfo stepInfo = order.stepInfo();
    ScheduledProcedureStep step;
    step.modality = stepInfo.modality;
    step.stationAeTitle = stepInfo.stationAeTitle;
    step.startDate = stepInfo.startDateTime.date().toString(QStringLiteral("yyyyMMdd"));
    step.startTime = dicomTime(stepInfo.startDateTime.time());
    step.stepDescription = stepInfo.description;
    step.physicianName = stepInfo.physicianName;
    step.spcsCodeValue = stepInfo.codeValue;
    step.spcsCodingSchemeDesignator = stepInfo.codingSchemeDesignator;
    step.spcsCodingSchemeVersion = stepInfo.codingSchemeVersion;
    step.spcsCodeMeaning = stepInfo.codeMeaning;
    entry.steps.push_back(step);
    keepSingleValues(entry);
    return entry;
}

}

Hl7OrderHandler::Hl7OrderHandler(const HL7Converter& converter, const Hl7HostSettings& host, int workerNumber,
                                 Send send)
    : m_converter(converter), m_host(host), m_workerNumber(workerNumber), m_send(std::move(send))
{
}

void Hl7OrderHandler::handle(const std::shared_ptr<Message>& message, const QString& receiveTime)
{
    const auto order = std::dynamic_pointer_cast<OrderMessage>(message);
    if (!order)
        return;
    switch (order->orderControl()) {
    case OrderControl::NW:
        handleNewOrder(message, receiveTime);
        return;
    case OrderControl::CA:
    case OrderControl::OC:
        handleOrderCancel(message);
        return;
    case OrderControl::DC:
    case OrderControl::OD:
        handleOrderDiscontinue(message);
        return;
    default:
        storeAndSend(Hl7Answers::buildAck(*message, m_converter, m_host));
    }
}

void Hl7OrderHandler::handleNewOrder(const std::shared_ptr<Message>& message, const QString& receiveTime)
{
    try {
        storeNewOrder(message, receiveTime);
    } catch (const ConvertToDicomError& e) {
        LogStream(LogLevel::Error, m_workerNumber, LogModuleTag::Hl7) << "Cannot convert HL7 message to DICOM MWL";
        storeAndSend(Hl7Answers::buildErrorResponse(AckCode::AE, OrderControl::UA, message, m_converter,
                                                    e.fault().value_or(Hl7Answers::internalError())));
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error, m_workerNumber, LogModuleTag::Hl7)
            << "Cannot convert HL7 message to DICOM MWL: " << e.what();
        storeAndSend(Hl7Answers::buildErrorResponse(AckCode::AE, OrderControl::UA, message, m_converter));
    }
}

void Hl7OrderHandler::storeNewOrder(const std::shared_ptr<Message>& message, const QString& receiveTime)
{
    const auto order = std::dynamic_pointer_cast<OrderMessage>(message);
    ScheduledProceduresWorklist entry = worklistOf(*order);
    Hl7OrderRecord record;
    record.rawMessage = messageToDbText(message);
    record.charset = message->msh->charset.isEmpty() ? m_host.encoding : message->msh->charset;
    record.receiverName = message->msh->receivingApplication;
    record.senderName = message->msh->sendingApplication;
    record.dateReceiving = receiveTime;
    record.status = scheduledOrderStatus;
    record.dateStatusUpdate = receiveTime;
    SqlConnection connection;
    // The worklist entry and its order are stored together or not at all.
    const DbStatus stored = TransactionRetry::run(connection, [&entry, &record](SqlConnection& held) -> DbStatus {
        const DbStatus inserted = MWLDAO::insert(held, entry);
        if (!inserted)
            return inserted;
        record.mwlId = entry.id;
        const DbResult<quint64> id = Hl7DAO::insertOrder(held, record);
        if (!id)
            return id.passOn<void>();
        record.id = *id;
        return {};
    });
    if (!stored) {
        hostLog(LogLevel::Error) << "Cannot store the order into DB: " << stored.error().text();
        answerError(AckCode::AR, OrderControl::UA, message, connection);
        return;
    }
    setHl7OrdersPresent(true);
    const std::shared_ptr<Message> response = Hl7Answers::buildResponse(message, OrderControl::OK, m_converter);
    if (const auto answer = std::dynamic_pointer_cast<OrderResponseMessage>(response)) {
        answer->setIds(record.id, quint64(entry.id), quint64(entry.steps.front().id));
        answer->setStudyUid(entry.studyUid);
    }
    queueAndSend(response, connection);
}

void Hl7OrderHandler::handleOrderCancel(const std::shared_ptr<Message>& message)
{
    static const OrderChange cancel{
        "canceling",          "cancel",         quint8(OrderStatus::CA), {StepStatus::Scheduled},
        StepStatus::Canceled, OrderControl::CR, OrderControl::UC};
    changeOrder(message, cancel);
}

void Hl7OrderHandler::handleOrderDiscontinue(const std::shared_ptr<Message>& message)
{
    static const OrderChange discontinue{"discontinue",
                                         "discontinue",
                                         quint8(OrderStatus::DC),
                                         {StepStatus::Scheduled, QStringLiteral("IN PROGRESS"), StepStatus::InProgress},
                                         StepStatus::Discontinued,
                                         OrderControl::DR,
                                         OrderControl::UD};
    changeOrder(message, discontinue);
}

DbResult<Hl7OrderHandler::ChangeRun> Hl7OrderHandler::changeOnce(SqlConnection& connection,
                                                                 const std::shared_ptr<Message>& message,
                                                                 const OrderChange& change) const
{
    const auto order = std::dynamic_pointer_cast<OrderMessage>(message);
    const DbResult<Hl7OrderRecord> found = Hl7DAO::findOrderById(connection, order->orcFillerOrderId());
    if (found.isFailure())
        return found.passOn<ChangeRun>();
    if (found.isNotFound())
        return ChangeRun{ChangeRun::Outcome::Refused,
                         QStringLiteral("Order for %1 is not find").arg(QLatin1String(change.gerund)),
                         // ORC-3 is the filler order number the system answered the order with.
                         errorAt("ORC", 3, ErrorCode::UnknownKeyIdentifier)};
    Hl7OrderRecord record = *found;
    if (record.status == change.doneStatus && record.senderName == message->msh->sendingApplication)
        return ChangeRun{ChangeRun::Outcome::Done, QString()};
    const DbResult<QString> refusal = refusalOf(message, change, record, connection);
    if (!refusal)
        return refusal.passOn<ChangeRun>();
    if (!refusal->isEmpty())
        return ChangeRun{ChangeRun::Outcome::Refused, *refusal, Hl7Answers::internalError()};
    DbStatus changed = MWLDAO::updateStepStatus(connection, int(order->obrFillerField1Id()), change.newStepStatus);
    if (changed)
        changed = Hl7DAO::updateOrderStatus(connection, record, change.doneStatus);
    if (!changed)
        return changed.passOn<ChangeRun>();
    return ChangeRun{ChangeRun::Outcome::Done, QString()};
}

void Hl7OrderHandler::changeOrder(const std::shared_ptr<Message>& message, const OrderChange& change)
{
    SqlConnection connection;
    try {
        // The step and the order change together or not at all.
        const DbResult<ChangeRun> run
            = TransactionRetry::run(connection, [&](SqlConnection& held) { return changeOnce(held, message, change); });
        if (!run) {
            hostLog(LogLevel::Error) << "Cannot " << change.verb << " the order in DB: " << run.error().text();
            answerError(AckCode::AE, change.refused, message, connection);
            return;
        }
        if (run->outcome == ChangeRun::Outcome::Refused) {
            hostLog(LogLevel::Warn) << run->refusal;
            answerError(AckCode::AE, change.refused, message, connection, run->fault);
            return;
        }
        queueAndSend(Hl7Answers::buildResponse(message, change.done, m_converter), connection);
    } catch (const std::exception& e) {
        hostLog(LogLevel::Error) << "Cannot handle the order " << change.verb << ": " << e.what();
        answerError(AckCode::AE, change.refused, message, connection);
    }
}

DbResult<QString> Hl7OrderHandler::refusalOf(const std::shared_ptr<Message>& message, const OrderChange& change,
                                             const Hl7OrderRecord& order, SqlConnection& connection) const
{
    // Only the system that placed an order may withdraw it.
    if (order.senderName != message->msh->sendingApplication)
        return QStringLiteral("Order for %1 was placed by '%2', not by '%3'")
            .arg(QLatin1String(change.verb), order.senderName, message->msh->sendingApplication);
    const auto request = std::dynamic_pointer_cast<OrderMessage>(message);
    if (quint64(order.mwlId) != request->obrFillerOrderId())
        return QStringLiteral("Order for %1 procedure ID not manch to ID in message").arg(QLatin1String(change.verb));
    const DbResult<QString> status
        = MWLDAO::selectStepStatusByProcedureId(connection, order.mwlId, int(request->obrFillerField1Id()));
    if (status.isFailure())
        return status;
    if (!change.allowedStepStatuses.contains(status.valueOr(QString())))
        return QStringLiteral("Order with MWL cannot %1 from current status %2")
            .arg(QLatin1String(change.gerund), status.valueOr(QString()));
    return QString();
}

void Hl7OrderHandler::answerError(AckCode code, OrderControl control, const std::shared_ptr<Message>& message,
                                  SqlConnection& connection, const ErrorRecord& fault)
{
    queueAndSend(Hl7Answers::buildErrorResponse(code, control, message, m_converter, fault), connection);
}

void Hl7OrderHandler::storeAndSend(const std::shared_ptr<Message>& message)
{
    if (!message)
        return;
    SqlConnection connection;
    queueAndSend(message, connection);
}

void Hl7OrderHandler::queueAndSend(const std::shared_ptr<Message>& message, SqlConnection& connection)
{
    if (!message)
        return;
    const QString destination = message->msh ? message->msh->receivingApplication : QString();
    const DbResult<quint64> id = Hl7DAO::insertOutgoing(connection, messageToDbText(message), destination);
    if (!id) {
        hostLog(LogLevel::Warn) << "Cannot store sending message into DB. Try send response without saving: "
                                << id.error().text();
        m_send(-1, message);
        return;
    }
    m_send(qint64(*id), message);
}
