/*
 * Answers C-FIND requests from the index, with the regional archive's matches added where they are
 * wanted. handleFind() keeps the state of one request in a FindContext and runs the query
 * provider, which calls findCallback() for each response. The first response checks the identifier
 * and runs the search; the later ones only read on in the results it left. Patients and studies
 * are taken row by row from an open walk, series and objects by index from lists. Each match goes
 * out as a copy of the identifier with the found values filled in.
 */
#include "dimse/handlers/HandlerCFind.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/PatientsIterator.h"
#include "db/SeriesDAO.h"
#include "db/SqlConnection.h"
#include "db/StudiesIterator.h"
#include "db/StudyDAO.h"
#include "dicom/records/AETitle.h"
#include "dicom/datasets/DatasetToAttributeMap.h"
#include "dicom/datasets/FindResponseWriter.h"
#include "dimse/QueryProvider.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/FindCallbackGuard.h"
#include "dimse/handlers/FindRefusal.h"
#include "settings/RegionalArchiveSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <memory>

namespace {

// UTF-8. The same name is given to the writer of the values and put into the response, so that the
// declared character set and the encoded text agree.
const QString responseCharacterSet = QStringLiteral("ISO_IR 192");

// Any other level reads as STUDY; an unknown one doesn't get this far, since identifierRefusal()
// turns it away at the first response.
const char* levelName(int level)
{
    switch (level) {
    case QueryRetrieveLevel::Patient:
        return "PATIENT";
    case QueryRetrieveLevel::Series:
        return "SERIES";
    case QueryRetrieveLevel::Image:
        return "IMAGE";
    default:
        return "STUDY";
    }
}

// The levels answered with study records from the open walk; the other two are answered from
// lists.
bool isStudyLevel(int level)
{
    return level == QueryRetrieveLevel::Patient || level == QueryRetrieveLevel::Study;
}

// The record every answer of the level holds.
FindResponseWriter::Answered answeredRecord(int level)
{
    if (level == QueryRetrieveLevel::Series)
        return FindResponseWriter::Answered::Series;
    if (level == QueryRetrieveLevel::Image)
        return FindResponseWriter::Answered::Object;
    return FindResponseWriter::Answered::Study;
}

// The study the conditions name by its UID, when it is indexed.
std::unique_ptr<Study> namedStudy(const AttributeMap& conditions)
{
    const QString uid = conditions.value(AttributeKey::StudyInstanceUid).toString();
    if (uid.isEmpty())
        return nullptr;
    SqlConnection connection;
    DbResult<std::unique_ptr<Study>> study = StudyDAO::selectByUid(connection, uid);
    if (study.isFailure())
        logWarn(LogModuleTag::StoreService)
            << "HandlerCFind: cannot read study " << uid << ": " << study.error().text();
    // A failed read ends as null, like a study that isn't indexed: the matches found are still
    // answered, only without the study's record.
    return std::move(study).valueOr(nullptr);
}

// The series of a C-FIND at the series level; false when the search failed.
bool cFindSeriesMatches(const AttributeMap& conditions, RecordList<Series>& matches)
{
    SqlConnection connection;
    DbResult<RecordList<Series>> found = SeriesDAO::find(connection, conditions);
    if (!found) {
        logWarn(LogModuleTag::StoreService) << "HandlerCFind: the series search failed: " << found.error().text();
        return false;
    }
    // Set on success only; after a failure the caller's list is as it was.
    matches = std::move(found).value();
    return true;
}

// The series the conditions name by its UID, when it is indexed with objects.
std::unique_ptr<Series> cFindNamedSeries(const AttributeMap& conditions)
{
    const QString uid = conditions.value(AttributeKey::SeriesInstanceUid).toString();
    if (uid.isEmpty())
        return nullptr;
    SqlConnection connection;
    DbResult<std::unique_ptr<Series>> series = SeriesDAO::selectByUid(connection, uid);
    if (series.isFailure())
        logWarn(LogModuleTag::StoreService)
            << "HandlerCFind: cannot read series " << uid << ": " << series.error().text();
    // Null after a failed read too, which leaves the objects to be answered without a series
    // record.
    return std::move(series).valueOr(nullptr);
}

// Runs the search of a streamed level and hands its walk to the results. A failed search is a
// failed answer, never "no matches".
bool startWalk(std::unique_ptr<IDBIterator<Study>> iterator, FindSCUResults& results)
{
    const DbStatus searched = iterator->search();
    if (!searched)
        logWarn(LogModuleTag::StoreService) << "HandlerCFind: the search failed: " << searched.error().text();
    // The walk is placed on its first row before it is handed over, since the first response asks
    // hasRow() straight away. This is done after a failed search too; the false returned then
    // keeps the results from being read.
    iterator->first();
    results.iterator = std::move(iterator);
    return searched.succeeded();
}

// The record at the index of the list, null past its end.
template <typename Record>
Record* recordAt(const RecordList<Record>& records, int index)
{
    // Null tells the caller that the list has run out, which ends the answer with success.
    return index >= 0 && size_t(index) < records.size() ? records[size_t(index)].get() : nullptr;
}

// The records of one pending response.
struct ResponseRecords {
    // These three only point at records: into the results of the request, or at ownedStudy below.
    // They hold for one response.
    const Study* study = nullptr;
    const Series* series = nullptr;
    const DicomObject* object = nullptr;
    // Keeps the row taken from the walk alive until the response dataset is filled.
    std::unique_ptr<Study> ownedStudy;
};

// A local study answered: a regional duplicate of it is answered with it, never again.
void absorbRegionalDuplicate(Study& local, RecordList<Study>& regional)
{
    // Runs while local rows are still being answered, so no regional study has gone out yet and
    // erasing one can't shift the index of an answered one.
    for (auto it = regional.begin(); it != regional.end(); ++it) {
        if ((*it)->studyInstanceUid != local.studyInstanceUid)
            continue;
        // The larger count is answered: 10 images here and 12 in the regional archive give 12.
        local.imagesCount = qMax(local.imagesCount, (*it)->imagesCount);
        // Erasing invalidates the iterator, so the loop must end here.
        regional.erase(it);
        return;
    }
}

// The refusal of an identifier that can't be searched, with the reason in the context's Error
// Comment; success when it can be.
Uint16 identifierRefusal(HandlerCFind::FindContext& context, DcmDataset* identifier)
{
    // The keys are counted first, so that an oversized identifier is refused before its conditions
    // are built and compared.
    context.errorComment = FindRefusal::tooManyKeys(*identifier);
    if (!context.errorComment.isEmpty())
        return DimseStatus::IdentifierDoesNotMatchSopClass;
    const AttributeMap conditions = datasetToRecordMap(identifier);
    context.errorComment = FindRefusal::unmatchableValue(*identifier, conditions);
    if (!context.errorComment.isEmpty())
        return DimseStatus::IdentifierDoesNotMatchSopClass;
    const int level = queryRetrieveLevel(identifier);
    if (level == QueryRetrieveLevel::Unknown) {
        context.errorComment = QStringLiteral("Missing or unknown QueryRetrieveLevel");
        return DimseStatus::UnableToProcess;
    }
    // Objects are searched within the series or study named (hierarchical search), never across
    // the whole archive.
    if (level == QueryRetrieveLevel::Image && !DicomObjectsDAO::namesParent(conditions)) {
        context.errorComment = QStringLiteral("IMAGE level needs a Study or Series Instance UID");
        return DimseStatus::UnableToProcess;
    }
    // The comment is empty here, as both checks above left it. A search that fails later is
    // therefore answered without an Error Comment.
    return DimseStatus::Success;
}

void handlerCFindRespond(HandlerCFind::FindContext& context, OFBool cancelled, DcmDataset* identifier,
                         int responseCount, T_DIMSE_C_FindRSP& response, DcmDataset*& responseIdentifiers)
{
    // Looked at before anything else: a request cancelled before its first response is never
    // searched, and a walk under way is not read further.
    if (cancelled) {
        response.DimseStatus = DimseStatus::Cancel;
        return;
    }
    FindSCUResults& results = context.results;
    // The check must come before the search, and both run once. Their outcome stays in the
    // context, where responses 2 and on find it; searching again would start the walk anew.
    if (responseCount == 1) {
        response.DimseStatus = identifierRefusal(context, identifier);
        if (response.DimseStatus != DimseStatus::Success)
            return;
    }
    if (responseCount == 1 && !context.handler->findMatches(results, identifier)) {
        response.DimseStatus = DimseStatus::UnableToProcess;
        return;
    }

    ResponseRecords records;
    const int index = responseCount - 1;
    if (isStudyLevel(results.level)) {
        if (results.iterator->hasRow()) {
            // Each local response takes one row out of the walk. Its regional duplicate must go
            // now, before the regional list is answered.
            records.ownedStudy = results.iterator->next();
            absorbRegionalDuplicate(*records.ownedStudy, results.studies);
            records.study = records.ownedStudy.get();
            // Where the regional list begins among the responses; see the index taken from it
            // below.
            ++context.localAnswered;
        } else if (const DbStatus& walked = results.iterator->status(); !walked) {
            // The walk broke off: the answer so far is not all the matches.
            logWarn(LogModuleTag::StoreService)
                << "HandlerCFind: reading the matches failed: " << walked.error().text();
            // Ending with success here would tell the peer that the matches sent so far are all
            // there are.
            response.DimseStatus = DimseStatus::UnableToProcess;
            return;
        } else {
            // The regional studies follow the local ones.
            records.study = recordAt(results.studies, index - context.localAnswered);
        }
        // With 3 local studies and 2 regional ones left, responses 4 and 5 have index 3 and 4,
        // less 3 answered gives 0 and 1. Response 6 gives 2, past the end, and closes the answer.
        if (!records.study) {
            response.DimseStatus = DimseStatus::Success;
            return;
        }
    } else if (results.level == QueryRetrieveLevel::Series) {
        records.series = recordAt(results.series, index);
        if (!records.series) {
            response.DimseStatus = DimseStatus::Success;
            return;
        }
        // One study record serves all the series. It is null when findMatches() had no reason to
        // read it or couldn't.
        records.study = results.study.get();
    } else {
        records.object = recordAt(results.objects, index);
        if (!records.object) {
            response.DimseStatus = DimseStatus::Success;
            return;
        }
        records.study = results.study.get();
        // At this level findMatches() puts the named series into the list; an empty list gives
        // null.
        records.series = recordAt(results.series, 0);
    }

    // Starting from the identifier gives the response the keys the peer asked for. The copy is
    // needed because the next response starts from the same identifier.
    auto dataset = std::make_unique<DcmDataset>(*identifier);
    // Tags whose value couldn't be written are logged, and the match is still sent.
    const QVector<DcmTagKey> unwritten
        = FindResponseWriter::fill(*dataset, records.study, records.series, records.object, responseCharacterSet);
    for (const DcmTagKey& tag : unwritten) {
        logError(LogModuleTag::StoreService) << "HandlerCFind: Error adding value to response dataset. Tag: "
                                             << QString::fromLatin1(tag.toString().c_str());
    }
    // Written after the fill, over the character set that the copy took from the request.
    dataset->putAndInsertString(DCM_SpecificCharacterSet, responseCharacterSet.toLatin1().constData());
    dataset->putAndInsertString(DCM_QueryRetrieveLevel, levelName(results.level));
    response.DimseStatus = DimseStatus::Pending;
    // The provider sends and deletes it.
    responseIdentifiers = dataset.release();
}

}  // namespace

HandlerCFind::HandlerCFind(RegionalFind regionalFind) : m_regionalFind(std::move(regionalFind))
{
}

OFCondition HandlerCFind::handleFind(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                     T_ASC_PresentationContextID presentationContextId) const
{
    // The regional archive's own query must not be forwarded back to it.
    if (context.peer.regional && RegionalArchiveSettings::instance()->enabled()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << "HandlerCFind: calling AE Title and regional AE Title is the same. Abort command to avoid loop";
        return EC_IllegalCall;
    }

    // Lives on this stack until the provider returns, which is as long as the callback uses it.
    // The handler itself holds nothing of a request.
    FindContext findContext{this, {}, 0, QString()};
    // Each answer copies the identifier: the values it replaces are let go once the search is formed.
    const auto keep = [&findContext](DcmDataset& identifier) {
        // The level is read when this runs, not when it is made: findMatches() sets it during the
        // first response.
        FindResponseWriter::dropReplacedValues(identifier, answeredRecord(findContext.results.level));
    };
    const OFCondition condition = Dicom::QueryProvider::find(context.association, presentationContextId,
                                                             &message->msg.CFindRQ, findCallback, &findContext, keep);
    if (condition.bad()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << "HandlerCFind: C-FIND provider failed. Text: " << condition.text();
    }
    return condition;
}

void HandlerCFind::findCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                                DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                                DcmDataset** responseIdentifiers, DcmDataset** statusDetail)
{
    // The pointer must be the FindContext given to the provider in handleFind(), as nothing checks
    // the cast.
    FindContext& context = *static_cast<FindContext*>(callbackData);
    FindCallbackGuard::answer(*request, *response, *responseIdentifiers, *statusDetail, LogModuleTag::StoreService,
                              "HandlerCFind: search failed", [&](T_DIMSE_C_FindRSP& answered, DcmDataset*& identifier) {
                                  handlerCFindRespond(context, cancelled, requestIdentifiers, responseCount, answered,
                                                      identifier);
                              });
    // Set only after the guard has returned, because the guard clears the detail. The comment is
    // empty unless the identifier was refused, so a cancel or a failed search adds none.
    if (response->DimseStatus != DimseStatus::Pending && response->DimseStatus != DimseStatus::Success)
        *statusDetail = FindRefusal::detail(context.errorComment);
}

bool HandlerCFind::findMatches(FindSCUResults& results, DcmDataset* identifier) const
{
    // Kept in the results, because the later responses choose by it where to read their record.
    results.level = queryRetrieveLevel(identifier);
    const AttributeMap conditions = datasetToRecordMap(identifier);
    bool found = false;
    switch (results.level) {
    case QueryRetrieveLevel::Patient:
        found = startWalk(std::make_unique<PatientsIterator>(conditions), results);
        break;
    case QueryRetrieveLevel::Study:
        found = startWalk(std::make_unique<StudiesIterator>(conditions), results);
        break;
    case QueryRetrieveLevel::Series:
        found = cFindSeriesMatches(conditions, results.series);
        logTrace(LogModuleTag::StoreService) << "HandlerCFind: " << results.series.size() << " series found";
        // The study is read only when the conditions have keys of its level and there is a series
        // to answer it with.
        if (found && AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Study) && !results.series.empty())
            results.study = namedStudy(conditions);
        break;
    case QueryRetrieveLevel::Image: {
        // The objects of the named series or study that every other given key holds for.
        DbResult<RecordList<DicomObject>> objects = [&conditions] {
            // The connection ends with this lambda, before the study and series reads below open
            // their own.
            SqlConnection connection;
            return DicomObjectsDAO::selectByUid(connection, conditions);
        }();
        found = objects.hasValue();
        if (!found) {
            logWarn(LogModuleTag::StoreService)
                << "HandlerCFind: cannot select the objects: " << objects.error().text();
            // Leaves with found still false, so that the peer gets a failure and not an empty
            // answer.
            break;
        }
        results.objects = std::move(objects).value();
        logTrace(LogModuleTag::StoreService) << "HandlerCFind: " << results.objects.size() << " objects found";
        // No objects is still a search that worked: found stays true and the regional archive may
        // be asked.
        if (results.objects.empty())
            break;
        if (AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Study))
            results.study = namedStudy(conditions);
        if (AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Series)) {
            // handlerCFindRespond() reads this series at index 0. One that isn't indexed or can't
            // be read adds nothing.
            if (std::unique_ptr<Series> series = cFindNamedSeries(conditions))
                results.series.push_back(std::move(series));
        }
        break;
    }
    // For callers that come without the identifier check; the level is left unanswered and false
    // is returned.
    default:
        logError(LogModuleTag::StoreService) << "HandlerCFind: Cannot define search level";
        break;
    }
    // Asked only after a local search that worked, and before the first answer, so that regional
    // duplicates are known when the local studies go out.
    if (found)
        searchRegionalArchive(results, identifier);
    logDebug(LogModuleTag::StoreService) << "HandlerCFind: find result is " << (found ? "true" : "false");
    return found;
}

void HandlerCFind::searchRegionalArchive(FindSCUResults& results, DcmDataset* identifier) const
{
    RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    if (!m_regionalFind || !regional->enabled())
        return;
    const bool extended = regional->extendedSearchEnabled();
    // With the extended search the archive is asked at every level. Without it, only a series or
    // image search that found nothing locally asks: 0 local series do, 3 don't, and patient and
    // study searches never do.
    bool search = extended;
    if (results.level == QueryRetrieveLevel::Series)
        search = extended || results.series.empty();
    else if (results.level == QueryRetrieveLevel::Image)
        search = extended || results.objects.empty();
    // Its failures are its own: the local answer stands.
    if (search)
        m_regionalFind(regional->peerRecord(), identifier, results);
}
