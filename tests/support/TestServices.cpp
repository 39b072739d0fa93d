/*
 * Reads the settings of running test servers from a folder's env file and drives services.sh to
 * start, stop and restart servers. load fills a map that the accessors read, with the dialect
 * choosing the prefix of the key. The shared instance describes servers that already run, while
 * ScopedServices must start its own in a temporary folder before it can load their env file.
 */
#include "support/TestServices.h"

#include "support/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QTextStream>

#include <stdexcept>

namespace {

QString scriptPath()
{
    return QString::fromUtf8(TestPaths::sourceDir) + QStringLiteral("/tests/support/services.sh");
}

QString prefix(SqlDialect dialect)
{
    return dialect == SqlDialect::MySql ? QStringLiteral("MY_") : QStringLiteral("PG_");
}

// A variable set to nothing counts as unset.
QString sharedFolder()
{
    const QByteArray overridden = qgetenv("MARVESSA_TEST_SERVICES_DIR");
    return overridden.isEmpty() ? QString::fromUtf8(TestPaths::servicesDir) : QString::fromUtf8(overridden);
}

}  // namespace

const TestServices& TestServices::shared()
{
    // Built at the first call and kept for the process, so a later change of the folder variable
    // has no effect.
    static const TestServices services(sharedFolder());
    return services;
}

TestServices::TestServices(const QString& folder)
{
    load(folder);
}

void TestServices::load(const QString& folder)
{
    m_folder = folder;
    QFile file(m_folder + QStringLiteral("/env"));
    // A file that cannot be opened leaves the map empty; the error surfaces later, when value is
    // asked for a key.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        // Splits at the first equals sign, so A=b=c gives the key A and the value b=c. Lines with
        // no sign, or with nothing before it, are skipped.
        const int equals = line.indexOf(QLatin1Char('='));
        if (equals > 0)
            m_values.insert(line.left(equals), line.mid(equals + 1));
    }
}

QString TestServices::value(const QString& key) const
{
    if (!m_values.contains(key))
        throw std::runtime_error("test services have no " + key.toStdString() + " (folder " + m_folder.toStdString()
                                 + "): run the tests through ctest, or start them with tests/support/services.sh");
    return m_values.value(key);
}

// For MySQL this reads MY_PORT. A missing key throws, while text that is not a number gives 0.
int TestServices::port(SqlDialect dialect) const
{
    return value(prefix(dialect) + QStringLiteral("PORT")).toInt();
}

QString TestServices::user(SqlDialect dialect) const
{
    return value(prefix(dialect) + QStringLiteral("USER"));
}

QString TestServices::password(SqlDialect dialect) const
{
    return value(prefix(dialect) + QStringLiteral("PASSWORD"));
}

QString TestServices::database(SqlDialect dialect) const
{
    return value(prefix(dialect) + QStringLiteral("DATABASE"));
}

bool TestServices::runScript(const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    // Servers of a test's own start from copies of the shared servers' ready data folders.
    const QString readyData = shared().m_values.value(QStringLiteral("READY_DATA"));
    if (!readyData.isEmpty()) {
        // Setting a process environment replaces the inherited one, so it starts as a full copy;
        // with the one variable alone the script would lose PATH and the rest.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("MARVESSA_SERVICES_READY_DATA"), readyData);
        process.setProcessEnvironment(environment);
    }
    process.start(QStringLiteral("bash"), QStringList{scriptPath()} + arguments);
    // Waits up to three minutes. A timeout, a crash and a nonzero exit code all count as failure.
    return process.waitForFinished(180000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

ScopedServices::ScopedServices(const QStringList& servers)
{
    if (!m_dir.isValid() || !runScript(QStringList{QStringLiteral("start"), m_dir.path()} + servers))
        throw std::runtime_error("cannot start test servers");
    load(m_dir.path());
}

// Members are destroyed after this body, so the temporary folder still exists while the script
// stops the servers in it.
ScopedServices::~ScopedServices()
{
    runScript({QStringLiteral("stop"), folder()});
}

namespace {

QString serverName(SqlDialect dialect)
{
    return dialect == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg");
}

}  // namespace

bool ScopedServices::restart(SqlDialect dialect) const
{
    return restart(serverName(dialect));
}

// Takes the script's own server name, which also reaches servers that serverName never yields,
// such as "rabbit". The values loaded at construction are not read again.
bool ScopedServices::restart(const QString& server) const
{
    return runScript({QStringLiteral("restart"), server, folder()});
}

bool ScopedServices::stopServer(SqlDialect dialect) const
{
    return runScript({QStringLiteral("stop-server"), serverName(dialect), folder()});
}
