#pragma once

#include <QByteArray>
#include <QString>

// The states of a workitem as stored. "COMPLETED" and "CANCELED" are final.
namespace UpsState {
inline const QString Scheduled = QStringLiteral("SCHEDULED");
inline const QString InProgress = QStringLiteral("IN_PROGRESS");
inline const QString Completed = QStringLiteral("COMPLETED");
inline const QString Canceled = QStringLiteral("CANCELED");
// DICOM's own spelling of the running state, which peers send and expect back.
inline const QString DicomInProgress = QStringLiteral("IN PROGRESS");

// A state as a peer sent it, in the stored spelling.
inline QString fromPeer(const QString& state)
{
    return state == DicomInProgress ? InProgress : state;
}
// A stored state in DICOM's spelling.
inline QString toDicom(const QString& state)
{
    return state == InProgress ? DicomInProgress : state;
}
}

// The one step of a UPS workitem (UNIFIED_PROCEDURE_STEP). Dates are "yyyyMMdd" and times "HHmmss"
// texts. The finish moment is the end of the performed procedure or the cancellation.
struct UnifiedProcedureStep {
    int id = -1;  // the row id once stored
    QString readinessState;
    // The owner's Transaction UID; empty while nobody has claimed the workitem.
    QString transactionUid;
    QString instanceUid;  // the workitem's SOP Instance UID, its identity
    QString status = UpsState::Scheduled;
    QString priority;
    QString stepDescription;
    QString performerName;
    QString performerOrganization;
    QString startDate;
    QString startTime;
    QString updateDate;
    QString updateTime;
    QString finishDate;
    QString finishTime;
    QString upcsCodeValue;
    QString upcsCodingSchemeVersion;
    QString upcsCodingSchemeDesignator;
    QString upcsCodeMeaning;
    QString worklistLabel;
    // The Requested Procedure ID its creator named; null for a workitem stored before it was kept.
    QString requestedProcedureId;
    QString performedStartDate;
    QString performedStartTime;
    // The discontinuation reason of a cancelled workitem.
    QString drcsCodeValue;
    QString drcsCodingSchemeVersion;
    QString drcsCodingSchemeDesignator;
    QString drcsCodeMeaning;
    // The workitem's attributes as its peers sent them (creation, then every update merged in), in
    // UTF-8, as a Little Endian Explicit data set; empty for a workitem stored before they were kept.
    QByteArray dataset;
};
