/*
 * Turns the query items of a DICOMweb search into attribute maps for the condition builder. Each
 * search level has a function that gives the key for a parameter name, or -1; queryToMap runs the
 * items through the study, series or instance one, while the UPS search has a loop of its own
 * because it rewrites the value of each key. These lookups end in parameterMatchesTag, which
 * compares by prefix. The two UPS UID getters bypass the maps and compare whole names.
 */
#include "dicom/web/QueryParameterMaps.h"

#include "dicom/records/AttributeKey.h"
#include "dicom/records/UnifiedProcedureStep.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dctag.h"

#include <vector>

namespace {

// One row of a level's table: a parameter that names the tag filters on the key. Keys must not be
// negative, since the lookups return -1 for a name without a match.
struct QueryParameterMapsTagKey {
    DcmTagKey tag;
    int key;
};

bool queryParameterMapsMatches(const DcmTagKey& tag, const QString& name)
{
    return QueryParameterMaps::parameterMatchesTag(tag.getGroup(), tag.getElement(), name);
}

// The key of the first listed tag the name matches; -1 when none does.
int keyOfName(const std::vector<QueryParameterMapsTagKey>& tags, const QString& name)
{
    // The order of a table matters when one keyword begins another: the match is by prefix and the
    // first one wins, so the longer keyword has to stand before the shorter.
    for (const QueryParameterMapsTagKey& entry : tags) {
        if (queryParameterMapsMatches(entry.tag, name))
            return entry.key;
    }
    return -1;
}

// "RequestAttributesSequence.ScheduledProcedureStepID": the key of the item attribute named
// after the one dot; -1 for any other form.
int requestAttributeKey(const QString& name)
{
    // Both halves may be tag digits as well: 00400275.00400009 splits into two parts and gives
    // ScheduledProcedureStepId. A name without a dot has one part and a deeper path has three, so
    // both fail the size test.
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() != 2 || !queryParameterMapsMatches(DCM_RequestAttributesSequence, parts.first()))
        return -1;
    static const std::vector<QueryParameterMapsTagKey> itemTags{
        {DCM_ScheduledProcedureStepID, AttributeKey::ScheduledProcedureStepId},
        {DCM_RequestedProcedureID, AttributeKey::RequestedProcedureId},
    };
    return keyOfName(itemTags, parts.last());
}

using KeyOfName = int (*)(const QString&);

// The keys whose condition matches any value of a backslash-separated list.
bool isCommaListKey(int key)
{
    using namespace AttributeKey;
    // For the other keys a comma stays part of the value: PatientID=A,B looks for the one text
    // "A,B", while StudyInstanceUID=1.2,1.3 becomes the list 1.2\1.3.
    return key == StudyInstanceUid || key == SeriesInstanceUid || key == SopInstanceUid || key == SopClassUid
        || key == ModalitiesInStudy;
}

// An empty value is universal matching: the key is no condition, also where an earlier item set it.
// A URL lists values with commas; the condition builder reads DICOM's backslashes.
AttributeMap queryToMap(const QueryParameterMaps::Items& items, KeyOfName keyOfItem)
{
    AttributeMap map;
    for (const auto& [name, value] : items) {
        // Both spellings of an attribute give the same key, so PatientID=1 followed by 00100020=2
        // leaves 2 in the map. Names the level doesn't know, such as the paging parameters limit
        // and offset, give -1 and are passed over without an error.
        const int key = keyOfItem(name);
        if (key < 0)
            continue;
        if (value.isEmpty())
            map.remove(key);
        else
            map.insert(key, isCommaListKey(key) ? QString(value).replace(QLatin1Char(','), QLatin1Char('\\')) : value);
    }
    return map;
}

int studyKey(const QString& name)
{
    using namespace AttributeKey;
    // Built at the first call and kept for later ones; the table is never changed afterwards.
    static const std::vector<QueryParameterMapsTagKey> tags{
        {DCM_StudyDate, StudyDate},
        {DCM_StudyTime, StudyTime},
        {DCM_AccessionNumber, AccessionNumber},
        {DCM_ModalitiesInStudy, ModalitiesInStudy},
        {DCM_ReferringPhysicianName, ReferringPhysicianName},
        {DCM_InstitutionName, InstitutionName},
        {DCM_PatientName, PatientName},
        {DCM_PatientID, PatientId},
        {DCM_StudyInstanceUID, StudyInstanceUid},
        {DCM_StudyID, StudyId},
    };
    return keyOfName(tags, name);
}

int queryParameterMapsSeriesKey(const QString& name)
{
    using namespace AttributeKey;
    static const std::vector<QueryParameterMapsTagKey> tags{
        {DCM_Modality, Modality},
        {DCM_SeriesInstanceUID, SeriesInstanceUid},
        {DCM_SeriesNumber, SeriesNumber},
        {DCM_PerformedProcedureStepStartDate, PpsStartDate},
        {DCM_PerformedProcedureStepStartTime, PpsStartTime},
    };
    // The series' own attributes are tried first; a name that matches none of them may still be a
    // path into the Request Attributes Sequence.
    const int key = keyOfName(tags, name);
    return key >= 0 ? key : requestAttributeKey(name);
}

int instanceKey(const QString& name)
{
    using namespace AttributeKey;
    static const std::vector<QueryParameterMapsTagKey> tags{
        {DCM_SOPClassUID, SopClassUid},
        {DCM_SOPInstanceUID, SopInstanceUid},
        {DCM_InstanceNumber, InstanceNumber},
    };
    return keyOfName(tags, name);
}

// The patient attributes and the accession number map to worklist keys here, not to the keys
// studyKey gives for the same tags, and SOPInstanceUID means the workitem's UID, not an image's. A
// name without a dot is its own last section, so plain names and paths take the same way through
// the table.
int upsKey(const QString& name)
{
    using namespace AttributeKey;
    static const std::vector<QueryParameterMapsTagKey> tags{
        {DCM_PatientID, WorklistPatientId},
        {DCM_PatientName, WorklistPatientName},
        {DCM_PatientSex, WorklistPatientSex},
        {DCM_PatientBirthDate, WorklistPatientBirthDate},
        {DCM_AccessionNumber, WorklistAccessionNumber},
        {DCM_AdmissionID, AdmissionId},
        {DCM_StudyInstanceUID, StudyInstanceUid},
        {DCM_RequestedProcedureDescription, RequestedProcedureDescription},
        {DCM_ProcedureStepState, ProcedureStepState},
        {DCM_ScheduledProcedureStepPriority, ScheduledProcedureStepPriority},
        {DCM_InputReadinessState, InputReadinessState},
        {DCM_ProcedureStepLabel, ProcedureStepLabel},
        {DCM_SOPInstanceUID, UpsInstanceUid},
        {DCM_HumanPerformerName, HumanPerformerName},
        {DCM_ScheduledProcedureStepStartDateTime, UpsStartDate},
        {DCM_ScheduledProcedureStepModificationDateTime, UpsModificationDate},
    };
    // "ScheduledHumanPerformersSequence.HumanPerformerName" names the item's attribute.
    return keyOfName(tags, name.section(QLatin1Char('.'), -1));
}

QString exactQueryValue(const QueryParameterMaps::Items& items, const DcmTagKey& tag)
{
    const QString keyword = QString::fromLatin1(DcmTag(tag).getTagName());
    // Each half is padded with zeros to four digits: group 0x0008 and element 0x0018 give
    // 00080018.
    const QString hex = QStringLiteral("%1%2")
                            .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                            .arg(tag.getElement(), 4, 16, QLatin1Char('0'))
                            .toUpper();
    QString value;
    // The digits are looked up after the keyword and overwrite its value: SOPInstanceUID=1.2 with
    // 00080018=1.3 gives 1.3. The break leaves only the inner loop, so among items of the same
    // name the first counts, unlike in the maps, where the last does.
    for (const QString& name : {keyword, hex}) {
        for (const auto& item : items) {
            if (item.first == name) {
                value = item.second;
                break;
            }
        }
    }
    return value;
}

}  // namespace

bool QueryParameterMaps::parameterMatchesTag(quint16 group, quint16 element, const QString& name)
{
    const QString hex
        = QStringLiteral("%1%2").arg(group, 4, 16, QLatin1Char('0')).arg(element, 4, 16, QLatin1Char('0')).toUpper();
    // The keyword comes from DCMTK's data dictionary, so names by keyword need the dictionary to
    // be loaded; names by digits match without it.
    const QString keyword = QString::fromLatin1(DcmTag(group, element).getTagName());
    return name.startsWith(hex, Qt::CaseInsensitive) || name.startsWith(keyword, Qt::CaseInsensitive);
}

AttributeMap QueryParameterMaps::studyQueryToMap(const Items& items)
{
    AttributeMap map = queryToMap(items, studyKey);
    // "CT|MR" is how a URL lists several modalities; the condition builder splits at backslashes.
    const auto modalities = map.find(AttributeKey::ModalitiesInStudy);
    // The key is missing when no item named it or when its value was empty. Commas are backslashes
    // by now, so both separators may be mixed: "CT,MR|US" arrives as "CT\MR|US" and leaves as
    // "CT\MR\US".
    if (modalities != map.end())
        *modalities = modalities->toString().replace(QLatin1Char('|'), QLatin1Char('\\'));
    return map;
}

AttributeMap QueryParameterMaps::seriesQueryToMap(const Items& items)
{
    return queryToMap(items, queryParameterMapsSeriesKey);
}

AttributeMap QueryParameterMaps::instanceQueryToMap(const Items& items)
{
    return queryToMap(items, instanceKey);
}

AttributeMap QueryParameterMaps::upsQueryToMap(const Items& items)
{
    using namespace AttributeKey;
    AttributeMap map;
    for (const auto& [name, value] : items) {
        const int key = upsKey(name);
        if (key < 0)
            continue;
        // Date-times and their ranges stay whole: the search compares the step's date and time together.
        const QString listed = QString(value).replace(QLatin1Char(','), QLatin1Char('\\'));
        // The state is translated after its commas are replaced, so fromPeer receives
        // "SCHEDULED,IN PROGRESS" as "SCHEDULED\IN PROGRESS" and has to cope with a list.
        if (key == ProcedureStepState)
            map.insert(key, UpsState::fromPeer(listed));
        else
            map.insert(key, listed);
    }
    return map;
}

QString QueryParameterMaps::upsWorkitemUid(const Items& items)
{
    const QString uid = exactQueryValue(items, DCM_SOPInstanceUID);
    // The Affected SOP Instance UID also steps in when the SOP Instance UID is named but has an
    // empty value.
    return uid.isEmpty() ? exactQueryValue(items, DCM_AffectedSOPInstanceUID) : uid;
}

QString QueryParameterMaps::upsTransactionUid(const Items& items)
{
    // Read on its own because upsKey has no entry for this tag: a Transaction UID among the items
    // never becomes a search condition.
    return exactQueryValue(items, DCM_TransactionUID);
}
