#include "pipeline/AddDicomObjectToDatabaseCommand.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"
#include "db/StoreIndexDAO.h"
#include "db/StudyDAO.h"
#include "db/TransactionRetry.h"
#include "hl7/net/Hl7EventWriters.h"
#include "notify/EventSource.h"
#include "notify/NewSeriesReceivedEvent.h"
#include "notify/NewStudyReceivedEvent.h"
#include "pipeline/InFlightFiles.h"
#include "pipeline/IndexLookUp.h"
#include "pipeline/SaveFileToStorageCommand.h"
#include "pipeline/StorageFiles.h"
#include "pipeline/StoreDicomFileContextData.h"

#include <optional>

namespace {

struct NewRows {
    bool study = false;
    bool series = false;
};

// A grown series is taken up again by the maintenance tasks that already handled it.
bool needsFlagReset(const Series& series)
{
    return series.isStored() && (series.uploaded != 0 || series.compressed != 0);
}

// Only the object row is written for most objects, and one statement needs no transaction.
bool writesSeveralRows(const DicomObject& object)
{
    const Series& series = *object.series;
    return !series.study->isStored() || !series.isStored() || needsFlagReset(series);
}

// The study and series rows an object needs, made or found; a grown series' flags cleared.
DbStatus writeStudyAndSeriesRows(Series& series, SqlConnection& connection, NewRows& created)
{
    Study& study = *series.study;
    if (!study.isStored()) {
        const DbResult<bool> inserted = StudyDAO::insert(connection, study);
        if (!inserted)
            return inserted.passOn<void>();
        created.study = *inserted;
        if (created.study)
            createHl7EventsForStoredObject(study.studyInstanceUid, connection);
    }
    if (!series.isStored()) {
        const DbResult<bool> inserted = SeriesDAO::insert(connection, series);
        if (!inserted)
            return inserted.passOn<void>();
        created.series = *inserted;
        return DbStatus();
    }
    if (!needsFlagReset(series))
        return DbStatus();
    return SeriesDAO::resetFlags(connection, series.id);
}

// The writes of one object. A stored object only gets here when its file was replaced. When items
// of one new study arrive together, only the item that makes a row announces it.
DbStatus writeRows(SqlConnection& connection, DicomObject& object, NewRows& created)
{
    const DbStatus rows = writeStudyAndSeriesRows(*object.series, connection, created);
    if (!rows)
        return rows;
    if (!object.isStored())
        return DicomObjectsDAO::insert(connection, object);
    return DicomObjectsDAO::update(connection, object);
}

// Study, series and object rows go together or not at all; a conflict with another store runs them
// again from the rows as they were looked up.
DbStatus addObjectWriteRowsTogether(SqlConnection& connection, DicomObject& object, NewRows& created)
{
    Series& series = *object.series;
    const int studyId = series.study->id;
    const int seriesId = series.id;
    return TransactionRetry::run(connection, [&](SqlConnection& c) {
        series.study->id = studyId;
        series.id = seriesId;
        created = NewRows();
        return writeRows(c, object, created);
    });
}

// Writes and commits the rows; the connection goes back to the pool before the caller goes on, so
// that an item never waits for a second connection while it holds one.
bool indexObject(DicomObject& object, NewRows& created)
{
    SqlConnection connection;
    const DbStatus written = writesSeveralRows(object) ? addObjectWriteRowsTogether(connection, object, created)
                                                       : writeRows(connection, object, created);
    if (!written) {
        logError() << "Cannot save object info in DB: " << written.error().text();
        return false;
    }
    touchHl7EventsOfStudy(object.series->study->studyInstanceUid, connection);
    return true;
}

enum class QuickIndex { Indexed, NotAsTaken, Failed };

// The one statement for an object taken for new in a series seen indexed.
QuickIndex indexIntoIndexedSeries(const DicomObject& object)
{
    SqlConnection connection;
    const DbResult<bool> inserted = StoreIndexDAO::insertIntoIndexedSeries(connection, object);
    if (!inserted) {
        logError() << "Cannot save object info in DB: " << inserted.error().text();
        return QuickIndex::Failed;
    }
    if (!*inserted)
        return QuickIndex::NotAsTaken;
    touchHl7EventsOfStudy(object.series->study->studyInstanceUid, connection);
    return QuickIndex::Indexed;
}

}  // namespace

AddDicomObjectToDatabaseCommand::AddDicomObjectToDatabaseCommand(std::shared_ptr<StorageDevicesCache> storages,
                                                                 KnownFolders& folders,
                                                                 std::shared_ptr<IndexedSeriesHints> hints,
                                                                 EventSource& events)
    : m_storages(std::move(storages)), m_folders(folders), m_hints(std::move(hints)), m_events(events)
{
}

CommandResult AddDicomObjectToDatabaseCommand::execute(QVariant& context)
{
    std::optional<StoreDicomFileContextData> item = StoreDicomFileContextData::loadedItem(context);
    if (!item)
        return CommandResult::fail();
    StoreDicomFileContextData& data = *item;
    const QString seriesUid = data.object->series->seriesInstanceUid;
    NewRows created;
    if (!data.indexLookedUp) {
        const QuickIndex quick = indexIntoIndexedSeries(*data.object);
        if (quick == QuickIndex::Failed)
            return CommandResult::fail();
        if (quick == QuickIndex::NotAsTaken) {
            m_hints->forget(seriesUid);
            const CommandResult placed = placeByTheIndex(data);
            context = StoreDicomFileContextData::toVariant(data);
            if (placed.failed || placed.finished)
                return placed;
        }
    }
    // Looked up from the start, or placed by the index just now.
    if (data.indexLookedUp && !indexObject(*data.object, created))
        return CommandResult::fail();
    m_hints->remember(seriesUid);
    // The index names the file now: a kill from here on leaves nothing to clear at start-up.
    InFlightFiles::clear(data.inFlightNote);
    // The index now names the new file; the one it replaced is no longer needed.
    if (!data.replacedFileBackup.isEmpty()) {
        StorageFiles::removeOrRecord(data.replacedFileBackup);
        data.replacedFileBackup.clear();
        context = StoreDicomFileContextData::toVariant(data);
    }
    const Series& series = *data.object->series;
    if (created.study)
        emit m_events.sendEvent(NewStudyReceivedEvent(series.study->studyInstanceUid));
    if (created.series)
        emit m_events.sendEvent(NewSeriesReceivedEvent(series.seriesInstanceUid));
    return CommandResult::proceed();
}

CommandResult AddDicomObjectToDatabaseCommand::placeByTheIndex(StoreDicomFileContextData& data)
{
    SaveFileToStorageCommand::takeBack(data, m_folders);
    const CommandResult lookedUp = IndexLookUp::resolve(data);
    return lookedUp.failed ? lookedUp : SaveFileToStorageCommand::place(data, *m_storages, m_folders);
}
