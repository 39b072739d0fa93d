#include "app/PacsServerApplication.h"

#include "app/CrashHandler.h"
#include "app/PACSServicesStarter.h"
#include "app/ServerServices.h"
#include "app/TemporaryFolder.h"
#include "core/ApplicationInfo.h"
#include "core/FileDescriptors.h"
#include "core/HeapTrimmer.h"
#include "core/ProcessStop.h"
#include "core/logging/LogStream.h"
#include "core/logging/Logger.h"
#include "db/DatabaseSettings.h"
#include "db/SqlConnection.h"
#include "db/TablesDAO.h"
#include "dicom/codec/DicomCodecs.h"
#include "dimse/UPSResourceProcessor.h"
#include "maintenance/GarbageCollector.h"
#include "notify/AmqpPublisher.h"
#include "notify/EmailSender.h"
#include "notify/EventManager.h"
#include "notify/SenderRegistry.h"
#include "pipeline/InFlightFiles.h"
#include "settings/LoggingSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "settings/TemporaryFolderConflict.h"

#include <QDir>
#include <QThreadPool>
#include <QTimerEvent>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include <openssl/ssl.h>

namespace {

constexpr int firstGateIntervalMs = 10;
constexpr int gateRetryIntervalMs = 500;
constexpr int pacsServerApplicationBytesPerMiB = 1048576;
constexpr int defaultMaxLogFileSizeMiB = 100;
constexpr int defaultMaxLogFileCount = 20;

const QString bannerLine = QStringLiteral("*************************************************************");

void logStartBanner(const QString& title)
{
    logInfo() << bannerLine;
    logInfo() << title;
    logInfo() << "Application version:" << ApplicationInfo::versionText();
}

void configureLogging(const QString& level, const QString& folder, int maxFileSizeMiB, int maxFileCount)
{
    Logger::configureLogging(level, folder,
                             qBound(1, maxFileSizeMiB, LoggingSettings::largestMaxFileSizeMiB)
                                 * pacsServerApplicationBytesPerMiB,
                             maxFileCount);
    CrashHandler::setDumpFilePath(CrashHandler::dumpFileFor(folder));
}

// Studies, series, objects, requested procedures, scheduled and performed procedure steps, each in
// base 36.
QString statisticsLine(const TablesDAO::Statistics& counts)
{
    QStringList digits;
    for (qint64 count : {counts.studies, counts.series, counts.objects, counts.requestedProcedures,
                         counts.scheduledSteps, counts.performedSteps})
        digits << QString::number(count, 36);
    return digits.join(QLatin1Char(' '));
}

// The connection goes back to the pool before the settings groups take theirs. A database that
// carries the version but missed an upgrade step is refused too: no service starts half-working.
bool schemaOfTheBuild()
{
    SqlConnection connection;
    return TablesDAO::checkSchemaVersion(connection) && TablesDAO::checkSchemaColumns(connection);
}

// Services are often started with a low soft limit under a much higher hard one; every peer's
// connection takes a descriptor.
void logOpenFileLimit()
{
    const long limit = FileDescriptors::raiseLimit();
    if (limit < 0)
        logWarn() << "Cannot read the open file limit";
    else if (limit == 0)
        logInfo() << "Open file limit: none";
    else
        logInfo() << "Open file limit: " << limit;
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
    configureLogging(QStringLiteral("TRACE"), defaultLogDirectory(), defaultMaxLogFileSizeMiB, defaultMaxLogFileCount);
    logStartBanner(QStringLiteral("********************** Server started ***********************"));
    logOpenFileLimit();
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

// Waits for the database parameters (once), the schema version and the settings groups; each run
// of the gate creates at most one more settings group.
void PacsServerApplication::timerEvent(QTimerEvent* event)
{
    if (m_startTimerId == 0 || event->timerId() != m_startTimerId) {
        SingleApplication::timerEvent(event);
        return;
    }
    killTimer(m_startTimerId);
    m_startTimerId = 0;
    if (!DatabaseSettings::instance()->valid()) {
        logError() << "Database connection parameters are not specified. Please specify them and restart the service.";
        return;
    }
    if (schemaOfTheBuild() && allSettingsLoaded()) {
        startServer();
        return;
    }
    armStartGate(gateRetryIntervalMs);
}

void PacsServerApplication::configureLoggingFromSettings()
{
    const LoggingSettings& logging = *LoggingSettings::instance();
    logInfo() << "Settings loaded from DB. Next log writing at path: " << logging.dirPath();
    logInfo() << "*****************this is log session is end******************";
    configureLogging(logging.logLevel(), logging.dirPath(), logging.maxFileSize(), logging.maxFileCount());
    logStartBanner(QStringLiteral("******* Server started (settings is loaded from DB) *********"));
}

// Runs once, when the start gate opens.
bool PacsServerApplication::startServer()
{
    QMutexLocker lock(&m_mutex);
    configureLoggingFromSettings();
    if (!initialize())
        return false;
    m_starter->startAllServices();
    startEventDelivery();
    return true;
}

// The senders first, then delivery; the raised events reach the subscription manager of the
// shared services, which belongs to the main thread.
void PacsServerApplication::startEventDelivery()
{
    registerSender(QStringLiteral("email"), QSharedPointer<EmailSender>::create());
    registerSender(QStringLiteral("amqp"), QSharedPointer<AmqpPublisher>::create());
    m_eventManager = std::make_unique<EventManager>();
    EventManager::removeOutdatedEventsAsync();
    m_eventManager->outdatedEventsTimer().start(EventManager::outdatedEventsIntervalMs);
    m_eventManager->processEvents();
}

// In the order the services rely on: the temporary folder is emptied before anything is received
// into it, and the codecs, the store pipeline and the known peers are ready before any service
// starts.
bool PacsServerApplication::initialize()
{
    DatabaseSettings::instance();
    const ServicesSettings& services = *ServicesSettings::instance();
    // The notes of moves a killed run left unfinished are in the work folder (an earlier version
    // wrote them into the temporary folder itself): read them first.
    InFlightFiles::recover(services.workFolder());
    InFlightFiles::recover(services.temporaryFolder(), InFlightFiles::Writer::EarlierVersion);
    TemporaryFolder::claim(services.workFolder());
    purgeTemporaryFolder();
    // Nobody waits for the pass; what it could not remove stays recorded for the next one.
    QThreadPool::globalInstance()->start(&collectGarbage);
    DicomCodecs::registerCodecs();
    if (!m_initialised) {
        OPENSSL_init_ssl(0, nullptr);
        m_initialised = true;
    }
    // Before any service answers: a search must find every workitem from the first request on.
    UPSResourceProcessor::convertEarlierCharacterSets();
    m_services = std::make_unique<ServerServices>();
    {
        const std::lock_guard<std::mutex> lock(m_starterMutex);
        m_starter = std::make_unique<PACSServicesStarter>(*m_services);
    }
    m_services->peers.reload();
    const bool subsidiary = RegionalArchiveSettings::instance()->enabled();
    logInfo() << QStringLiteral("Marvessa DICOM server is running in %1 mode now")
                     .arg(subsidiary ? QStringLiteral("subsidiary") : QStringLiteral("enterprise"));
    QThreadPool::globalInstance()->start(&PacsServerApplication::logDatabaseStatistics);
    m_heapTrimmer = std::make_unique<HeapTrimmer>();
    return true;
}

void PacsServerApplication::logDatabaseStatistics()
{
    SqlConnection connection;
    const DbResult<TablesDAO::Statistics> counts = TablesDAO::collectStatistics(connection);
    if (!counts)
        logWarn(LogModuleTag::Storage) << "Cannot collect the table statistics: " << counts.error().text();
    logInfo() << statisticsLine(counts.valueOr({}));
}

// What an earlier run or this run's stopped work left in the server's work folder: nobody will ask
// for it again. The notes of moves still unsettled stay for the next start. Nothing goes when the
// temporary folder shares its place with a storage or the log folder, or when the storages can't
// be read to tell.
void PacsServerApplication::purgeTemporaryFolder() const
{
    const ServicesSettings& services = *ServicesSettings::instance();
    const std::optional<QString> conflict = TemporaryFolderConflict::of(services.temporaryFolder());
    if (!conflict) {
        logWarn() << "The storages can't be read: the work folder " << services.workFolder() << " is not emptied";
        return;
    }
    if (!conflict->isEmpty()) {
        logWarn() << "The temporary folder " << services.temporaryFolder() << " " << *conflict
                  << ": the work folder in it is not emptied; name a temporary folder apart from the storages and "
                     "the log folder";
        return;
    }
    TemporaryFolder::empty(services.workFolder(), {QString::fromLatin1(InFlightFiles::folderName)});
}

void PacsServerApplication::beginStop()
{
    ProcessStop::begin();
    const std::lock_guard<std::mutex> lock(m_starterMutex);
    if (m_starter)
        m_starter->beginStop();
}

// Work a stop left running (a parse, a handler) still uses the dictionary, the settings and the
// database: the process ends here, its answers never sent, what it stored never acknowledged.
void PacsServerApplication::endWithWorkLeftRunning()
{
    const int left = ProcessStop::leftRunning();
    if (left == 0)
        return;
    logWarn() << left << " tasks still running after the stop are left to the process's end";
    Logger::closeLogFile();
    std::fflush(stdout);
    std::_Exit(0);
}

// The services stop first, then what they used; the settings go last.
void PacsServerApplication::shutdown()
{
    QMutexLocker lock(&m_mutex);
    emit stopAll();
    if (m_starter)
        m_starter->stopAllServices();
    if (m_services)
        purgeTemporaryFolder();
    endWithWorkLeftRunning();
    m_eventManager.reset();
    // One-off jobs of the start (the statistics) end before what they use goes.
    QThreadPool::globalInstance()->waitForDone();
    DicomCodecs::unregisterCodecs();
    DicomCodecs::clearDictionary();
    {
        const std::lock_guard<std::mutex> lock(m_starterMutex);
        m_starter.reset();
    }
    m_services.reset();
    destroyAllSettings();
}
