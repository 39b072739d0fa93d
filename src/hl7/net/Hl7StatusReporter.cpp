#include "hl7/net/Hl7StatusReporter.h"

#include "core/logging/LogStream.h"
#include "db/Hl7DAO.h"
#include "hl7/encoding/StorageText.h"
#include "hl7/messages/HL7Converter.h"
#include "settings/Hl7HostSettings.h"

#include <QDateTime>

using namespace hl7;

Hl7StatusReporter::Hl7StatusReporter(const Hl7HostSettings& host, const HL7Converter* converter)
    : m_host(host), m_converter(converter)
{
}

Hl7StatusReporter::Outcome Hl7StatusReporter::report(const Hl7EventRecord& event, const Hl7OrderRecord& order,
                                                     const StatusFacts& facts, SqlConnection& connection) const
{
    if (!m_converter || !m_host.externalClientsIdentificators.contains(order.senderName))
        return Outcome::Never;
    if (event.deferred) {
        // A time that does not read counts as due.
        const QDateTime since = QDateTime::fromString(event.eventTime, Qt::ISODate);
        if (since.isValid() && since.secsTo(QDateTime::currentDateTimeUtc()) < m_host.SendCompleteTimeout)
            return Outcome::Later;
    }
    const std::shared_ptr<Message> placed = m_converter->messageFromDbText(order.rawMessage);
    if (!placed)
        return Outcome::Never;
    if (placed->messageType == MessageType::OMI_O23 && !m_host.outOmi)
        return Outcome::Later;
    if (placed->messageType == MessageType::OMG_O19 && !m_host.outOmg)
        return Outcome::Later;
    if (placed->messageType != MessageType::OMI_O23 && placed->messageType != MessageType::OMG_O19)
        return Outcome::Never;
    const std::shared_ptr<Message> status = m_converter->createStatusMessage(placed, facts);
    if (!status)
        return Outcome::Handled;
    status->initHeader(m_host.serviceIdentificator, placed->msh->sendingApplication, placed->msh->charset);
    const DbResult<quint64> stored
        = Hl7DAO::insertOutgoing(connection, messageToDbText(status), status->msh->receivingApplication);
    if (!stored) {
        logWarn(LogModuleTag::Hl7) << "Cannot store change status message into DB: " << stored.error().text();
        return Outcome::Later;
    }
    return Outcome::Handled;
}
