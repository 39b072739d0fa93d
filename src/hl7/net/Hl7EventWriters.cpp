#include "hl7/net/Hl7EventWriters.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "dicom/AttributeKey.h"
#include "dicom/AttributeMap.h"
#include "dicom/ScheduledProceduresWorklist.h"
#include "hl7/CodeTables.h"

#include <atomic>
#include <map>
#include <optional>

using namespace hl7;

namespace {

using Hl7EventWritersConnection = QSharedPointer<SqlConnection>;

std::atomic<bool> ordersPresent{false};

std::optional<OrderStatus> orderStatusOfStep(const QString& stepStatus)
{
    static const std::map<QString, OrderStatus> statuses = {
        {StepStatus::Canceled, OrderStatus::CA},    {StepStatus::Completed, OrderStatus::CM},
        {StepStatus::Discontinued, OrderStatus::DC}, {StepStatus::InProgress, OrderStatus::IP},
        {QStringLiteral("IN PROGRESS"), OrderStatus::IP},
    };
    const auto found = statuses.find(stepStatus);
    if (found == statuses.end())
        return std::nullopt;
    return found->second;
}

// The caller's transaction, or one of the writer's own that ends with it: committed by finish,
// rolled back otherwise. When its own cannot begin, nothing is written (started() is false).
class EventTransaction {
public:
    explicit EventTransaction(Hl7EventWritersConnection connection)
        : m_connection(connection ? std::move(connection) : Hl7EventWritersConnection::create())
    {
        m_own = !m_connection->inTransaction();
        if (m_own && !m_connection->transaction()) {
            logWarn(LogModuleTag::Hl7) << "Cannot start transaction for create HL7 event; no event written.";
            m_own = false;
            m_started = false;
        }
    }
    ~EventTransaction()
    {
        if (m_own)
            m_connection->rollback();
    }
    EventTransaction(const EventTransaction&) = delete;
    EventTransaction& operator=(const EventTransaction&) = delete;

    bool started() const { return m_started; }
    const Hl7EventWritersConnection& connection() const { return m_connection; }
    void finish()
    {
        if (m_own)
            m_connection->commit();
        m_own = false;
    }

private:
    Hl7EventWritersConnection m_connection;
    bool m_own = false;
    bool m_started = true;
};

// Moves the order to the status; the event time is the stored status time.
QString moveOrder(Hl7OrderRecord& order, OrderStatus status, const Hl7EventWritersConnection& connection)
{
    return Hl7DAO::updateOrderStatus(order, quint8(status), connection) ? order.dateStatusUpdate : utcTimestampText();
}

void insertEvent(const Hl7OrderRecord& order, OrderStatus status, const QString& time, const QString& stationTitle,
                 bool deferred, const Hl7EventWritersConnection& connection)
{
    Hl7EventRecord event;
    event.status = quint8(status);
    event.orderId = order.id;
    event.eventTime = time;
    event.performedStationTitle = stationTitle;
    event.deferred = deferred;
    event.source = 1;
    Hl7DAO::insertEvent(event, connection);
}

}

void setHl7OrdersPresent(bool present)
{
    ordersPresent = present;
}

void createHl7EventsForStoredObject(const QString& studyInstanceUid, QSharedPointer<SqlConnection> connection)
{
    if (!ordersPresent)
        return;
    EventTransaction transaction(std::move(connection));
    if (!transaction.started())
        return;
    AttributeMap filter;
    filter.insert(int(AttributeKey::StudyInstanceUid), studyInstanceUid);
    QVector<ScheduledProceduresWorklist> procedures;
    if (!MWLDAO::searchProcedures(filter, procedures, nullptr, 1, 0, QString(), true, transaction.connection())
        || procedures.isEmpty())
        return;
    Hl7OrderRecord order;
    if (!Hl7DAO::findOrderByMwlId(order, quint64(procedures.front().id), transaction.connection()) || order.id == 0)
        return;
    if (order.status != qint16(OrderStatus::SC) && order.status != qint16(OrderStatus::IP))
        return;
    const QString time = moveOrder(order, OrderStatus::A, transaction.connection());
    insertEvent(order, OrderStatus::A, time, QString(), false, transaction.connection());
    // The study counts as complete once no object came for the host's send-complete timeout.
    insertEvent(order, OrderStatus::CM, time, QString(), true, transaction.connection());
    transaction.finish();
}

void touchHl7EventsOfStudy(const QString& studyInstanceUid, QSharedPointer<SqlConnection> connection)
{
    if (!ordersPresent)
        return;
    QVector<Hl7EventRecord> events;
    if (!Hl7DAO::selectEventsOfStudy(events, studyInstanceUid, connection))
        return;
    for (const Hl7EventRecord& event : events) {
        if (event.deferred)
            Hl7DAO::updateEventTime(event, connection);
    }
}

void createHl7Event(qint64 requestedProcedureId, const QString& stepStatus, const QString& performedStationAeTitle,
                    QSharedPointer<SqlConnection> connection)
{
    if (!ordersPresent)
        return;
    EventTransaction transaction(std::move(connection));
    if (!transaction.started())
        return;
    Hl7OrderRecord order;
    if (!Hl7DAO::findOrderByMwlId(order, quint64(requestedProcedureId), transaction.connection()) || order.id == 0)
        return;
    const std::optional<OrderStatus> status = orderStatusOfStep(stepStatus);
    if (!status) {
        logWarn(LogModuleTag::Hl7) << "Unsupported dicom status '" << stepStatus << "' for create HL7 event";
        return;
    }
    if (order.status == qint16(*status))
        return;
    const QString time = moveOrder(order, *status, transaction.connection());
    insertEvent(order, *status, time, performedStationAeTitle, false, transaction.connection());
    transaction.finish();
}
