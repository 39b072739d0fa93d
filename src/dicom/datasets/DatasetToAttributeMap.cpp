/*
 * Turns a DICOM dataset into maps of keyed values, for the index's record levels and for worklist
 * and UPS identifiers. The record levels follow the attribute tables through readTable and
 * tableElement, while the worklist and UPS maps follow tag lists kept here, applied by
 * readAttributes to the dataset or to a sequence item opened first. The character set is read once
 * from the top level and handed down to the nested items too. No state is kept between calls, but
 * the order of reads matters in the UPS map, where several sources write the same keys.
 */
#include "dicom/datasets/DatasetToAttributeMap.h"

#include "core/logging/LogStream.h"
#include "dicom/datasets/DcmTagConversion.h"
#include "dicom/datasets/ElementValues.h"
#include "dicom/records/ObjectAttributes.h"
#include "dicom/records/RecordKeys.h"
#include "dicom/records/SeriesAttributes.h"
#include "dicom/records/StudyAttributes.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <QDate>
#include <QTime>

#include <initializer_list>
#include <vector>

namespace {

using namespace AttributeKey;

// Pairs a tag with the map key its value goes under; lists of these drive readAttributes, and two
// of them also answer identifierKeyTag.
struct DatasetToAttributeMapTagKey {
    DcmTagKey tag;
    int key;
};

// One date-time element feeds two keys, as the maps keep the date and the time apart.
struct DateTimeKeys {
    DcmTagKey tag;
    int dateKey;
    int timeKey;
};

QString datasetToAttributeMapCharacterSetOf(DcmDataset* dataset)
{
    // The pointer refers to text held by the dataset, so it is copied into a QString before
    // returning. A set that is absent or has no value gives an empty string.
    const char* value = nullptr;
    if (dataset->findAndGetString(DCM_SpecificCharacterSet, value, OFFalse).bad() || !value)
        return QString();
    return QString::fromLatin1(value);
}

// Inserts the element's value under the key when the element holds a value that can be read.
void insertValue(DcmElement* element, int key, const QString& characterSet, AttributeMap& map)
{
    // A null element is accepted, so a lookup that found nothing can be passed straight in. When a
    // value is skipped, whatever the map already held under the key stays.
    QVariant value;
    if (element && !element->isEmpty(OFTrue) && elementToVariant(element, value, characterSet))
        map.insert(key, value);
}

using TagKeys = std::vector<DatasetToAttributeMapTagKey>;

// The patient and requested procedure attributes of a worklist or UPS identifier.
const TagKeys requestedProcedureAttributes{
    {DCM_AccessionNumber, WorklistAccessionNumber},
    {DCM_AdmissionID, AdmissionId},
    {DCM_PatientBirthDate, WorklistPatientBirthDate},
    {DCM_PatientName, WorklistPatientName},
    {DCM_PatientSex, WorklistPatientSex},
    {DCM_PatientWeight, PatientWeight},
    {DCM_PatientSize, PatientSize},
    {DCM_PatientID, WorklistPatientId},
};

// The attributes of the scheduled step item of a worklist identifier.
const TagKeys scheduledStepAttributes{
    {DCM_ScheduledStationAETitle, ScheduledStationAeTitle},
    {DCM_Modality, SpsModality},
    {DCM_ScheduledPerformingPhysicianName, ScheduledPerformingPhysicianName},
    {DCM_ScheduledProcedureStepStartDate, SpsStartDate},
    {DCM_ScheduledProcedureStepStartTime, SpsStartTime},
    {DCM_ScheduledProcedureStepDescription, SpsDescription},
};

void readAttributes(DcmItem& item, const TagKeys& attributes, const QString& characterSet, AttributeMap& map)
{
    // OFFalse keeps each lookup at the item's own level: a tag that sits inside a nested sequence
    // is not found, so callers open the sequence and pass its item.
    for (const DatasetToAttributeMapTagKey& attribute : attributes) {
        DcmElement* element = nullptr;
        if (item.findAndGetElement(attribute.tag, element, OFFalse).good())
            insertValue(element, attribute.key, characterSet, map);
    }
}

// The element a row of a record level's table is read from: at the top level, or the first match
// anywhere inside its sequence (depth first); null when there is none.
template <typename Row>
DcmElement* tableElement(DcmDataset& dataset, const Row& row)
{
    DcmElement* element = nullptr;
    // A row with a null sequence tag describes a top-level attribute, and the search does not
    // descend into sequences for it.
    if (row.sequence.isNull())
        return dataset.findAndGetElement(dcmTagKey(row.tag), element, OFFalse).good() ? element : nullptr;
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset.findAndGetSequence(dcmTagKey(row.sequence), sequence, OFFalse).bad() || sequence->isEmpty())
        return nullptr;
    // The search leaves the path to its match on the stack, with the matching object on top.
    DcmStack stack;
    if (sequence->search(dcmTagKey(row.tag), stack, ESM_fromHere, OFTrue).bad())
        return nullptr;
    return dynamic_cast<DcmElement*>(stack.top());
}

// The rows of a record level's table that the reader takes.
template <typename Row>
void readTable(DcmDataset& dataset, const std::vector<Row>& rows, const QString& characterSet, AttributeMap& map)
{
    for (const Row& row : rows) {
        if (row.isRead())
            insertValue(tableElement(dataset, row), row.key, characterSet, map);
    }
}

// The first element of the table's rows that the index keeps in a column and matches whose text
// holds a NUL inside; null when none does.
template <typename Row>
DcmElement* firstIndexedHoldingNul(DcmDataset& dataset, const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        if (!row.isRead() || !row.isStored() || !row.isMatched())
            continue;
        // Uses the same lookup as readTable, so the element tested is the very one whose text goes
        // into the map.
        DcmElement* element = tableElement(dataset, row);
        if (element && holdsNulInside(*element))
            return element;
    }
    return nullptr;
}

DcmItem* firstItem(DcmItem& parent, const DcmTagKey& sequenceTag)
{
    // Item 0 is the only one looked at; further items are ignored, and a sequence that is missing
    // or has no items gives null.
    DcmItem* item = nullptr;
    return parent.findAndGetSequenceItem(sequenceTag, item, 0).good() ? item : nullptr;
}

// A DICOM DT value split into a date ("yyyyMMdd") and a time ("HHmmss"); a part that does not parse
// is stored as a null date or time.
void readDateTimes(DcmItem& item, std::initializer_list<DateTimeKeys> attributes, const QString& characterSet,
                   AttributeMap& map)
{
    for (const DateTimeKeys& attribute : attributes) {
        // A scratch map takes the undivided text, so it never reaches the caller's map, and its
        // being empty shows that there was no readable value to split.
        AttributeMap text;
        DcmElement* element = nullptr;
        if (item.findAndGetElement(attribute.tag, element, OFFalse).good())
            insertValue(element, attribute.dateKey, characterSet, text);
        if (text.isEmpty())
            continue;
        // The first 8 characters are the date and the next 6 the time: "143000" at position 8
        // gives 14:30:00, and a fraction or zone offset after it is dropped. A value of only 8
        // characters leaves nothing for the time, so the time key gets a null QTime.
        const QString dateTime = text.first().toString();
        map.insert(attribute.dateKey, QDate::fromString(dateTime.left(8), QStringLiteral("yyyyMMdd")));
        map.insert(attribute.timeKey, QTime::fromString(dateTime.mid(8, 6), QStringLiteral("HHmmss")));
    }
}

void readScheduledStep(DcmDataset* dataset, const QString& characterSet, AttributeMap& map)
{
    // The step is read only when the sequence holds exactly one item. With none or several, no
    // scheduled step key is added, and the check also guarantees that getItem(0) below has an item
    // to return.
    DcmSequenceOfItems* sequence = nullptr;
    if (dataset->findAndGetSequence(DCM_ScheduledProcedureStepSequence, sequence, OFFalse).bad()
        || sequence->card() != 1)
        return;
    readAttributes(*sequence->getItem(0), scheduledStepAttributes, characterSet, map);
}

void readReferencedRequest(DcmDataset* dataset, const QString& characterSet, AttributeMap& map)
{
    // The request's Accession Number goes under the same key as the top-level one, which
    // upsDatasetToMap reads earlier; if it is empty here, the top-level value stays.
    DcmItem* request = firstItem(*dataset, DCM_ReferencedRequestSequence);
    if (!request)
        return;
    readAttributes(*request,
                   {{DCM_AccessionNumber, WorklistAccessionNumber},
                    {DCM_RequestedProcedureDescription, RequestedProcedureDescription},
                    {DCM_StudyInstanceUID, StudyInstanceUid}},
                   characterSet, map);
    // The procedure code is nested inside the request item, so it can only be read once that item
    // has been found.
    if (DcmItem* code = firstItem(*request, DCM_RequestedProcedureCodeSequence)) {
        readAttributes(*code,
                       {{DCM_CodeMeaning, RequestedProcedureCodeMeaning},
                        {DCM_CodeValue, RequestedProcedureCodeValue},
                        {DCM_CodingSchemeDesignator, RequestedProcedureCodingSchemeDesignator},
                        {DCM_CodingSchemeVersion, RequestedProcedureCodingSchemeVersion}},
                       characterSet, map);
    }
}

// Serves both the scheduled performers at the top level and the actual ones inside the performed
// procedure item. Both write the same two keys, so the order of the calls matters.
void readHumanPerformer(DcmItem& parent, const DcmTagKey& sequenceTag, const QString& characterSet, AttributeMap& map)
{
    if (DcmItem* performer = firstItem(parent, sequenceTag)) {
        readAttributes(*performer,
                       {{DCM_HumanPerformerName, HumanPerformerName},
                        {DCM_HumanPerformerOrganization, HumanPerformerOrganization}},
                       characterSet, map);
    }
}

// Date-times inside the first performed procedure item, where searches of old looked for them.
void readPerformedProcedure(DcmDataset* dataset, const QString& characterSet, AttributeMap& map)
{
    DcmItem* performed = firstItem(*dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence);
    if (!performed)
        return;
    readHumanPerformer(*performed, DCM_ActualHumanPerformersSequence, characterSet, map);
    // Entries are handled in list order, and the scheduled and performed starts share UpsStartDate
    // and UpsStartTime, so the performed start is inserted last. Moving an entry can change which
    // start the map ends up with.
    readDateTimes(*performed,
                  {{DCM_ScheduledProcedureStepStartDateTime, UpsStartDate, UpsStartTime},
                   {DCM_ScheduledProcedureStepModificationDateTime, UpsModificationDate, UpsModificationTime},
                   {DCM_PerformedProcedureStepStartDateTime, UpsStartDate, UpsStartTime},
                   {DCM_PerformedProcedureStepEndDateTime, UpsFinishDate, UpsFinishTime}},
                  characterSet, map);
}

}  // namespace

// What the map holds is decided by the rows of StudyAttributes, not here; the series and object
// versions below differ only in their table. The dataset must not be null.
AttributeMap studyDatasetToMap(DcmDataset* dataset)
{
    AttributeMap map;
    readTable(*dataset, StudyAttributes::rows(), datasetToAttributeMapCharacterSetOf(dataset), map);
    return map;
}

AttributeMap seriesDatasetToMap(DcmDataset* dataset)
{
    AttributeMap map;
    readTable(*dataset, SeriesAttributes::rows(), datasetToAttributeMapCharacterSetOf(dataset), map);
    return map;
}

AttributeMap objectDatasetToMap(DcmDataset* dataset)
{
    AttributeMap map;
    readTable(*dataset, ObjectAttributes::rows(), datasetToAttributeMapCharacterSetOf(dataset), map);
    return map;
}

// Adds to the caller's map without clearing it, and takes the character set as an argument so that
// a caller that has read it already does not look it up again.
void requestedProcedureDatasetToMap(DcmDataset* dataset, AttributeMap& map, const QString& characterSet)
{
    readAttributes(*dataset, requestedProcedureAttributes, characterSet, map);
}

AttributeTag identifierKeyTag(int key)
{
    // Searches the two lists that the worklist map is read from, so an attribute added to either
    // is found here without further change. Keys in neither list, such as those read only for UPS,
    // are left to RecordKeys.
    for (const TagKeys* attributes : {&requestedProcedureAttributes, &scheduledStepAttributes}) {
        for (const DatasetToAttributeMapTagKey& attribute : *attributes) {
            if (attribute.key == key)
                return attributeTag(attribute.tag);
        }
    }
    return RecordKeys::tag(key);
}

DcmElement* firstIndexedValueHoldingNul(DcmDataset* dataset)
{
    // Levels are tried from study down to object, and the first hit ends the search. The element
    // returned still belongs to the dataset, so it must not be deleted or used after the dataset
    // is gone.
    if (DcmElement* study = firstIndexedHoldingNul(*dataset, StudyAttributes::rows()))
        return study;
    if (DcmElement* series = firstIndexedHoldingNul(*dataset, SeriesAttributes::rows()))
        return series;
    return firstIndexedHoldingNul(*dataset, ObjectAttributes::rows());
}

// The status is set whatever the dataset holds, so this map is not empty even for an empty
// identifier.
AttributeMap mwlDatasetToMap(DcmDataset* dataset)
{
    AttributeMap map;
    const QString characterSet = datasetToAttributeMapCharacterSetOf(dataset);
    requestedProcedureDatasetToMap(dataset, map, characterSet);
    readScheduledStep(dataset, characterSet, map);
    // Worklist searches only ever look for scheduled steps.
    map.insert(SpsStatus, QStringLiteral("SCHEDULED"));
    return map;
}

AttributeMap upsDatasetToMap(DcmDataset* dataset)
{
    // The calls below run from general to specific. The top-level start and modification
    // date-times go in undivided under the date keys, without a time key; the performed procedure
    // item may then insert a split date and time under those keys, so a date key can hold either
    // text or a date.
    AttributeMap map;
    const QString characterSet = datasetToAttributeMapCharacterSetOf(dataset);
    requestedProcedureDatasetToMap(dataset, map, characterSet);
    readAttributes(*dataset,
                   {{DCM_ProcedureStepState, ProcedureStepState},
                    {DCM_ScheduledProcedureStepPriority, ScheduledProcedureStepPriority},
                    {DCM_InputReadinessState, InputReadinessState},
                    {DCM_ProcedureStepLabel, ProcedureStepLabel},
                    {DCM_SOPInstanceUID, UpsInstanceUid},
                    {DCM_TransactionUID, TransactionUid}},
                   characterSet, map);
    readReferencedRequest(dataset, characterSet, map);
    readHumanPerformer(*dataset, DCM_ScheduledHumanPerformersSequence, characterSet, map);
    // Date-times and their ranges as sent: the search compares the step's date and time together.
    readAttributes(*dataset,
                   {{DCM_ScheduledProcedureStepStartDateTime, UpsStartDate},
                    {DCM_ScheduledProcedureStepModificationDateTime, UpsModificationDate}},
                   characterSet, map);
    // Comes after the scheduled performers and the top-level date-times because it writes some of
    // the same keys.
    readPerformedProcedure(dataset, characterSet, map);
    if (DcmItem* progress = firstItem(*dataset, DCM_ProcedureStepProgressInformationSequence))
        readDateTimes(*progress, {{DCM_ProcedureStepCancellationDateTime, UpsFinishDate, UpsFinishTime}}, characterSet,
                      map);
    return map;
}

AttributeMap datasetToRecordMap(DcmDataset* dataset)
{
    // Merges upwards: worklist values into the object map, that into the series map, and that into
    // the study map, which is returned. A key can occur in more than one of them, as the study's
    // UID does, so the order and direction of the merges are part of the result.
    AttributeMap object = objectDatasetToMap(dataset);
    AttributeMap::merge(object, mwlDatasetToMap(dataset));
    AttributeMap series = seriesDatasetToMap(dataset);
    AttributeMap::merge(series, object);
    AttributeMap study = studyDatasetToMap(dataset);
    AttributeMap::merge(study, series);
    return study;
}

int queryRetrieveLevel(DcmDataset* dataset)
{
    DcmElement* element = nullptr;
    // An absent or empty level is answered quietly; only a value that is there but can't be read
    // is logged as an error below.
    if (dataset->findAndGetElement(DCM_QueryRetrieveLevel, element, OFFalse).bad() || element->isEmpty(OFTrue))
        return QueryRetrieveLevel::Unknown;
    char* raw = nullptr;
    if (element->getString(raw).bad() || !raw) {
        logError(LogModuleTag::DicomCore) << " Can't acquire QueryRetrieveLevel from request dataset";
        return QueryRetrieveLevel::Unknown;
    }
    const QString level = QString::fromLatin1(raw);
    logTrace(LogModuleTag::DicomCore) << " QueryRetrieveLevel is " << level;
    // The position of a name is the value returned, so the order must match the Level enum:
    // "SERIES" is at index 2, which is Series. A new name needs its enum value and the loop's
    // bound changed with it.
    static const char* const names[] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
    for (int index = 0; index < 4; ++index) {
        if (level == QLatin1String(names[index]))
            return index;
    }
    // Reached by any text that is not an exact match, lower-case spellings such as "study"
    // included.
    return QueryRetrieveLevel::Unknown;
}
