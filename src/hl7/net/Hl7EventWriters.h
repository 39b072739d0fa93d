#pragma once

#include "db/DbResult.h"

#include <QString>

class SqlConnection;

// What the DICOM side tells the HL7 interface about the worklist entries of HL7 orders. Each call
// joins the caller's transaction or runs in one of its own (run again after a conflict); a failure
// is logged, not reported, since the DICOM work goes on either way.

// The first object of a new study arrived: orders of the study's worklist entries move to "A".
void createHl7EventsForStoredObject(const QString& studyInstanceUid, SqlConnection& connection);

// Another object of the study arrived: the deferred completion of its orders waits a while longer.
void touchHl7EventsOfStudy(const QString& studyInstanceUid, SqlConnection& connection);

// A modality started or ended the worklist step of the procedure: its order moves to the status
// that the step status text stands for. Unlike the calls above it hands its failure back: it runs
// inside the caller's transaction, which a failed statement may have ended, so the caller decides.
[[nodiscard]] DbStatus createHl7Event(qint64 requestedProcedureId, const QString& stepStatus,
                                      const QString& performedStationAeTitle, SqlConnection& connection);

// Whether HL7 orders may exist: without any, the writers touch no table, so that storing and MPPS
// cost nothing extra on a server without HL7 hosts. Set by the HL7 interface at start and by each
// stored order.
void setHl7OrdersPresent(bool present);
