#pragma once

#include <QString>

// What the index knows about one study and its patient. Texts are DICOM values as received.
class Study {
public:
    // Texts longer than this are cut when "dicom/cut_accession_and_studyid_to_standard" is on.
    static constexpr int maxAccessionNumberLength = 16;
    static constexpr int maxStudyIdLength = 16;

    Study() = default;

    // Whether setAccessionNumber and setStudyId cut over-long texts, for every record of the
    // process. The services settings group keeps it in step with its setting.
    static void setCutToStandardLengths(bool cut);
    static bool cutsToStandardLengths();

    // The study's folder below a storage root: "yyyy/MM/dd/<first letter>/<Patient ID>/<Study UID>",
    // with empty date or patient parts when those values are empty. Separators inside a value never
    // add folder levels, and a patient folder that would be "." or ".." is written with "[dt]".
    QString studyFolder() const;

    const QString& accessionNumber() const { return m_accessionNumber; }
    void setAccessionNumber(const QString& value);
    const QString& studyId() const { return m_studyId; }
    void setStudyId(const QString& value);

    int patientRowId = -1;
    int id = -1;  // -1 until the study has its row
    bool isStored() const { return id != -1; }
    int seriesCount = 0;
    int imagesCount = 0;
    // The totals of the study's patient, known only in a patient-level answer (-1 otherwise).
    int patientStudiesCount = -1;
    int patientSeriesCount = -1;
    int patientImagesCount = -1;
    QString patientId;
    QString patientName;
    QString patientSex;
    QString patientBirthDate;
    QString studyInstanceUid;
    QString studyDate;  // "yyyyMMdd"
    QString studyTime;
    QString studyDescription;
    QString modalitiesInStudy;  // several values joined by a backslash
    QString referringPhysicianName;
    QString institutionName;

private:
    QString m_accessionNumber;
    QString m_studyId;
};
