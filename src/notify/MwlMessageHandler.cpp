/*
 * Handles one message of the worklist feed: logs it, parses the body as XML and passes the command
 * element to the matching function of MwlCommands. Every path returns a result for the given
 * delivery tag. Empty, malformed and unknown messages are refused before any database work.
 */
#include "notify/MwlMessageHandler.h"

#include "core/logging/LogStream.h"
#include "dicom/records/ScheduledProcedureStep.h"
#include "notify/MwlCommands.h"

#include <QDomDocument>

namespace {

// The element when the document holds exactly one of that name.
QDomElement onlyElement(const QDomDocument& document, const QString& name)
{
    // The element may stand at any depth. Two of the same name count as none, so a body with two
    // "mwl" elements and no other command ends as unknown.
    const QDomNodeList found = document.elementsByTagName(name);
    return found.size() == 1 ? found.at(0).toElement() : QDomElement();
}

}  // namespace

Amqp::MessageHandlerResult MwlMessageHandler(qint64 deliveryTag, const QByteArray& body, const QByteArray& hash)
{
    logInfo(LogModuleTag::Exchange) << "Processing message with delivery tag " << deliveryTag << " and hash "
                                    << QString::fromUtf8(hash);
    if (body.isEmpty())
        return MwlCommands::refused(deliveryTag, QStringLiteral("MwlMessageHandler: xml body is empty"));
    logTrace(LogModuleTag::Exchange) << "Incoming message: " << QString::fromUtf8(body);
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    // With false, namespaces are not processed: a prefix stays part of the name, and "x:mwl" is
    // not found as "mwl".
    if (!document.setContent(body, false, &error, &line, &column))
        return MwlCommands::refused(deliveryTag,
                                    QStringLiteral("MwlMessageHandler: parsing xml failed. Error: %1 at %2:%3")
                                        .arg(error)
                                        .arg(line)
                                        .arg(column));
    // The first match wins, so a document with both "mwl" and "mwl-missed" is treated as an
    // insert. Names are compared whole: "mwl" does not find "mwl-missed".
    if (const QDomElement insert = onlyElement(document, QStringLiteral("mwl")); !insert.isNull())
        return MwlCommands::insert(insert, deliveryTag);
    if (const QDomElement missed = onlyElement(document, QStringLiteral("mwl-missed")); !missed.isNull())
        return MwlCommands::changeStatus(missed, deliveryTag, StepStatus::Missed,
                                         QStringLiteral("MWLChangeStatusToMissedCommand"));
    if (const QDomElement canceled = onlyElement(document, QStringLiteral("mwl-canceled")); !canceled.isNull())
        return MwlCommands::changeStatus(canceled, deliveryTag, StepStatus::Canceled,
                                         QStringLiteral("MWLChangeStatusToCancelCommand"));
    return MwlCommands::refused(deliveryTag, QStringLiteral("Unknown MWL command"));
}
