#include "dimse/handlers/HandlerCFind.h"

#include "dicom/AETitle.h"
#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SeriesDAO.h"
#include "db/StudiesIterator.h"
#include "db/StudyDAO.h"
#include "dicom/DatasetToAttributeMap.h"
#include "dicom/DicomStringCodec.h"
#include "dimse/DimseStatus.h"
#include "settings/RegionalPacsSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcelem.h"

#include <QSet>

#include <cstring>
#include <exception>
#include <memory>
#include <optional>

namespace {

const QString responseCharacterSet = QStringLiteral("ISO_IR 192");

// How a record's text reaches the response: in the response's character set, or in the local
// 8-bit encoding (values whose characters are plain ASCII by their VR).
enum class Conversion { CharacterSet, Local };

struct Value {
    QString text;
    Conversion conversion;
};

template <typename Record>
struct Field {
    DcmTagKey tag;
    QString (*value)(const Record&);
    Conversion conversion;
};

constexpr Conversion encoded = Conversion::CharacterSet;
constexpr Conversion local = Conversion::Local;

const Field<Study> studyFields[] = {
    {DCM_PatientID, [](const Study& s) { return s.patientId; }, encoded},
    {DCM_PatientName, [](const Study& s) { return s.patientName; }, encoded},
    {DCM_PatientSex, [](const Study& s) { return s.patientSex; }, encoded},
    {DCM_PatientBirthDate, [](const Study& s) { return s.patientBirthDate; }, local},
    {DCM_StudyInstanceUID, [](const Study& s) { return s.studyInstanceUid; }, encoded},
    {DCM_AccessionNumber, [](const Study& s) { return s.accessionNumber(); }, local},
    {DCM_StudyDate, [](const Study& s) { return s.studyDate; }, local},
    {DCM_StudyTime, [](const Study& s) { return s.studyTime; }, local},
    {DCM_StudyDescription, [](const Study& s) { return s.studyDescription; }, encoded},
    {DCM_StudyID, [](const Study& s) { return s.studyId(); }, local},
    {DCM_ReferringPhysicianName, [](const Study& s) { return s.referringPhysicianName; }, encoded},
    {DCM_InstitutionName, [](const Study& s) { return s.institutionName; }, encoded},
    {DCM_NumberOfStudyRelatedInstances, [](const Study& s) { return QString::number(s.imagesCount); }, local},
    {DCM_ModalitiesInStudy, [](const Study& s) { return s.modalitiesInStudy; }, local},
};

const Field<Series> seriesFields[] = {
    {DCM_SeriesInstanceUID, [](const Series& s) { return s.seriesInstanceUid; }, encoded},
    {DCM_SeriesDescription, [](const Series& s) { return s.seriesDescription; }, encoded},
    {DCM_SeriesDate, [](const Series& s) { return s.seriesDate; }, local},
    {DCM_SeriesTime, [](const Series& s) { return s.seriesTime; }, local},
    {DCM_SeriesNumber, [](const Series& s) { return s.seriesNumber; }, local},
    {DCM_Modality, [](const Series& s) { return s.modality; }, local},
    {DCM_PerformedProcedureStepStartDate, [](const Series& s) { return s.ppsStartDate; }, local},
    {DCM_PerformedProcedureStepStartTime, [](const Series& s) { return s.ppsStartTime; }, local},
    {DCM_ScheduledProcedureStepID, [](const Series& s) { return s.scheduledProcedureStepId; }, local},
    {DCM_RequestedProcedureID, [](const Series& s) { return s.requestedProcedureId; }, local},
    {DCM_BodyPartExamined, [](const Series& s) { return s.bodyPartExamined; }, local},
    {DCM_NumberOfSeriesRelatedInstances, [](const Series& s) { return QString::number(s.imagesCount); }, local},
};

const Field<DicomObject> objectFields[] = {
    {DCM_SOPInstanceUID, [](const DicomObject& o) { return o.sopInstanceUid; }, encoded},
    {DCM_SOPClassUID, [](const DicomObject& o) { return o.sopClassUid; }, local},
    {DCM_TransferSyntaxUID, [](const DicomObject& o) { return o.transferSyntaxUid; }, local},
    {DCM_ContentDate, [](const DicomObject& o) { return o.contentDate; }, local},
    {DCM_ContentTime, [](const DicomObject& o) { return o.contentTime; }, local},
    {DCM_InstanceNumber, [](const DicomObject& o) { return o.instanceNumber; }, local},
};

template <typename Record, size_t N>
std::optional<Value> fieldValue(const Field<Record> (&fields)[N], const Record* record, const DcmTagKey& tag)
{
    if (!record)
        return std::nullopt;
    for (const Field<Record>& field : fields) {
        if (field.tag == tag)
            return Value{field.value(*record), field.conversion};
    }
    return std::nullopt;
}

// The UID of the study or series a record belongs to, when that owner knows it.
std::optional<Value> ownerUid(const DcmTagKey& tag, const DcmTagKey& uidTag, const QString* uid)
{
    if (tag != uidTag || !uid || uid->isEmpty())
        return std::nullopt;
    return Value{*uid, encoded};
}

std::optional<Value> seriesValue(const Series* series, const DcmTagKey& tag)
{
    if (!series)
        return std::nullopt;
    if (auto value = fieldValue(seriesFields, series, tag))
        return value;
    return ownerUid(tag, DCM_StudyInstanceUID, series->study ? &series->study->studyInstanceUid : nullptr);
}

std::optional<Value> objectValue(const DicomObject* object, const DcmTagKey& tag)
{
    if (!object)
        return std::nullopt;
    if (auto value = fieldValue(objectFields, object, tag))
        return value;
    if (!object->series)
        return std::nullopt;
    if (auto value = ownerUid(tag, DCM_SeriesInstanceUID, &object->series->seriesInstanceUid))
        return value;
    const Study* study = object->series->study.get();
    return ownerUid(tag, DCM_StudyInstanceUID, study ? &study->studyInstanceUid : nullptr);
}

const char* levelName(int level)
{
    switch (level) {
    case QueryRetrieveLevel::Series:
        return "SERIES";
    case QueryRetrieveLevel::Image:
        return "IMAGE";
    default:
        return "STUDY";
    }
}

bool isStudyLevel(int level)
{
    return level == QueryRetrieveLevel::Patient || level == QueryRetrieveLevel::Study;
}

// The study the conditions name by its UID, when it is indexed.
QSharedPointer<Study> namedStudy(const AttributeMap& conditions)
{
    const QString uid = conditions.value(AttributeKey::StudyInstanceUid).toString();
    Study* study = nullptr;
    if (!uid.isEmpty())
        StudyDAO::selectByUid(uid, study);
    return QSharedPointer<Study>(study);
}

// A SOP Instance UID key (one UID or a list) keeps only the objects it names.
void keepNamedObjects(const AttributeMap& conditions, QVector<DicomObject*>& objects)
{
    const QString uids = conditions.value(AttributeKey::SopInstanceUid).toString();
    if (uids.isEmpty())
        return;
    const QStringList list = uids.split(QLatin1Char('\\'));
    const QSet<QString> named(list.begin(), list.end());
    QVector<DicomObject*> kept;
    for (DicomObject* object : objects) {
        if (named.contains(object->sopInstanceUid))
            kept.append(object);
        else
            delete object;
    }
    objects = kept;
}

// The records of one pending response.
struct ResponseRecords {
    Study* study = nullptr;
    Series* series = nullptr;
    DicomObject* object = nullptr;
    std::unique_ptr<Study> ownedStudy;
};

// A local study answered: a regional duplicate of it is answered with it, never again.
void absorbRegionalDuplicate(Study& local, QVector<Study*>& regional)
{
    for (int i = 0; i < regional.size(); ++i) {
        if (regional[i]->studyInstanceUid != local.studyInstanceUid)
            continue;
        local.imagesCount = qMax(local.imagesCount, regional[i]->imagesCount);
        delete regional.takeAt(i);
        return;
    }
}

void respond(HandlerCFind::FindContext& context, OFBool cancelled, DcmDataset* identifier, int responseCount,
             T_DIMSE_C_FindRSP& response, DcmDataset*& responseIdentifiers)
{
    if (cancelled) {
        response.DimseStatus = DimseStatus::Cancel;
        return;
    }
    FindSCUResults& results = context.results;
    if (responseCount == 1 && !context.handler->findMatches(results, identifier)) {
        response.DimseStatus = DimseStatus::UnableToProcess;
        return;
    }

    ResponseRecords records;
    const int index = responseCount - 1;
    if (isStudyLevel(results.level)) {
        if (results.iterator->hasRow()) {
            records.ownedStudy.reset(results.iterator->next());
            absorbRegionalDuplicate(*records.ownedStudy, results.studies);
            records.study = records.ownedStudy.get();
            ++context.localAnswered;
        } else if (results.iterator->failed()) {
            // The walk broke off: the answer so far is not all the matches.
            response.DimseStatus = DimseStatus::UnableToProcess;
            return;
        } else {
            // The regional studies follow the local ones.
            records.study = results.studies.value(index - context.localAnswered);
        }
        if (!records.study) {
            response.DimseStatus = DimseStatus::Success;
            return;
        }
    } else if (results.level == QueryRetrieveLevel::Series) {
        if (index >= results.series.size()) {
            response.DimseStatus = DimseStatus::Success;
            return;
        }
        records.study = results.study.data();
        records.series = results.series[index];
    } else {
        if (index >= results.objects.size()) {
            response.DimseStatus = DimseStatus::Success;
            return;
        }
        records.study = results.study.data();
        records.series = results.series.value(0);
        records.object = results.objects[index];
    }

    auto dataset = std::make_unique<DcmDataset>(*identifier);
    HandlerCFind::fillResponseDataset(dataset.get(), records.study, records.series, records.object,
                                      responseCharacterSet);
    dataset->putAndInsertString(DCM_SpecificCharacterSet, responseCharacterSet.toLatin1().constData());
    dataset->putAndInsertString(DCM_QueryRetrieveLevel, levelName(results.level));
    response.DimseStatus = DimseStatus::Pending;
    // DIMSE_findProvider sends and deletes it.
    responseIdentifiers = dataset.release();
}

}  // namespace

HandlerCFind::HandlerCFind(RegionalFind regionalFind) : m_regionalFind(std::move(regionalFind)) {}

OFCondition HandlerCFind::handleFind(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                     T_ASC_PresentationContextID presentationContextId) const
{
    // The regional archive's own query must not be forwarded back to it.
    if (context.peer.regional && RegionalPacsSettings::instance()->enabled()) {
        LogStream(LogLevel::Error, context.connectionNumber, LogModuleTag::StoreService)
            << "HandlerCFind: calling AE Title and regional AE Title is the same. Abort command to avoid loop";
        return EC_IllegalCall;
    }

    FindContext findContext{this, {}};
    const OFCondition condition = DIMSE_findProvider(context.association, presentationContextId,
                                                     &message->msg.CFindRQ, findCallback, &findContext,
                                                     DIMSE_BLOCKING, 0);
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
    response->MessageIDBeingRespondedTo = request->MessageID;
    OFStandard::strlcpy(response->AffectedSOPClassUID, request->AffectedSOPClassUID,
                        sizeof(response->AffectedSOPClassUID));
    response->opts = O_FIND_AFFECTEDSOPCLASSUID;
    *responseIdentifiers = nullptr;
    const std::unique_ptr<DcmDataset> unusedDetail(*statusDetail);
    *statusDetail = nullptr;
    // Nothing may unwind into DCMTK.
    try {
        respond(*static_cast<FindContext*>(callbackData), cancelled, requestIdentifiers, responseCount, *response,
                *responseIdentifiers);
        return;
    } catch (const std::exception& error) {
        logError(LogModuleTag::StoreService) << "HandlerCFind: search failed: " << error.what();
    } catch (...) {
        logError(LogModuleTag::StoreService) << "HandlerCFind: search failed";
    }
    std::unique_ptr<DcmDataset> unsent(*responseIdentifiers);
    *responseIdentifiers = nullptr;
    response->DimseStatus = DimseStatus::UnableToProcess;
}

bool HandlerCFind::findMatches(FindSCUResults& results, DcmDataset* identifier) const
{
    results.level = queryRetrieveLevel(identifier);
    const AttributeMap conditions = datasetToRecordMap(identifier);
    bool found = false;
    switch (results.level) {
    case QueryRetrieveLevel::Patient:
    case QueryRetrieveLevel::Study: {
        auto iterator = std::make_unique<StudiesIterator>(conditions);
        // A failed search is a failed answer, never "no matches".
        found = iterator->search();
        iterator->first();
        results.iterator = std::move(iterator);
        break;
    }
    case QueryRetrieveLevel::Series:
        found = SeriesDAO::search(conditions, results.series);
        logTrace(LogModuleTag::StoreService) << "HandlerCFind: " << results.series.size() << " series found";
        if (found && AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Study) && !results.series.isEmpty())
            results.study = namedStudy(conditions);
        break;
    case QueryRetrieveLevel::Image:
        found = DicomObjectsDAO::selectByUid(conditions, results.objects);
        keepNamedObjects(conditions, results.objects);
        logTrace(LogModuleTag::StoreService) << "HandlerCFind: " << results.objects.size() << " objects found";
        if (!found || results.objects.isEmpty())
            break;
        if (AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Study))
            results.study = namedStudy(conditions);
        if (AttributeMap::hasKeysOfLevel(conditions, AttributeLevel::Series)) {
            const QString seriesUid = conditions.value(AttributeKey::SeriesInstanceUid).toString();
            Series* series = nullptr;
            if (!seriesUid.isEmpty() && SeriesDAO::selectByUid(seriesUid, series) && series)
                results.series.append(series);
        }
        break;
    default:
        logError(LogModuleTag::StoreService) << "HandlerCFind: Cannot define search level";
        break;
    }
    if (found)
        searchRegionalArchive(results, identifier);
    logDebug(LogModuleTag::StoreService) << "HandlerCFind: find result is " << (found ? "true" : "false");
    return found;
}

void HandlerCFind::searchRegionalArchive(FindSCUResults& results, DcmDataset* identifier) const
{
    RegionalPacsSettings* regional = RegionalPacsSettings::instance();
    if (!m_regionalFind || !regional->enabled())
        return;
    const bool extended = regional->extendedSearchEnabled();
    bool search = extended;
    if (results.level == QueryRetrieveLevel::Series)
        search = extended || results.series.isEmpty();
    else if (results.level == QueryRetrieveLevel::Image)
        search = extended || results.objects.isEmpty();
    // Its failures are its own: the local answer stands.
    if (search)
        m_regionalFind(regional->peerRecord(), identifier, results);
}

void HandlerCFind::fillResponseDataset(DcmDataset* response, Study* study, Series* series, DicomObject* object,
                                       const QString& characterSet)
{
    QVector<DcmTagKey> tags;
    for (unsigned long i = 0; i < response->card(); ++i)
        tags.append(response->getElement(i)->getTag());
    for (const DcmTagKey& tag : tags) {
        if (!fillResponseElement(response, tag, study, series, object, characterSet)) {
            logError(LogModuleTag::StoreService) << "HandlerCFind: Error adding value to response dataset. Tag: "
                                                 << QString::fromLatin1(tag.toString().c_str());
        }
    }
}

bool HandlerCFind::fillResponseElement(DcmDataset* response, const DcmTagKey& tag, Study* study, Series* series,
                                       DicomObject* object, const QString& characterSet)
{
    std::optional<Value> value = fieldValue(studyFields, study, tag);
    if (!value)
        value = seriesValue(series, tag);
    if (!value)
        value = objectValue(object, tag);
    if (!value)
        return true;
    const QByteArray bytes = value->conversion == Conversion::CharacterSet
        ? encodeDicomString(value->text, characterSet)
        : value->text.toLocal8Bit();
    return response->putAndInsertString(tag, bytes.constData()).good();
}
