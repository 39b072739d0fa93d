#pragma once

#include "dicom/records/ScheduledProceduresWorklist.h"

#include <QString>
#include <QStringList>

// Worklist entries for tests: a procedure of the patient with its study UID and accession number,
// with one step per modality, all scheduled at the station "CT_ROOM" on the date at 0930.
ScheduledProceduresWorklist worklistEntry(const QString& patientId, const QString& patientName, const QString& studyUid,
                                          const QString& accessionNumber, const QStringList& modalities,
                                          const QString& startDate = QStringLiteral("20240105"));

// Two entries stored through the worklist's data-access object: DOE^JANE (P1, study 1.2.1, ACC1)
// with a CT and an MR step on 20240105 at CT_ROOM, and ROE^JOHN (P2, study 1.2.2, ACC2) with a CT
// step on 20240210 at MR_ROOM. Use inside ASSERT_NO_FATAL_FAILURE.
struct TwoPatientsWorklist {
    ScheduledProceduresWorklist jane;
    ScheduledProceduresWorklist john;
};
void storeTwoPatientsWorklist(TwoPatientsWorklist& worklist);
