#include "api/NotificationSettingsRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogStream.h"
#include "db/BoundedTextColumns.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "mail/ConnectionType.h"
#include "notify/AmqpConnection.h"
#include "notify/EmailSender.h"
#include "notify/SubscriptionManager.h"
#include "notify/TestEmailEvent.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/PasswordScrambler.h"
#include "settings/ServerState.h"
#include "settings/SettingValueChecks.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"
#include "settings/SmtpSettings.h"

#include <QJsonObject>

#include <functional>
#include <limits>
#include <optional>
#include <utility>

using Http::ResponseData;

namespace {

const QString notificationSettingsAddressMember = QStringLiteral("address");
const QString notificationSettingsPortMember = QStringLiteral("port");
const QString userMember = QStringLiteral("user");
const QString passwordMember = QStringLiteral("password");
const QString connectionTypeMember = QStringLiteral("connectionType");
const QString notificationSettingsEnabledMember = QStringLiteral("enabled");
const QString urlMember = QStringLiteral("url");
const QString channelMember = QStringLiteral("channel");
const QString defaultEmailMember = QStringLiteral("defaultEmail");
const QString notificationSettingsThresholdMember = QStringLiteral("notifyThresold");

const QString emailScheme = QStringLiteral("email://");
constexpr int notificationSettingsHighestPort = 65535;
constexpr int notificationSettingsHighestConnectionType = 3;

// The subscriptions a cleared default address gives up: those of the storage events.
const QList<EventType> storageEventTypes{EventType::SaveFileFailed, EventType::RunningOutFreeSpace,
                                         EventType::UnavailableStorage};

ResponseData emailSettingsJson()
{
    return ResponseData::jsonObject(
        {{QStringLiteral("canChange"), ArchivingAndStorageSettings::instance()->isLoaded()},
         {defaultEmailMember, SmtpSettings::instance()->notifyTargetEmail()},
         {notificationSettingsThresholdMember, ArchivingAndStorageSettings::instance()->notifyFreeSpaceLimit()}});
}

QString connectionTypeText(int stored)
{
    const int type = stored > notificationSettingsHighestConnectionType ? 0 : stored;
    return type < 0 ? QString() : Email::connectionTypeToString(quint8(type)).toLower();
}

ResponseData smtpSettingsJson()
{
    const SmtpSettings& smtp = *SmtpSettings::instance();
    return ResponseData::jsonObject({{notificationSettingsAddressMember, smtp.smtpHost()},
                                     {QStringLiteral("canChange"), smtp.isLoaded()},
                                     {QStringLiteral("configured"), isSmtpConfigured()},
                                     {connectionTypeMember, connectionTypeText(smtp.smtpConType())},
                                     {QStringLiteral("needRestart"), settingsChanged()},
                                     {passwordMember, NotificationSettingsRequestProcessor::passwordPlaceholder},
                                     {notificationSettingsPortMember, smtp.smtpPort()},
                                     {userMember, smtp.smtpUser()}});
}

ResponseData exchangeSettingsJson()
{
    const ExchangeSettings& exchange = *ExchangeSettings::instance();
    return ResponseData::jsonObject({{notificationSettingsAddressMember, exchange.host()},
                                     {QStringLiteral("canChange"), exchange.isLoaded()},
                                     {channelMember, exchange.channel()},
                                     {notificationSettingsEnabledMember, exchange.enabled()},
                                     {QStringLiteral("needRestart"), settingsChanged()},
                                     {passwordMember, NotificationSettingsRequestProcessor::passwordPlaceholder},
                                     {notificationSettingsPortMember, exchange.port()},
                                     {urlMember, exchange.url()},
                                     {userMember, exchange.user()}});
}

ResponseData testAnswer(bool success, const QString& message)
{
    return ResponseData::jsonObject({{QStringLiteral("message"), message}, {QStringLiteral("success"), success}});
}

// A string member, trimmed, that is not empty after trimming.
std::optional<QString> trimmedText(const QJsonObject& body, const QString& member)
{
    const QJsonValue value = body.value(member);
    const QString text = value.toString().trimmed();
    if (!value.isString() || text.isEmpty())
        return std::nullopt;
    return text;
}

// A number within the bounds, read as an integer (a fraction or a value beyond 32 bits reads as 0).
std::optional<int> boundedNumber(const QJsonObject& body, const QString& member, int lowest, int highest)
{
    const QJsonValue value = body.value(member);
    const int number = value.toInt();
    if (!value.isDouble() || number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// Stages the scrambled password unless the body sends the placeholder back, which keeps the stored one.
void stagePassword(QHash<QString, QVariant>& values, const QString& key, const QString& password)
{
    if (password != NotificationSettingsRequestProcessor::passwordPlaceholder)
        values.insert(key, scramblePassword(password));
}

// The values of one group written and committed in one transaction.
bool saveGroup(BaseSettings& group, const QHash<QString, QVariant>& values)
{
    SettingsWriteTransaction transaction;
    return transaction.begun() && group.updateListOfSettings(values, true) && transaction.commit();
}

std::optional<QHash<QString, QVariant>> smtpValues(const QJsonObject& body)
{
    const std::optional<QString> host = trimmedText(body, notificationSettingsAddressMember);
    if (!host)
        return std::nullopt;
    const std::optional<QString> type = trimmedText(body, connectionTypeMember);
    static const QStringList typeNames{QStringLiteral("SSL"), QStringLiteral("TLS"), QStringLiteral("TCP")};
    if (!type || !typeNames.contains(*type, Qt::CaseInsensitive))
        return std::nullopt;
    const std::optional<int> port
        = boundedNumber(body, notificationSettingsPortMember, 1, notificationSettingsHighestPort);
    const std::optional<QString> user = trimmedText(body, userMember);
    const QJsonValue password = body.value(passwordMember);
    if (!port || !user || !password.isString() || password.toString().isEmpty())
        return std::nullopt;
    QHash<QString, QVariant> values{{SmtpSettings::smtpHostKey, *host},
                                    {SmtpSettings::smtpConTypeKey, int(Email::connectionTypeFromString(*type))},
                                    {SmtpSettings::smtpPortKey, *port},
                                    {SmtpSettings::smtpUserKey, *user}};
    stagePassword(values, SmtpSettings::smtpPasswordKey, password.toString());
    return values;
}

// The values of an exchange body, or none with the first member refused in `invalid`.
std::optional<QHash<QString, QVariant>> exchangeValues(const QJsonObject& body, QString& invalid)
{
    const QJsonValue enabled = body.value(notificationSettingsEnabledMember);
    const std::optional<QString> host = trimmedText(body, notificationSettingsAddressMember);
    const std::optional<int> port
        = boundedNumber(body, notificationSettingsPortMember, 1, notificationSettingsHighestPort);
    const std::optional<QString> url = trimmedText(body, urlMember);
    const std::optional<int> channel = boundedNumber(body, channelMember, 0, std::numeric_limits<int>::max());
    const QJsonValue user = body.value(userMember);
    const QJsonValue password = body.value(passwordMember);
    const std::pair<bool, const QString&> checks[] = {
        {enabled.isBool(), notificationSettingsEnabledMember},
        {host.has_value(), notificationSettingsAddressMember},
        {port.has_value(), notificationSettingsPortMember},
        {url.has_value(), urlMember},
        {channel.has_value(), channelMember},
        {user.isString() && !user.toString().isEmpty(), userMember},
        {password.isString(), passwordMember},
    };
    for (const auto& [valid, member] : checks) {
        if (!valid) {
            invalid = member;
            return std::nullopt;
        }
    }
    QHash<QString, QVariant> values{{ExchangeSettings::enabledKey, enabled.toBool()},
                                    {ExchangeSettings::hostKey, *host},
                                    {ExchangeSettings::portKey, *port},
                                    {ExchangeSettings::urlKey, *url},
                                    {ExchangeSettings::channelKey, *channel},
                                    {ExchangeSettings::userKey, user.toString()}};
    stagePassword(values, ExchangeSettings::passwordKey, password.toString());
    return values;
}

// The subscription change that goes with a new default address, run with the settings' commit;
// the commit alone when the subscriptions stay as they are.
bool commitWithSubscriptions(SubscriptionManager& subscriptions, SettingsWriteTransaction& transaction,
                             const QString& former, const std::optional<QString>& staged)
{
    const std::function<bool()> commit = [&transaction] { return transaction.commit(); };
    if (!staged || former.isEmpty() || *staged == former)
        return commit();
    SqlConnection& connection = transaction.connection();
    if (staged->isEmpty())
        return subscriptions.dropSubscriber(connection, emailScheme + former, storageEventTypes, commit);
    return subscriptions.moveSubscriber(connection, emailScheme + *staged, emailScheme + former, commit);
}

}  // namespace

ResponseData NotificationSettingsRequestProcessor::getEmailSettings(const Http::Request&, const Parameters&)
{
    return emailSettingsJson();
}

ResponseData NotificationSettingsRequestProcessor::updateEmailSettings(SubscriptionManager& subscriptions,
                                                                       const Http::Request& request, const Parameters&)
{
    QJsonObject body;
    if (std::optional<ResponseData> refusal = readJsonBody(request, {notificationSettingsThresholdMember}, body))
        return std::move(*refusal);
    std::optional<QString> staged;
    if (body.value(defaultEmailMember).isString()) {
        staged = body.value(defaultEmailMember).toString();
        if (!staged->isEmpty() && !isValidEmailAddress(*staged))
            return invalidJsonMember(defaultEmailMember);
        // The address's subscriptions move with it.
        if (std::optional<ResponseData> overlong = ColumnText::firstOverlong(
                {{defaultEmailMember, *staged, BoundedTextColumns::subscriber - int(emailScheme.size())}}))
            return std::move(*overlong);
    }
    const QJsonValue threshold = body.value(notificationSettingsThresholdMember);
    if (!threshold.isDouble() || threshold.toInt() < 0)
        return invalidJsonMember(notificationSettingsThresholdMember);

    SettingsWriteTransaction transaction;
    if (!transaction.begun())
        return SettingsNotSaved::answer();
    const QString former = SmtpSettings::instance()->notifyTargetEmail();
    if ((staged
         && !SmtpSettings::instance()->updateListOfSettings({{SmtpSettings::notifyTargetEmailKey, *staged}}, true))
        || !ArchivingAndStorageSettings::instance()->updateListOfSettings(
            {{ArchivingAndStorageSettings::notifyFreeSpaceLimitKey, threshold.toInt()}}, true)
        || !commitWithSubscriptions(subscriptions, transaction, former, staged))
        return SettingsNotSaved::answer();
    logTrace(LogModuleTag::Main) << "end PUT email";
    return emailSettingsJson();
}

ResponseData NotificationSettingsRequestProcessor::getSmtpSettings(const Http::Request&, const Parameters&)
{
    return smtpSettingsJson();
}

ResponseData NotificationSettingsRequestProcessor::updateSmtpSettings(const Http::Request& request, const Parameters&)
{
    QJsonObject body;
    if (std::optional<ResponseData> refusal = readJsonBody(request,
                                                           {notificationSettingsAddressMember, connectionTypeMember,
                                                            notificationSettingsPortMember, userMember, passwordMember},
                                                           body))
        return std::move(*refusal);
    const std::optional<QHash<QString, QVariant>> values = smtpValues(body);
    if (!values)
        return ResponseData::badRequest(QString());
    if (std::optional<ResponseData> overlong = ColumnText::firstOverlong(
            ColumnText::settingValues(*values,
                                      {{notificationSettingsAddressMember, SmtpSettings::smtpHostKey},
                                       {userMember, SmtpSettings::smtpUserKey},
                                       {passwordMember, SmtpSettings::smtpPasswordKey}})))
        return std::move(*overlong);
    if (!saveGroup(*SmtpSettings::instance(), *values))
        return SettingsNotSaved::answer();
    logTrace(LogModuleTag::Main) << " end PUT request";
    return smtpSettingsJson();
}

ResponseData NotificationSettingsRequestProcessor::testSmtp(const Http::Request& request, const Parameters&)
{
    QJsonObject body;
    if (std::optional<ResponseData> refusal = readJsonBody(request, {notificationSettingsAddressMember}, body))
        return std::move(*refusal);
    if (!isSmtpConfigured())
        return testAnswer(false, QStringLiteral("SMTP server not configured"));
    const bool sent = EmailSender().send(TestEmailEvent(), body.value(notificationSettingsAddressMember).toString());
    return testAnswer(sent, sent ? QStringLiteral("success") : QStringLiteral("Command execution error"));
}

ResponseData NotificationSettingsRequestProcessor::getExchangeSettings(const Http::Request&, const Parameters&)
{
    return exchangeSettingsJson();
}

ResponseData NotificationSettingsRequestProcessor::updateExchangeSettings(const Http::Request& request,
                                                                          const Parameters&)
{
    QJsonObject body;
    if (std::optional<ResponseData> refusal
        = readJsonBody(request,
                       {notificationSettingsEnabledMember, notificationSettingsAddressMember,
                        notificationSettingsPortMember, urlMember, channelMember, userMember, passwordMember},
                       body))
        return std::move(*refusal);
    QString invalid;
    const std::optional<QHash<QString, QVariant>> values = exchangeValues(body, invalid);
    if (!values)
        return invalidJsonMember(invalid);
    if (std::optional<ResponseData> overlong = ColumnText::firstOverlong(
            ColumnText::settingValues(*values,
                                      {{notificationSettingsAddressMember, ExchangeSettings::hostKey},
                                       {urlMember, ExchangeSettings::urlKey},
                                       {userMember, ExchangeSettings::userKey},
                                       {passwordMember, ExchangeSettings::passwordKey}})))
        return std::move(*overlong);
    if (!saveGroup(*ExchangeSettings::instance(), *values))
        return SettingsNotSaved::answer();
    return exchangeSettingsJson();
}

ResponseData NotificationSettingsRequestProcessor::testExchange(const Http::Request&, const Parameters&)
{
    amqp_connection_state_t handle = nullptr;
    if (!amqpConnect(handle, AmqpConnectionParams::fromSettings()))
        return testAnswer(false, QStringLiteral("Opening TCP socket failed"));
    amqpClose(handle, ExchangeSettings::instance()->channel());
    return testAnswer(true, QStringLiteral("success"));
}
