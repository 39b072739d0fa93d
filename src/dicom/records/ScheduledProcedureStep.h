#pragma once

#include <QString>

// The step status texts stored with a scheduled procedure step. "IN PROGRESS" (with a blank, the
// DICOM defined term) also arrives, as sent, with an MPPS N-SET.
namespace StepStatus {
inline const QString Scheduled = QStringLiteral("SCHEDULED");
inline const QString InProgress = QStringLiteral("IN_PROGRESS");
inline const QString Completed = QStringLiteral("COMPLETED");
inline const QString Discontinued = QStringLiteral("DISCONTINUED");
inline const QString Missed = QStringLiteral("MISSED");
inline const QString Canceled = QStringLiteral("CANCELED");
}

// One scheduled procedure step of a worklist entry (DICOM_SCHEDULED_PROC_STEP). Dates, times and
// codes are texts as given.
struct ScheduledProcedureStep {
    int id = -1;  // the row id once stored; sent as Scheduled Procedure Step ID
    QString modality;
    QString stationAeTitle;
    QString startDate;  // "yyyyMMdd"
    QString startTime;
    QString performedStartDateTime;  // written when a modality starts the step
    QString stepDescription;
    QString physicianName;
    QString status = StepStatus::Scheduled;
    QString spcsCodeValue;
    QString spcsCodingSchemeVersion;
    QString spcsCodingSchemeDesignator;
    QString spcsCodeMeaning;
};
