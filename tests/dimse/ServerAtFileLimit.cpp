/*
 * Writes server settings as rows of the test database, launches the server process under a set
 * open-file limit, and asks for HTTP statuses through curl.
 */
#include "ServerAtFileLimit.h"

#include "settings/LoggingSettings.h"
#include "settings/ServicesSettings.h"

#include <QProcess>

const QString ServerAtFileLimit::ownTitle = QStringLiteral("PACS_TEST");

void ServerAtFileLimit::setSetting(const QString& key, const QVariant& value) const
{
    // Inserts without replacing, so set a key once per test. Values go in as text: true becomes
    // "true".
    m_db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value.toString()});
}

void ServerAtFileLimit::setDicomPorts(quint16 storePort, quint16 worklistPort) const
{
    // The same folder that log() reads.
    setSetting(LoggingSettings::dirPathKey, m_server.defaultLogFolder());
    setSetting(ServicesSettings::aeTitleKey, ownTitle);
    setSetting(ServicesSettings::acceptUnknownKey, true);
    setSetting(ServicesSettings::temporaryFolderKey, m_sandbox.filePath(QStringLiteral("incoming")));
    setSetting(ServicesSettings::storeServiceUnsecureEnabledKey, true);
    setSetting(ServicesSettings::storeServiceUnsecurePortKey, storePort);
    setSetting(ServicesSettings::mwlServiceUnsecureEnabledKey, true);
    setSetting(ServicesSettings::mwlServiceUnsecurePortKey, worklistPort);
}

void ServerAtFileLimit::startAtServiceLimit()
{
    // The limit is set before the start so that the process is launched with it.
    m_server.setOpenFileLimit(ServerProcess::serviceOpenFileLimit);
    m_server.discardConsole();
    m_server.start();
}

int ServerAtFileLimit::curlStatus(const QStringList& arguments)
{
    QProcess curl;
    // The body is discarded and only the status code is printed, so the output parses as a number.
    // curl gives up after 20 s, before the 30 s wait ends.
    curl.start(QStringLiteral("curl"),
               QStringList{QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                           QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("--max-time"),
                           QStringLiteral("20")}
                   + arguments);
    curl.waitForFinished(30000);
    return curl.readAllStandardOutput().toInt();
}
