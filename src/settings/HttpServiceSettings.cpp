#include "settings/HttpServiceSettings.h"

#include "core/ConstantTimeEquals.h"
#include "core/ProgramConfiguration.h"
#include "db/SqlConnection.h"

#include <QCryptographicHash>

namespace {

// Part of the digest format: stored digests depend on it.
const QString passwordSalt = QStringLiteral("u5k7r21-mh+p*qzte@kcv8");
constexpr int saltAppendedBelowLength = 6;
constexpr int saltPosition = 3;

}  // namespace

QString webPasswordDigest(const QString& password)
{
    QString salted = password;
    if (salted.size() < saltAppendedBelowLength)
        salted.append(passwordSalt);
    else
        salted.insert(saltPosition, passwordSalt);
    return QString::fromLatin1(QCryptographicHash::hash(salted.toUtf8(), QCryptographicHash::Sha512).toHex());
}

HttpServiceSettings::HttpServiceSettings()
    : BaseSettings({httpPortKey, webLoginKey, webPasswordKey, webLifetimeKey, webAcceptAddressKey, webMasterCookieKey,
                    maxHttpPayloadSizeKey, importSessionTimeoutKey, trustedProxiesKey, idleTimeoutKey,
                    requestTimeoutKey, maxConnectionsKey})
{
    setObjectName(QStringLiteral("HttpServiceSettings"));
    setSecretKeys({webPasswordKey, webMasterCookieKey});
}

QString HttpServiceSettings::defaultWebLogin()
{
    return ProgramConfiguration::value(QStringLiteral("MARVESSA_WEB_DEFAULT_LOGIN"), QStringLiteral("admin"));
}

QString HttpServiceSettings::defaultWebPassword()
{
    return ProgramConfiguration::value(QStringLiteral("MARVESSA_WEB_DEFAULT_PASSWORD"), QStringLiteral("Kopel864!"));
}

bool HttpServiceSettings::loadSettings(Connection connection)
{
    if (!connection)
        connection = Connection::create();
    if (!BaseSettings::loadSettings(connection))
        return false;
    // Credentials that are missing (a fresh database, or emptied by a writer) get their defaults,
    // the password before the login.
    if (cachedValue(webPasswordKey).toString().isEmpty()
        && !set(webPasswordKey, webPasswordDigest(defaultWebPassword()), connection, false))
        return false;
    if (cachedValue(webLoginKey).toString().isEmpty() && !set(webLoginKey, defaultWebLogin(), connection, false))
        return false;
    return true;
}

uint HttpServiceSettings::httpPort() const
{
    bool number = false;
    const uint port = cachedValue(httpPortKey).toString().toUInt(&number);
    return number ? port : defaultHttpPort;
}

QString HttpServiceSettings::webLogin()
{
    const QString login = cachedValue(webLoginKey).toString();
    if (!login.isEmpty())
        return login;
    const QString fallback = defaultWebLogin();
    updateOneSettings(webLoginKey, fallback, nullptr);
    loadSettings(nullptr);
    return fallback;
}

bool HttpServiceSettings::checkWebPassword(const QString& password) const
{
    const QString stored = cachedValue(webPasswordKey).toString();
    return !stored.isEmpty() && constantTimeEquals(stored.toLatin1(), webPasswordDigest(password).toLatin1());
}

bool HttpServiceSettings::setWebCredentials(const QString& login, const QString& password, Connection connection)
{
    return updateListOfSettings(
        {{webLoginKey, login}, {webPasswordKey, webPasswordDigest(password)}, {webMasterCookieKey, QString()}},
        connection, false);
}

int HttpServiceSettings::webLifetime() const
{
    bool number = false;
    const int lifetime = cachedValue(webLifetimeKey).toString().toInt(&number);
    return number && lifetime != 0 ? lifetime : defaultWebLifetimeSeconds;
}

bool HttpServiceSettings::setWebMasterCookie(const QString& value, Connection c)
{
    return isLoaded() && set(webMasterCookieKey, value, c, true);
}

bool HttpServiceSettings::setWebAcceptAddress(const QString& value, Connection c)
{
    return isLoaded() && set(webAcceptAddressKey, value, c, true);
}
