/*
 * Answers the requests that list, show, add, change and remove HL7 hosts, all on the one shared
 * HL7Settings object. Hl7HostJson does the translation, and a host reaches the settings only after
 * its whole body was read without a refusal. Adding picks the id itself, while changing and
 * removing take it from the path. When the settings report that a save or removal failed, the
 * answer comes from SettingsNotSaved.
 */
#include "api/Hl7HostsRequestProcessor.h"

#include "api/Hl7HostJson.h"
#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogModuleTag.h"
#include "core/logging/LogStream.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/HL7Settings.h"
#include "settings/SettingsRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>

#include <algorithm>
#include <optional>

using Http::ResponseData;

namespace {

const QString hostIdParameter = QStringLiteral("host-id");
const QString hl7HostsIdMember = QStringLiteral("id");
// Every member a request must carry besides "id", in the order they are checked for.
const QStringList requiredMembers{QStringLiteral("enabled"),
                                  QStringLiteral("description"),
                                  QStringLiteral("serviceIdentificator"),
                                  QStringLiteral("externalClientsIdentificators"),
                                  QStringLiteral("encoding"),
                                  QStringLiteral("startBlock"),
                                  QStringLiteral("endBlock"),
                                  QStringLiteral("segmentSeparator"),
                                  QStringLiteral("hl7Version"),
                                  QStringLiteral("connectionType"),
                                  QStringLiteral("incoming"),
                                  QStringLiteral("outgoing"),
                                  QStringLiteral("timeoutSendDoneAftreLastReceivingDicom")};
// The texts must stay non-empty, because Hl7HostJson::read reports success with an empty text.
const Hl7HostJson::Refusals addRefusals{QStringLiteral("Invalid byte value in END_BYTE array"),
                                        QStringLiteral("Unknown HL7 connection type")};
const Hl7HostJson::Refusals updateRefusals{QStringLiteral("Invalid value in END_BYTE array"),
                                           QStringLiteral("Invalid HL7 connection type value")};

// Keeps the choice of a new id and its save together, so two additions never share an id.
QMutex additionMutex;

HL7Settings& hl7HostsSettings()
{
    return *HL7Settings::instance();
}

// Gives nothing when the parameter is missing, is not a decimal number or does not fit an int. "7"
// gives 7, while "7a" and "0x10" give nothing, and the handlers turn that into a bad request.
std::optional<int> hostIdOf(const Http::ResourceHandler::Parameters& parameters)
{
    bool isNumber = false;
    const int id = parameters.value(hostIdParameter).toInt(&isNumber, 10);
    return isNumber ? std::optional<int>(id) : std::nullopt;
}

// Hands out a copy, so a caller can change it freely and the settings see nothing until saveHost.
std::optional<Hl7HostSettings> configuredHost(int id)
{
    for (const Hl7HostSettings& host : hl7HostsSettings().hosts()) {
        if (host.id == id)
            return host;
    }
    return std::nullopt;
}

// One above the largest id in use: hosts 1, 2 and 5 give 6, and no hosts give 1. Gaps are not
// filled. Call it with additionMutex held until the new host is saved, otherwise two requests can
// get the same number.
int nextFreeId()
{
    int largest = 0;
    for (const Hl7HostSettings& host : hl7HostsSettings().hosts())
        largest = std::max(largest, host.id);
    return largest + 1;
}

// The success answer is built before the save but leaves here only when the save worked.
ResponseData saved(const Hl7HostSettings& host, ResponseData success)
{
    return hl7HostsSettings().saveHost(host) ? std::move(success) : SettingsNotSaved::answer();
}

}  // namespace

ResponseData Hl7HostsRequestProcessor::getHl7Hosts(const Http::Request&, const Parameters&)
{
    // Taken once, so that the list and "hostCount" describe the same moment.
    const QList<Hl7HostSettings> hosts = hl7HostsSettings().hosts();
    QJsonArray list;
    for (const Hl7HostSettings& host : hosts)
        list << Hl7HostJson::toJson(host);
    return ResponseData::jsonObject({{QStringLiteral("canChange"), hl7HostsSettings().isLoaded()},
                                     {QStringLiteral("hl7hosts"), list},
                                     {QStringLiteral("hostCount"), hosts.size()},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

ResponseData Hl7HostsRequestProcessor::getHl7Host(const Http::Request&, const Parameters& parameters)
{
    const std::optional<int> id = hostIdOf(parameters);
    if (!id)
        return ResponseData::badRequest(QString());
    const std::optional<Hl7HostSettings> host = configuredHost(*id);
    if (!host)
        return ResponseData::notFound();
    return ResponseData::jsonObject(Hl7HostJson::toJson(*host));
}

ResponseData Hl7HostsRequestProcessor::addHl7Host(const Http::Request& request, const Parameters&)
{
    ResponseData refused;
    // No required members are passed, because the search below does that check itself and can log
    // the whole body along with the name that is missing.
    const QJsonObject body = Http::parseRequestJson(request, {}, &refused);
    if (refused.status != Http::Status::ok)
        return refused;
    // Only presence counts here: a member set to null passes and is refused later by
    // Hl7HostJson::read. The "ip", "port" and "unicodeInterpritation" members are not asked for,
    // as reading gives them defaults.
    const auto missing = std::find_if(requiredMembers.cbegin(), requiredMembers.cend(),
                                      [&body](const QString& name) { return !body.contains(name); });
    if (missing != requiredMembers.cend()) {
        logError(LogModuleTag::Http) << Q_FUNC_INFO << " Bad json hl7 settings request: "
                                     << QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
        return ResponseData::badRequest(QStringLiteral("request json has no %1").arg(*missing));
    }
    // Direction flags the body leaves out keep the values of a freshly made host.
    Hl7HostSettings host;
    const QString refusal = Hl7HostJson::read(body, addRefusals, host);
    if (!refusal.isEmpty())
        return ResponseData::badRequest(refusal);
    // Taken after the body was read, so slow or bad requests hold nobody up. It is released only
    // on return, after saveHost has run. An "id" in the body plays no part, since the number is
    // set here.
    QMutexLocker lock(&additionMutex);
    host.id = nextFreeId();
    return saved(host, ResponseData::jsonObject({{hl7HostsIdMember, host.id}}));
}

ResponseData Hl7HostsRequestProcessor::updateHl7Host(const Http::Request& request, const Parameters& parameters)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refused;
    const QJsonObject body = Http::parseRequestJson(request, requiredMembers, &refused);
    // An accepted body carries the required members and so can't be empty, which lets an empty
    // object stand for a refusal.
    if (body.isEmpty())
        return refused;
    const std::optional<int> id = hostIdOf(parameters);
    if (!id)
        return ResponseData::badRequest(QString());
    const QJsonValue bodyId = body.value(hl7HostsIdMember);
    // The id may be left out, but when present it must be a number; null counts as present and is
    // refused.
    if (!bodyId.isUndefined() && !bodyId.isDouble())
        return ResponseData::badRequest(hl7HostsIdMember);
    // Compared as a double so that 7.5 is not cut down to 7 and taken for host 7.
    if (!bodyId.isUndefined() && bodyId.toDouble() != *id)
        return ResponseData::badRequest(
            QStringLiteral("The body's id %1 is not the host %2 of the path").arg(bodyId.toDouble()).arg(*id));
    // Starting from the configured host keeps the direction flags the body leaves out. An id that
    // is not configured is not answered with notFound: the body is read over a default host, which
    // is why the id must be set afterwards.
    Hl7HostSettings host = configuredHost(*id).value_or(Hl7HostSettings());
    host.id = *id;
    const QString refusal = Hl7HostJson::read(body, updateRefusals, host);
    if (!refusal.isEmpty())
        return ResponseData::badRequest(refusal);
    return saved(host, ResponseData::ok());
}

ResponseData Hl7HostsRequestProcessor::removeHl7Host(const Http::Request&, const Parameters& parameters)
{
    const std::optional<int> id = hostIdOf(parameters);
    if (!id)
        return ResponseData::badRequest(QString());
    // No lookup goes first, so the answer rests on removeHost alone.
    return hl7HostsSettings().removeHost(*id) ? ResponseData::ok() : SettingsNotSaved::answer();
}
