/*
 * Creates Study, Series and DicomObject records on the heap and fills them from keyed attribute
 * values. Plain texts go through lists that pair a key with a member pointer; values that need a
 * setter, a length limit, a default or a number are assigned singly afterwards. Records are built
 * from the top down, since a series is constructed with its study and an object with its series.
 */
#include "dicom/RecordsFromAttributeMap.h"

#include <initializer_list>

namespace {

using namespace AttributeKey;

// Requested Procedure ID is a short string (SH) of at most 16 characters.
constexpr int maxRequestedProcedureIdLength = 16;

// One key and the text member it fills. The record type is a parameter so that a single copy loop
// serves studies, series and objects.
template <typename Record>
struct TextField {
    int key;
    QString Record::*field;
};

template <typename Record>
void copyTexts(const AttributeMap& map, Record& record, std::initializer_list<TextField<Record>> fields)
{
    // Each listed member is overwritten, whatever the record's constructor put there. The value is
    // converted to text, so a number 7 in the map arrives as "7".
    for (const TextField<Record>& text : fields)
        record.*text.field = map.value(text.key).toString();
}

}  // namespace

Study* studyFromKeyMap(const AttributeMap& map)
{
    auto study = new Study;
    copyTexts<Study>(map, *study,
                     {{PatientId, &Study::patientId},
                      {PatientName, &Study::patientName},
                      {PatientSex, &Study::patientSex},
                      {PatientBirthDate, &Study::patientBirthDate},
                      {StudyInstanceUid, &Study::studyInstanceUid},
                      {StudyDate, &Study::studyDate},
                      {StudyTime, &Study::studyTime},
                      {StudyDescription, &Study::studyDescription},
                      {ReferringPhysicianName, &Study::referringPhysicianName},
                      {InstitutionName, &Study::institutionName}});
    // These two go through Study's setters, so whatever the setters do to a value applies here as
    // well; StudyAttributes writes them the same way.
    study->setAccessionNumber(map.value(AccessionNumber).toString());
    study->setStudyId(map.value(StudyId).toString());
    return study;
}

Series* seriesFromKeyMap(const AttributeMap& map, Study* study)
{
    auto series = new Series(study);
    copyTexts<Series>(map, *series,
                      {{SeriesInstanceUid, &Series::seriesInstanceUid},
                       {SeriesDescription, &Series::seriesDescription},
                       {SeriesDate, &Series::seriesDate},
                       {SeriesTime, &Series::seriesTime},
                       {SeriesNumber, &Series::seriesNumber},
                       {Modality, &Series::modality},
                       {PpsStartDate, &Series::ppsStartDate},
                       {PpsStartTime, &Series::ppsStartTime},
                       {ScheduledProcedureStepId, &Series::scheduledProcedureStepId},
                       {BodyPartExamined, &Series::bodyPartExamined}});
    // A value of 20 characters keeps its first 16, and shorter ones stay whole.
    // SeriesAttributes.cpp has the same limit for its row, so change both together.
    series->requestedProcedureId = map.value(RequestedProcedureId).toString().left(maxRequestedProcedureIdLength);
    return series;
}

DicomObject* dicomObjectFromMap(const AttributeMap& map, Series* series)
{
    auto object = new DicomObject(series);
    copyTexts<DicomObject>(map, *object,
                           {{SopInstanceUid, &DicomObject::sopInstanceUid},
                            {SopClassUid, &DicomObject::sopClassUid},
                            {TransferSyntaxUid, &DicomObject::transferSyntaxUid},
                            {ContentDate, &DicomObject::contentDate},
                            {ContentTime, &DicomObject::contentTime}});
    // The default applies only when the key is absent; a key present with an empty value gives an
    // empty text, not "0".
    object->instanceNumber = map.value(InstanceNumber, QStringLiteral("0")).toString();
    // Text that is not a whole number converts to 0 just as an absent key does, so in these four
    // fields 0 can also mean unknown.
    object->rows = map.value(Rows).toInt();
    object->columns = map.value(Columns).toInt();
    object->bitsAllocated = map.value(BitsAllocated).toInt();
    object->numberOfFrames = map.value(NumberOfFrames).toInt();
    return object;
}
