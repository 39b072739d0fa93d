/*
 * Keeps the state of an upload session: receive() writes request bodies into the session folder
 * and queues completed files, commit() runs the queue through the store pipeline, and list() shows
 * what is pending, committed or failed. One mutex guards the queue, both result lists, the charges
 * and the finished flag. It is held during disk writes and for a whole commit, so other calls on
 * the session wait that long. finish() ends the session, at the latest from the destructor.
 */
#include "exchange/ReceiverContext.h"

#include "core/logging/LogStream.h"
#include "dicom/records/RecordJson.h"
#include "dimse/DimseStatus.h"
#include "pipeline/DeleteFilesThread.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "pipeline/StoreFile.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMutexLocker>

#include <vector>

namespace {

const QString receiverContextSeriesKey = QStringLiteral("series");
const QString objectsKey = QStringLiteral("objects");

// The studies one commit imported, in the order their first object came; within a study the
// series, and within a series the objects, most recent first.
class CommittedStudies {
public:
    // Files the object under its study and series, creating either entry when its UID is new to
    // this commit. The object needs its series and study records, which are dereferenced
    // unchecked.
    void add(const DicomObject& object)
    {
        const Series& series = *object.series;
        Study& study = *series.study;
        // The lambda runs only for a study not yet listed. It first adds the modality to the
        // shared study record, so that the JSON made from it already shows it: "CT" becomes
        // "CT,MR".
        Entry& studyEntry = find(m_studies, study.studyInstanceUid, [&] {
            if (!study.modalitiesInStudy.contains(series.modality))
                study.modalitiesInStudy
                    += (study.modalitiesInStudy.isEmpty() ? QString() : QStringLiteral(",")) + series.modality;
            return studyToJson(study);
        });
        Entry& seriesEntry
            = find(studyEntry.children, series.seriesInstanceUid, [&] { return seriesToJson(series, false); });
        // Objects go in at the front, while series are appended and later walked backwards by
        // appendTo(); both end up most recent first.
        seriesEntry.children.insert(seriesEntry.children.begin(), Entry{QString(), dicomObjectToJson(object), {}});
    }

    void appendTo(QJsonArray& committed) const
    {
        for (const Entry& study : m_studies) {
            QJsonArray series;
            for (auto one = study.children.rbegin(); one != study.children.rend(); ++one) {
                QJsonArray objects;
                for (const Entry& object : one->children)
                    objects.append(object.description);
                QJsonObject description = one->description;
                description.insert(objectsKey, objects);
                series.append(description);
            }
            QJsonObject description = study.description;
            description.insert(receiverContextSeriesKey, series);
            committed.append(description);
        }
    }

private:
    struct Entry {
        QString uid;
        QJsonObject description;
        std::vector<Entry> children;
    };

    // Linear search by UID; `describe` is called only when a new entry is needed. The returned
    // reference lasts until the next entry is added to the same vector.
    template <typename Describe>
    static Entry& find(std::vector<Entry>& entries, const QString& uid, Describe describe)
    {
        for (Entry& entry : entries) {
            if (entry.uid == uid)
                return entry;
        }
        entries.push_back(Entry{uid, describe(), {}});
        return entries.back();
    }

    std::vector<Entry> m_studies;
};

// Why the pipeline did not import the file, in words for the node that sent it.
QString refusalOf(const StoredFile& stored)
{
    if (!stored.refusal.isEmpty())
        return stored.refusal;
    return QString::fromLatin1(DimseStatus::storeFailureComment(stored.result.reason));
}

}  // namespace

ReceiverContext::~ReceiverContext()
{
    finish();
}

qint64 ReceiverContext::timeout() const
{
    // Widened before the multiplication, so that a large number of seconds can't overflow an int.
    return qint64(HttpServiceSettings::instance()->importSessionTimeout()) * 1000;
}

QString ReceiverContext::directory() const
{
    return QDir::toNativeSeparators(ServicesSettings::instance()->workFolder()) + QStringLiteral("/Receiver/")
        + QString::number(id());
}

FileReceiver::Result ReceiverContext::receive(const Http::Request& request)
{
    QMutexLocker lock(&m_mutex);
    const QString folder = directory();
    if (!QDir().mkpath(folder))
        return FileReceiver::Result::WriteFailed;
    const FileReceiver::Written written = FileReceiver::receive(folder, request);
    // Charged even when the upload is not complete yet, since a chunk already takes up disk space.
    if (!written.path.isEmpty())
        charges().written(written.path, written.kept, request);
    if (!written.completed().isEmpty())
        m_pending << written.completed();
    return written.result;
}

SessionFileCharges& ReceiverContext::charges()
{
    // Call with m_mutex held: two threads could otherwise both create the charges.
    if (!m_charges)
        m_charges.emplace(ServicesSettings::instance()->workFolder());
    return *m_charges;
}

ReceiverContext::Commit ReceiverContext::commit(StoreDicomFileOperationManager& pipeline)
{
    QMutexLocker lock(&m_mutex);
    if (m_finished)
        return {CommitResult::Finished, {}};
    if (m_pending.isEmpty())
        return {CommitResult::NothingPending, {}};
    QElapsedTimer timer;
    timer.start();
    Commit done{CommitResult::Imported, {}};
    CommittedStudies studies;
    for (const QString& path : qAsConst(m_pending)) {
        ReceivedFile file;
        file.path = path;
        const StoredFile stored = storeFileWithRecords(pipeline, file);
        // Only a file that has left the session folder stops being charged; one still there stays
        // charged until the session ends.
        if (!QFileInfo::exists(path))
            charges().removed(path);
        // Both are needed, as the record is dereferenced. A success without a record is listed
        // among the refused files.
        if (stored.result.succeeded && stored.object) {
            studies.add(*stored.object);
            continue;
        }
        const QString name = QFileInfo(path).fileName();
        m_failed.append(name);
        done.refused.push_back({name, refusalOf(stored)});
    }
    logTrace(LogModuleTag::Http) << " importing files time: " << timer.elapsed() << " ms";
    // Refused files leave the queue too, so a later commit does not try them again.
    m_pending.clear();
    // Grouping covers one commit only: a study imported by two commits appears twice in the
    // committed list.
    studies.appendTo(m_committed);
    if (!done.refused.empty())
        done.result = CommitResult::SomeFailed;
    return done;
}

QJsonArray ReceiverContext::list(Listing listing) const
{
    QMutexLocker lock(&m_mutex);
    switch (listing) {
    case Listing::Committed:
        return m_committed;
    case Listing::Failed:
        return m_failed;
    case Listing::Pending:
        break;
    }
    QJsonArray names;
    for (const QString& path : m_pending)
        names.append(QFileInfo(path).fileName());
    return names;
}

bool ReceiverContext::isFinished() const
{
    QMutexLocker lock(&m_mutex);
    return m_finished;
}

void ReceiverContext::finish()
{
    QMutexLocker lock(&m_mutex);
    if (m_finished)
        return;
    // Makes a second call return at once, so the destructor does nothing more after an explicit
    // finish.
    m_finished = true;
    m_charges.reset();
    const QFileInfo folder(directory());
    // The folder exists only once something was received; an unused session starts no removal.
    if (folder.exists())
        DeleteFilesThread::start(QStringList(), folder.absoluteFilePath());
}
