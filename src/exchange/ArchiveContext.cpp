/*
 * Runs one archive job for a study or a series: start loads the matching objects from the
 * database, makes a folder named by the context's id and gives the objects to an ArchiveThread.
 * fileAdded, fail and setState record progress and outcome under the mutex, so that stateJson can
 * be read from other threads meanwhile. The zip and its folder last as long as the context, whose
 * destructor ends the thread before it removes them.
 */
#include "exchange/ArchiveContext.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "exchange/ArchiveThread.h"
#include "pipeline/StorageFiles.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QRegularExpression>

namespace {

// Indexed by m_state, so the order has to follow the values of State.
const QString archiveContextStateTexts[]
    = {QStringLiteral("ready"), QStringLiteral("processing"), QStringLiteral("finished"), QStringLiteral("canceled"),
       QStringLiteral("failed")};

}  // namespace

ArchiveContext::ArchiveContext() = default;

ArchiveContext::~ArchiveContext()
{
    // The thread works on this context by reference, so it must have ended before the members go.
    // The interruption is only a request; the wait has no time limit.
    if (m_thread) {
        m_thread->requestInterruption();
        m_thread->wait();
    }
    if (m_folder.isEmpty())
        return;
    const QString zip = archivePath();
    // Removing also fails when no zip was made, which needs no record; only a file still there is
    // passed on.
    if (!QFile::remove(zip) && QFileInfo::exists(zip))
        StorageFiles::recordUnremoved(zip);
    // rmdir takes only an empty folder, so one that still holds a file stays.
    QFileInfo(m_folder).dir().rmdir(QFileInfo(m_folder).fileName());
}

// Must be called without m_mutex held, since fail locks it. The result is always false, for start
// to return directly.
bool ArchiveContext::refuse(const char* logText, const QString& cause)
{
    logWarn(LogModuleTag::Http) << logText;
    fail(cause);
    return false;
}

bool ArchiveContext::start(const QString& studyUid, const QString& seriesUid)
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_state != Ready) {
            lock.unlock();
            return refuse("ArchiveContext: invalid context state", QStringLiteral("Process not started"));
        }
        // Claimed under the lock before the database is asked, so that two calls cannot both begin
        // loading.
        m_state = Processing;
        m_currentSeriesUid.clear();
        m_lastProcessedFileUid.clear();
        m_filesProcessed = 0;
    }
    if (studyUid.isEmpty() && seriesUid.isEmpty())
        return refuse("ArchiveContext: study UID or series UID must be specified but both are absent",
                      QStringLiteral("There no study UID and series UID"));
    // The study UID wins when both are given, and the series UID is then not used.
    const bool byStudy = !studyUid.isEmpty();
    const AttributeKey::Key key = byStudy ? AttributeKey::StudyInstanceUid : AttributeKey::SeriesInstanceUid;
    SqlConnection connection;
    DbResult<RecordList<DicomObject>> found
        = DicomObjectsDAO::selectByUid(connection, {{key, byStudy ? studyUid : seriesUid}});
    if (!found) {
        logWarn(LogModuleTag::Http) << "ArchiveContext: Failed loading dicom objects: " << found.error().text();
        fail(QStringLiteral("Failed loading dicom objects"));
        return false;
    }
    RecordList<DicomObject> objects = std::move(found).value();
    const QString folder = QDir::toNativeSeparators(ServicesSettings::instance()->workFolder()) + QDir::separator()
        + QStringLiteral("Archiver") + QDir::separator() + QString::number(id());
    // Held until the thread has started: its first fileAdded would wait here, so the file count is
    // set before any progress is recorded.
    QMutexLocker lock(&m_mutex);
    m_requestedUid = byStudy ? studyUid : seriesUid;
    m_folder = folder;
    if (!QDir().mkpath(folder)) {
        lock.unlock();
        return refuse("ArchiveContext: Failed creating directory for archive",
                      QStringLiteral("Failed creating directory for archive"));
    }
    // Finding no objects is not a failure here: the thread then starts with a count of 0.
    m_filesCount = int(objects.size());
    m_thread = std::make_unique<ArchiveThread>(*this, std::move(objects));
    m_thread->start(QThread::InheritPriority);
    return true;
}

QJsonObject ArchiveContext::stateJson() const
{
    QMutexLocker lock(&m_mutex);
    QJsonObject state{{QStringLiteral("state"), archiveContextStateTexts[m_state]},
                      {QStringLiteral("currentSeriesUid"), m_currentSeriesUid},
                      {QStringLiteral("lastProcessedFilesUid"), m_lastProcessedFileUid},
                      {QStringLiteral("filesProcessed"), m_filesProcessed}};
    // The key is left out while no cause was recorded.
    if (!m_cause.isEmpty())
        state.insert(QStringLiteral("cause"), m_cause);
    return state;
}

ArchiveContext::State ArchiveContext::state() const
{
    QMutexLocker lock(&m_mutex);
    return m_state;
}

int ArchiveContext::filesCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_filesCount;
}

QString ArchiveContext::archiveFileName() const
{
    // The UID comes from the request: anything but UID characters is replaced, so that the name
    // can neither leave the session folder nor break the header it is written into.
    static const QRegularExpression unsafe(QStringLiteral("[^0-9A-Za-z._-]"));
    // With id 7 and the UID "1.2/3" the name is "7_1.2_3". The replacement works on a copy, so
    // m_requestedUid keeps its text.
    return QString::number(id()) + QLatin1Char('_') + QString(m_requestedUid).replace(unsafe, QStringLiteral("_"));
}

QString ArchiveContext::archivePath() const
{
    return m_folder + QDir::separator() + archiveFileName() + QStringLiteral(".zip");
}

// Gives -1 both for an unfinished archive and for a zip that is not on disk, which keeps them
// apart from an empty file's 0.
qint64 ArchiveContext::resultSize() const
{
    QMutexLocker lock(&m_mutex);
    if (m_state != Finished) {
        logWarn(LogModuleTag::Http) << "ArchiveContext: attempt at getting an unfinished archive";
        return -1;
    }
    const QFileInfo zip(archivePath());
    return zip.exists() ? zip.size() : -1;
}

void ArchiveContext::fileAdded(const QString& seriesUid, const QString& sopInstanceUid)
{
    QMutexLocker lock(&m_mutex);
    m_currentSeriesUid = seriesUid;
    m_lastProcessedFileUid = sopInstanceUid;
    ++m_filesProcessed;
}

void ArchiveContext::fail(const QString& cause)
{
    // Cause and state change under one lock, so that stateJson cannot show the failure without its
    // own cause.
    QMutexLocker lock(&m_mutex);
    m_cause = cause;
    m_state = Failed;
}

// Leaves m_cause alone: a cause recorded earlier still appears in stateJson under the new state.
void ArchiveContext::setState(State state)
{
    QMutexLocker lock(&m_mutex);
    m_state = state;
}
