/*
 * Searches patients by grouping the joined study, series and object rows by patient ID. The
 * constructor reduces the conditions to the patient keys, search() builds and runs the statement
 * from them, and readRow() turns each grouped row into a study record.
 */
#include "db/PatientsIterator.h"

#include "db/SqlConditionBuilder.h"
#include "dicom/records/RecordKeys.h"

namespace {

const int patientKeys[]
    = {AttributeKey::PatientId, AttributeKey::PatientName, AttributeKey::PatientSex, AttributeKey::PatientBirthDate};

const char* const studiesName = "PATIENT_STUDIES";
const char* const seriesName = "PATIENT_SERIES";
const char* const objectsName = "PATIENT_OBJECTS";

AttributeMap patientConditions(const AttributeMap& conditions)
{
    AttributeMap patient;
    for (const int key : patientKeys) {
        if (conditions.contains(key))
            patient.insert(key, conditions.value(key));
    }
    return patient;
}

// The patient's attributes as the study rows name them; the values of one of its studies.
QString patientColumns()
{
    // Grouping is by PID alone, so the other study columns need an aggregate to give one value per
    // patient.
    QStringList columns{QStringLiteral("MIN(stud.ID) AS ST_ID")};
    for (const int key : patientKeys)
        columns << QStringLiteral("MAX(stud.%1) AS ST_%1").arg(QLatin1String(RecordKeys::column(key)));
    return columns.join(QStringLiteral(", "));
}

QString patientsStatement(const QString& where)
{
    // The joins give one row per object, so COUNT(*) counts objects, while studies and series
    // repeat and need DISTINCT: one study with two series of 3 and 2 objects makes 5 rows, counted
    // as 1, 2 and 5.
    return QStringLiteral(
               "SELECT %1, COUNT(DISTINCT stud.ID) AS %2, COUNT(DISTINCT ser.ID) AS %3, COUNT(*) AS %4 "
               "FROM DICOM_STUDIES stud INNER JOIN DICOM_SERIES ser ON ser.STUDY_ID = stud.ID "
               "INNER JOIN DICOM_OBJECTS obj ON obj.SERIES_ID = ser.ID %5 GROUP BY stud.PID ORDER BY stud.PID")
        .arg(patientColumns(), QLatin1String(studiesName), QLatin1String(seriesName), QLatin1String(objectsName),
             where);
}

}  // namespace

PatientsIterator::PatientsIterator(const AttributeMap& conditions)
    : SqlRowIterator("PatientsIterator", QStringLiteral("searching patients")),
      m_conditions(patientConditions(conditions))
{
}

DbStatus PatientsIterator::search()
{
    // The alias passed here must be the one the statement gives DICOM_STUDIES.
    QStringList binds;
    const QString statement = patientsStatement(studyWhereClause(m_conditions, binds, QStringLiteral("stud")));
    return runWithTexts(statement, binds, "Searching patients time: ");
}

std::unique_ptr<Study> PatientsIterator::readRow(const SqlColumns& row)
{
    // Column positions hold for the whole result, so the first row looks them up and later rows
    // reuse them.
    if (!m_reader) {
        m_reader.emplace(row);
        m_studies = row.indexOf(QLatin1String(studiesName));
        m_series = row.indexOf(QLatin1String(seriesName));
        m_objects = row.indexOf(QLatin1String(objectsName));
    }
    std::unique_ptr<Study> patient = m_reader->read();
    // The study's own counts mean nothing for a patient.
    patient->seriesCount = -1;
    patient->imagesCount = -1;
    patient->patientStudiesCount = row.at(m_studies).toInt();
    patient->patientSeriesCount = row.at(m_series).toInt();
    patient->patientImagesCount = row.at(m_objects).toInt();
    return patient;
}
