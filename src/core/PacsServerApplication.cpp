/*
 * Brings the server up and takes it down around the application's event loop. The constructor sets
 * names, working folder and logging, then arms a short timer; its tick checks the database
 * settings and, when they are valid, registers the codecs and then starts the services. The
 * destructor takes this down through shutdown(), under the same mutex as the start.
 */
#include "core/PacsServerApplication.h"

#include "core/ApplicationInfo.h"
#include "core/CrashHandler.h"
#include "core/PACSServicesStarter.h"
#include "core/logging/LogStream.h"
#include "core/logging/DefaultLogDirectory.h"
#include "core/logging/Logger.h"
#include "dicom/DicomCodecs.h"
#include "settings/DatabaseSettings.h"

#include <QDir>
#include <QThreadPool>
#include <QTimerEvent>

namespace {

constexpr int firstGateIntervalMs = 10;
constexpr int gateRetryIntervalMs = 500;
constexpr int defaultMaxLogFileSize = 104857600;
constexpr int defaultMaxLogFileCount = 20;

const QString bannerLine = QStringLiteral("*************************************************************");

void logStartBanner(const QString& title)
{
    logInfo() << bannerLine;
    logInfo() << title;
    logInfo() << "Application version:" << ApplicationInfo::versionText();
}

}  // namespace

PacsServerApplication::PacsServerApplication(int& argc, char** argv, const QString& key)
    : SingleApplication(argc, argv, key)
{
    setApplicationName(ApplicationInfo::applicationName());
    setOrganizationName(ApplicationInfo::organizationName());
    setApplicationVersion(ApplicationInfo::versionText());
    // Relative folders of the configuration are taken from the program's own folder.
    QDir::setCurrent(applicationDirPath());
    Logger::configureLogging(QStringLiteral("TRACE"), defaultLogDirectory(), defaultMaxLogFileSize,
                             defaultMaxLogFileCount);
    logStartBanner(QStringLiteral("********************** Server started ***********************"));
    // The timer fires only once the event loop runs, so the start happens after construction is
    // over, not within it.
    armStartGate(firstGateIntervalMs);
}

PacsServerApplication::~PacsServerApplication()
{
    logInfo() << "Shutting down the server";
    shutdown();
}

void PacsServerApplication::armStartGate(int intervalMs)
{
    m_startTimerId = startTimer(intervalMs, Qt::CoarseTimer);
}

void PacsServerApplication::timerEvent(QTimerEvent* event)
{
    // An id of 0 means no gate is armed; events of other timers are not the gate's.
    if (event->timerId() != m_startTimerId || m_startTimerId == 0)
        return;
    // A Qt timer repeats until killed. Killed before the check, the gate runs it once, whatever
    // its outcome.
    killTimer(m_startTimerId);
    m_startTimerId = 0;
    if (!DatabaseSettings::instance()->valid()) {
        logError() << "Database connection parameters are not specified. Please specify them and restart the service.";
        return;
    }
    startServer();
}

bool PacsServerApplication::startServer()
{
    // Held over the whole start, so shutdown() can't run between the codecs' registration and the
    // services' start.
    QMutexLocker lock(&m_mutex);
    if (!initialize())
        return false;
    PACSServicesStarter::instance()->startAllServices();
    return true;
}

bool PacsServerApplication::initialize()
{
    DatabaseSettings::instance();
    DicomCodecs::registerCodecs();
    m_initialised = true;
    return true;
}

void PacsServerApplication::shutdown()
{
    QMutexLocker lock(&m_mutex);
    emit stopAll();
    // Services stop before the codecs are unregistered, the reverse of the start's order.
    PACSServicesStarter::instance()->stopAllServices();
    DicomCodecs::unregisterCodecs();
    DicomCodecs::clearDictionary();
    // One-off jobs of the start (statistics, garbage collection) end before the objects they use.
    QThreadPool::globalInstance()->waitForDone();
}
