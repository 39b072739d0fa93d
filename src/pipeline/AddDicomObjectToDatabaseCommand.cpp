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
// again from the rows as they were looked up (the series' modality too: finding the series another
// store made takes that series' modality, and a run that fails after it must not write a series
// row without one).
DbStatus addObjectWriteRowsTogether(SqlConnection& connection, DicomObject& object, NewRows& created)
{
    Series& series = *object.series;
    const int studyId = series.study->id;
    const int seriesId = series.id;
    const QString modality = series.modality;
    return TransactionRetry::run(connection, [&](SqlConnection& c) {
        series.study->id = studyId;
        series.id = seriesId;
        series.modality = modality;
        created = NewRows();
        return writeRows(c, object, created);
    });
}

// The object row alone, a statement of its own, run again after a conflict with another store.
DbStatus addObjectWriteRow(SqlConnection& connection, DicomObject& object, NewRows& created)
{
    return TransactionRetry::runStatement(connection, [&](SqlConnection& c) { return writeRows(c, object, created); });
}

// The failure of an index write: a value the index can never hold fails the object as sent, any
// other failure may pass.
CommandResult indexWriteFailure(const DbError& error, const DicomObject& object)
{
    if (!error.isValueTooLarge()) {
        logError() << "Cannot save object info in DB: " << error.text();
        return CommandResult::fail();
    }
    logWarn(LogModuleTag::StoreService) << "The object " << object.sopInstanceUid
                                        << " is refused, a value is too long for the index: " << error.text();
    return CommandResult::fail(FailureReason::CannotUnderstand);
}

// Writes and commits the rows; the connection goes back to the pool before the caller goes on, so
// that an item never waits for a second connection while it holds one.
CommandResult indexObject(DicomObject& object, NewRows& created)
{
    SqlConnection connection;
    const DbStatus written = writesSeveralRows(object) ? addObjectWriteRowsTogether(connection, object, created)
                                                       : addObjectWriteRow(connection, object, created);
    if (!written)
        return indexWriteFailure(written.error(), object);
    touchHl7EventsOfStudy(object.series->study->studyInstanceUid, connection);
    return CommandResult::proceed();
}

// What the one statement for an object taken for new gave; the item's result when it failed.
struct QuickIndex {
    enum class Outcome { Indexed, NotAsTaken, Failed };
    Outcome outcome;
    CommandResult failure = CommandResult::proceed();
};

// The one statement for an object taken for new in a series seen indexed; run again after a
// conflict with another store.
QuickIndex indexIntoIndexedSeries(const DicomObject& object)
{
    SqlConnection connection;
    const DbResult<bool> inserted = TransactionRetry::runStatement(
        connection, [&](SqlConnection& c) { return StoreIndexDAO::insertIntoIndexedSeries(c, object); });
    if (!inserted)
        return {QuickIndex::Outcome::Failed, indexWriteFailure(inserted.error(), object)};
    if (!*inserted)
        return {QuickIndex::Outcome::NotAsTaken};
    touchHl7EventsOfStudy(object.series->study->studyInstanceUid, connection);
    return {QuickIndex::Outcome::Indexed};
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
        if (quick.outcome == QuickIndex::Outcome::Failed)
            return quick.failure;
        if (quick.outcome == QuickIndex::Outcome::NotAsTaken) {
            m_hints->forget(seriesUid);
            const CommandResult placed = placeByTheIndex(data);
            context = StoreDicomFileContextData::toVariant(data);
            if (placed.failed || placed.finished)
                return placed;
        }
    }
    // Looked up from the start, or placed by the index just now.
    if (data.indexLookedUp) {
        const CommandResult indexed = indexObject(*data.object, created);
        if (indexed.failed)
            return indexed;
    }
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
