#include "hl7/net/Hl7OrderHandler.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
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

using Hl7OrderConnection = QSharedPointer<SqlConnection>;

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
        storeAndSend(Hl7Answers::buildAck(*message, m_converter, m_host), nullptr);
    }
}

void Hl7OrderHandler::handleNewOrder(const std::shared_ptr<Message>& message, const QString& receiveTime)
{
    try {
        storeNewOrder(message, receiveTime);
    } catch (const ConvertToDicomError& e) {
        LogStream(LogLevel::Error, m_workerNumber, LogModuleTag::Hl7) << "Cannot convert HL7 message to DICOM MWL";
        if (e.fault()) {
            storeAndSend(Hl7Answers::buildFaultResponse(OrderControl::UA, message, m_converter, *e.fault()), nullptr);
            return;
        }
        answerError(AckCode::AE, OrderControl::UA, message, nullptr);
    } catch (const std::exception& e) {
        LogStream(LogLevel::Error, m_workerNumber, LogModuleTag::Hl7)
            << "Cannot convert HL7 message to DICOM MWL: " << e.what();
        answerError(AckCode::AE, OrderControl::UA, message, nullptr);
    }
}

void Hl7OrderHandler::storeNewOrder(const std::shared_ptr<Message>& message, const QString& receiveTime)
{
    const auto order = std::dynamic_pointer_cast<OrderMessage>(message);
    ScheduledProceduresWorklist entry = worklistOf(*order);
    const auto connection = Hl7OrderConnection::create();
    if (!connection->transaction()) {
        hostLog(LogLevel::Error) << "Cannot store MWL into DB. Transaction is not opened";
        sendError(AckCode::AR, OrderControl::UA, message);
        return;
    }
    if (!MWLDAO::insert(entry, connection)) {
        hostLog(LogLevel::Error) << "Cannot store MWL into DB.";
        connection->rollback();
        sendError(AckCode::AR, OrderControl::UA, message);
        return;
    }
    Hl7OrderRecord record;
    record.rawMessage = messageToDbText(message);
    record.charset = message->msh->charset.isEmpty() ? m_host.encoding : message->msh->charset;
    record.receiverName = message->msh->receivingApplication;
    record.senderName = message->msh->sendingApplication;
    record.dateReceiving = receiveTime;
    record.status = scheduledOrderStatus;
    record.dateStatusUpdate = receiveTime;
    record.mwlId = entry.id;
    const DbResult<quint64> inserted = Hl7DAO::insertOrder(*connection, record);
    if (!inserted || !connection->commit()) {
        hostLog(LogLevel::Error) << (inserted ? QStringLiteral("Cannot store into DB.")
                                              : QStringLiteral("Cannot store HL7 order into DB: ")
                                             + inserted.error().text());
        connection->rollback();
        answerError(AckCode::AR, OrderControl::UA, message, connection);
        return;
    }
    record.id = *inserted;
    setHl7OrdersPresent(true);
    const std::shared_ptr<Message> response = Hl7Answers::buildResponse(message, OrderControl::OK, m_converter);
    if (const auto answer = std::dynamic_pointer_cast<OrderResponseMessage>(response)) {
        answer->setIds(record.id, quint64(entry.id), quint64(entry.steps.front().id));
        answer->setStudyUid(entry.studyUid);
    }
    storeAndSend(response, connection);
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

void Hl7OrderHandler::changeOrder(const std::shared_ptr<Message>& message, const OrderChange& change)
{
    const auto connection = Hl7OrderConnection::create();
    try {
        if (!connection->transaction()) {
            answerError(AckCode::AR, change.refused, message, connection);
            return;
        }
        const auto order = std::dynamic_pointer_cast<OrderMessage>(message);
        const DbResult<Hl7OrderRecord> found = Hl7DAO::findOrderById(*connection, order->orcFillerOrderId());
        if (!found) {
            hostLog(LogLevel::Warn) << "Order for " << change.gerund << " is not find"
                                    << (found.isFailure() ? QStringLiteral(": ") + found.error().text() : QString());
            connection->rollback();
            answerError(AckCode::AE, change.refused, message, connection);
            return;
        }
        Hl7OrderRecord record = *found;
        if (record.status == change.doneStatus && record.senderName == message->msh->sendingApplication) {
            connection->commit();
            storeAndSend(Hl7Answers::buildResponse(message, change.done, m_converter), connection);
            return;
        }
        const QString refusal = refusalOf(message, change, record, connection);
        if (!refusal.isEmpty()) {
            hostLog(LogLevel::Warn) << refusal;
            connection->rollback();
            answerError(AckCode::AE, change.refused, message, connection);
            return;
        }
        if (!MWLDAO::updateStepStatus(int(order->obrFillerField1Id()), change.newStepStatus, connection)) {
            connection->rollback();
            hostLog(LogLevel::Error) << "Cannot update MWL status in DB";
            answerError(AckCode::AE, change.refused, message, connection);
            return;
        }
        const DbStatus moved = Hl7DAO::updateOrderStatus(*connection, record, change.doneStatus);
        if (!moved) {
            connection->rollback();
            hostLog(LogLevel::Error) << "Cannot update HL7 order status in DB: " << moved.error().text();
            answerError(AckCode::AE, change.refused, message, connection);
            return;
        }
        if (!connection->commit()) {
            hostLog(LogLevel::Error) << "Cannot store into DB.";
            connection->rollback();
            answerError(AckCode::AR, change.refused, message, connection);
            return;
        }
        storeAndSend(Hl7Answers::buildResponse(message, change.done, m_converter), connection);
    } catch (const std::exception& e) {
        hostLog(LogLevel::Error) << "Cannot handle the order " << change.verb << ": " << e.what();
        connection->rollback();
        answerError(AckCode::AE, change.refused, message, connection);
    }
}

QString Hl7OrderHandler::refusalOf(const std::shared_ptr<Message>& message, const OrderChange& change,
                                   const Hl7OrderRecord& order, Hl7OrderConnection connection) const
{
    // Only the system that placed an order may withdraw it.
    if (order.senderName != message->msh->sendingApplication)
        return QStringLiteral("Order for %1 was placed by '%2', not by '%3'")
            .arg(QLatin1String(change.verb), order.senderName, message->msh->sendingApplication);
    const auto request = std::dynamic_pointer_cast<OrderMessage>(message);
    if (quint64(order.mwlId) != request->obrFillerOrderId())
        return QStringLiteral("Order for %1 procedure ID not manch to ID in message").arg(QLatin1String(change.verb));
    QString status;
    if (!MWLDAO::selectStepStatusByProcedureId(order.mwlId, int(request->obrFillerField1Id()), status, connection))
        return QStringLiteral("Order with MWL steps for %1 is not find").arg(QLatin1String(change.gerund));
    if (!change.allowedStepStatuses.contains(status))
        return QStringLiteral("Order with MWL cannot %1 from current status %2")
            .arg(QLatin1String(change.gerund), status);
    return QString();
}

void Hl7OrderHandler::answerError(AckCode code, OrderControl control, const std::shared_ptr<Message>& message,
                                  Hl7OrderConnection connection)
{
    storeAndSend(Hl7Answers::buildErrorResponse(code, control, message, m_converter), std::move(connection));
}

void Hl7OrderHandler::sendError(AckCode code, OrderControl control, const std::shared_ptr<Message>& message)
{
    if (const std::shared_ptr<Message> answer = Hl7Answers::buildErrorResponse(code, control, message, m_converter))
        m_send(-1, answer);
}

void Hl7OrderHandler::storeAndSend(const std::shared_ptr<Message>& message, Hl7OrderConnection connection)
{
    if (!message)
        return;
    const QString destination = message->msh ? message->msh->receivingApplication : QString();
    // Answers outside an order's transaction queue on a connection of their own.
    const Hl7OrderConnection held = connection ? std::move(connection) : Hl7OrderConnection::create();
    const DbResult<quint64> id = Hl7DAO::insertOutgoing(*held, messageToDbText(message), destination);
    if (!id) {
        hostLog(LogLevel::Warn) << "Cannot store sending message into DB. Try send response without saving: "
                                << id.error().text();
        m_send(-1, message);
        return;
    }
    m_send(qint64(*id), message);
}
