/*
 * Supplies the broker login and password, taking a stored value first, then the configured
 * default, then the built-in one.
 */
#include "settings/ExchangeSettings.h"

#include "core/ProgramConfiguration.h"
#include "settings/PasswordScrambler.h"

namespace {

const QString builtInBrokerLogin = QStringLiteral("duzar");

}  // namespace

ExchangeSettings::ExchangeSettings()
    : BaseSettings({enabledKey, hostKey, portKey, channelKey, urlKey, userKey, nameKey, passwordKey})
{
    setObjectName(QStringLiteral("ExchangeSettings"));
    // The stored form can be turned back by scramblePassword(), so it must stay out of the log as
    // well.
    setSecretKeys({passwordKey});
}

QString ExchangeSettings::defaultUser()
{
    return ProgramConfiguration::value(QStringLiteral("MARVESSA_AMQP_DEFAULT_USER"), builtInBrokerLogin);
}

QString ExchangeSettings::defaultPassword()
{
    return ProgramConfiguration::value(QStringLiteral("MARVESSA_AMQP_DEFAULT_PASSWORD"), builtInBrokerLogin);
}

// Compares with the constant rather than defaultUser(), so a different configured default does not
// count as built in.
bool ExchangeSettings::isBuiltInLogin(const QString& user, const QString& password)
{
    return user == builtInBrokerLogin && password == builtInBrokerLogin;
}

QString ExchangeSettings::password() const
{
    const QString stored = getString(passwordKey, QString());
    // Reading and setPassword() use the same function, which therefore has to be its own inverse.
    return stored.isEmpty() ? defaultPassword() : scramblePassword(stored);
}

bool ExchangeSettings::setPassword(const QString& value)
{
    return set(passwordKey, scramblePassword(value), true);
}
