#pragma once

// The attributes the system indexes, searches and maps, by fixed numbers that several subsystems
// exchange (as map keys, columns and query conditions). The enumerators convert to int.
namespace AttributeKey {
enum Key : int {
    PatientId = 0,
    PatientName = 1,
    PatientSex = 2,
    PatientBirthDate = 3,
    StudyInstanceUid = 4,
    StudyDate = 5,
    StudyTime = 6,
    StudyDescription = 7,
    AccessionNumber = 8,
    ModalitiesInStudy = 9,
    ReferringPhysicianName = 10,
    StudyId = 11,
    InstitutionName = 12,
    SeriesStudyRowId = 13,
    Modality = 14,
    SeriesInstanceUid = 15,
    SeriesDescription = 16,
    SeriesDate = 17,
    SeriesTime = 18,
    SeriesNumber = 19,
    PpsStartDate = 20,
    PpsStartTime = 21,
    ScheduledProcedureStepId = 22,
    RequestedProcedureId = 23,
    BodyPartExamined = 24,
    ObjectSeriesRowId = 25,
    SopInstanceUid = 26,
    SopClassUid = 27,
    TransferSyntaxUid = 28,
    ContentDate = 29,
    ContentTime = 30,
    InstanceNumber = 31,
    Rows = 32,
    Columns = 33,
    BitsAllocated = 34,
    NumberOfFrames = 35,
    WorklistPatientId = 36,
    WorklistPid = 37,
    WorklistPatientName = 38,
    WorklistPatientSex = 39,
    WorklistPatientBirthDate = 40,
    PatientWeight = 41,
    PatientSize = 42,
    WorklistAccessionNumber = 43,
    AdmissionId = 44,
    RequestedProcedureDescription = 45,
    RequestedProcedureCodeValue = 46,
    RequestedProcedureCodingSchemeVersion = 47,
    RequestedProcedureCodingSchemeDesignator = 48,
    RequestedProcedureCodeMeaning = 49,
    SpsModality = 50,
    ScheduledStationAeTitle = 51,
    SpsStartDate = 52,
    SpsStartTime = 53,
    SpsDescription = 54,
    ScheduledPerformingPhysicianName = 55,
    SpsStatus = 56,
    InputReadinessState = 57,
    ProcedureStepState = 58,
    ScheduledProcedureStepPriority = 59,
    ProcedureStepLabel = 60,
    HumanPerformerName = 61,
    HumanPerformerOrganization = 62,
    UpsInstanceUid = 63,
    TransactionUid = 64,
    UpsStartDate = 65,
    UpsStartTime = 66,
    UpsModificationDate = 67,
    UpsModificationTime = 68,
    UpsFinishDate = 69,
    UpsFinishTime = 70,
};
}

// The record levels whose searches take their conditions from an attribute map.
namespace AttributeLevel {
enum Level : int {
    Study = 0,  // the study with its patient
    Series = 1,
    Object = 2,
    ModalityWorklist = 3,
    UnifiedWorklist = 4,
};
}

// How the database binds and compares a key's value.
namespace AttributeValueKind {
enum Kind : int {
    Text = 0,
    Date = 1,
    Time = 2,
    Integer = 3,
};
}

// The AttributeValueKind of a key; Text for keys outside the table.
int attributeValueKind(int key);

// What a search needs to know of one key, gathered once from the attribute tables: how its value
// is compared and, for the study, series and object keys, where their records keep it.
struct AttributeKeyFacts {
    int valueKind = AttributeValueKind::Text;
    // The column in the record level's table; null for worklist keys and keys without one.
    const char* column = nullptr;
    // How many leading characters of the column are compared (0: the whole value).
    int compareLength = 0;
    // The column holding the canonical form of a date or time key; null when it has none.
    const char* canonicalColumn = nullptr;
    // Whether the column holds the key's text as an integer.
    bool storedAsInteger = false;
};

// The key's facts; the defaults for a number outside AttributeKey.
const AttributeKeyFacts& attributeKeyFacts(int key);
