/*
 * Keeps the settings of the administration HTTP service and verifies the administrator's password.
 * Reads go through the values BaseSettings has cached, with fallbacks for unusable numbers and a
 * missing login; a load also writes default credentials where they are missing. Passwords pass
 * through webPasswordDigest before they are stored, and checkWebPassword accepts two digest forms,
 * moving the older one to the current one after a successful check.
 */
#include "settings/HttpServiceSettings.h"

#include "core/ConstantTimeEquals.h"
#include "core/PasswordDigest.h"
#include "core/ProgramConfiguration.h"
#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"

#include <QCryptographicHash>

namespace {

// The digest form of earlier versions, read only to let such a password in once and replace it:
// one SHA-512 round over the password with a salt built into the program.
const QString legacyPasswordSalt = QStringLiteral("u5k7r21-mh+p*qzte@kcv8");
constexpr int legacySaltAppendedBelowLength = 6;
constexpr int legacySaltPosition = 3;

QString legacyWebPasswordDigest(const QString& password)
{
    // The salt goes to the end of a password of up to 5 characters and after the third character
    // of a longer one: "abc" gives "abc" + salt, "abcdefg" gives "abc" + salt + "defg". Any change
    // here would stop stored digests of this form from matching.
    QString salted = password;
    if (salted.size() < legacySaltAppendedBelowLength)
        salted.append(legacyPasswordSalt);
    else
        salted.insert(legacySaltPosition, legacyPasswordSalt);
    return QString::fromLatin1(QCryptographicHash::hash(salted.toUtf8(), QCryptographicHash::Sha512).toHex());
}

}  // namespace

int webPasswordIterations()
{
    bool number = false;
    const int configured
        = ProgramConfiguration::value(QStringLiteral("MARVESSA_PASSWORD_ITERATIONS"), QString()).toInt(&number);
    // A missing or non-numeric setting gives the default, while a number outside the bounds is
    // moved to the nearest one.
    if (!number)
        return PasswordDigest::defaultIterations;
    return qBound(PasswordDigest::minIterations, configured, PasswordDigest::maxIterations);
}

QString webPasswordDigest(const QString& password)
{
    return PasswordDigest::make(password, webPasswordIterations());
}

HttpServiceSettings::HttpServiceSettings()
    : BaseSettings({httpPortKey, webLoginKey, webPasswordKey, webLifetimeKey, webAcceptAddressKey, webMasterCookieKey,
                    maxHttpPayloadSizeKey, importSessionTimeoutKey, trustedProxiesKey, idleTimeoutKey,
                    requestTimeoutKey, maxConnectionsKey, maxConnectionsPerAddressKey, maxDocumentBodySizeKey})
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

bool HttpServiceSettings::loadOn(SqlConnection& connection)
{
    // The base load comes first, since the checks below read the values it caches.
    if (!BaseSettings::loadOn(connection))
        return false;
    // Credentials that are missing (a fresh database, or emptied by a writer) get their defaults,
    // the password before the login.
    if (cachedValue(webPasswordKey).toString().isEmpty()
        && !setOn(connection, webPasswordKey, webPasswordDigest(defaultWebPassword()), false))
        return false;
    if (cachedValue(webLoginKey).toString().isEmpty() && !setOn(connection, webLoginKey, defaultWebLogin(), false))
        return false;
    return true;
}

uint HttpServiceSettings::httpPort() const
{
    bool number = false;
    // An empty, negative or non-numeric text fails the conversion and gives the default; 0 is a
    // number and is returned.
    const uint port = cachedValue(httpPortKey).toString().toUInt(&number);
    return number ? port : defaultHttpPort;
}

QString HttpServiceSettings::webLogin()
{
    const QString login = cachedValue(webLoginKey).toString();
    if (!login.isEmpty())
        return login;
    const QString fallback = defaultWebLogin();
    updateOneSettings(webLoginKey, fallback);
    loadSettings();
    return fallback;
}

bool HttpServiceSettings::checkWebPassword(const QString& password)
{
    const QString stored = cachedValue(webPasswordKey).toString();
    // Without a stored digest no password matches, not even the default one.
    if (stored.isEmpty())
        return false;
    // A text in the current form is decided here alone; whatever else is stored is compared as the
    // older form.
    if (PasswordDigest::isDigest(stored))
        return PasswordDigest::matches(stored, password);
    if (!constantTimeEquals(stored.toLatin1(), legacyWebPasswordDigest(password).toLatin1()))
        return false;
    // Only now is the password known to be right, so its new digest can replace the old one. A
    // failed write is just logged: the check still succeeds, and the next one finds the old form
    // and tries again.
    if (!set(webPasswordKey, webPasswordDigest(password), false))
        logWarn()
            << "HttpServiceSettings: the administrator password digest could not be rewritten in the current form";
    return true;
}

bool HttpServiceSettings::setWebCredentials(const QString& login, const QString& password)
{
    return updateListOfSettings(
        {{webLoginKey, login}, {webPasswordKey, webPasswordDigest(password)}, {webMasterCookieKey, QString()}}, false);
}

int HttpServiceSettings::webLifetime() const
{
    bool number = false;
    const int lifetime = cachedValue(webLifetimeKey).toString().toInt(&number);
    return number && lifetime != 0 ? lifetime : defaultWebLifetimeSeconds;
}

bool HttpServiceSettings::setWebMasterCookie(const QString& value)
{
    return isLoaded() && set(webMasterCookieKey, value, true);
}

bool HttpServiceSettings::setWebAcceptAddress(const QString& value)
{
    return isLoaded() && set(webAcceptAddressKey, value, true);
}
