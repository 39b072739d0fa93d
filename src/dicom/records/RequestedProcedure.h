#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// The texts of a requested procedure that the site may cut to their DICOM lengths (the switch is
// Study's, "dicom/cut_accession_and_studyid_to_standard").
namespace ProcedureTexts {
constexpr int maxAccessionNumberLength = 16;
constexpr int maxAdmissionIdLength = 64;
QString cutAccessionNumber(const QString& value);
QString cutAdmissionId(const QString& value);
}

// A requested procedure (DICOM_REQUESTED_PROC) with its patient and its steps: the modality
// worklist entry over scheduled steps, the UPS workitem over unified steps.
template <typename Step, typename = void>
struct RequestedProcedure {
    virtual ~RequestedProcedure() = default;

    const QString& accessionNumber() const { return m_accessionNumber; }
    void setAccessionNumber(QString value) { m_accessionNumber = ProcedureTexts::cutAccessionNumber(value); }
    const QString& admissionId() const { return m_admissionId; }
    void setAdmissionId(const QString& value) { m_admissionId = ProcedureTexts::cutAdmissionId(value); }

    int id = -1;  // the row id once stored; sent as Requested Procedure ID
    int patientRowId = 0;
    QString patientId;
    QString patientName;
    QString patientSex;
    QString patientDob;
    QString weight;
    QString height;
    qint16 pregnancyStatus = 0;
    QString studyUid;
    QString procDescription;
    QString rpcsCodeValue;
    QString rpcsCodingSchemeVersion;
    QString rpcsCodingSchemeDesignator;
    QString rpcsCodeMeaning;
    QString referringPhysician;
    QString requestingPhysician;
    QString medicalAlerts;
    QString militaryRank;
    QVector<Step> steps;
    // The distinct statuses of all the procedure's steps; only the paged procedure search fills it.
    QStringList stepStatus;

private:
    QString m_accessionNumber;
    QString m_admissionId;
};
