#pragma once

#include "dicom/records/ScheduledProceduresWorklist.h"

#include <QJsonObject>

// The JSON form in which the administration interface shows and accepts worklist entries. The
// writer names the step array "steps", the reader "step"; neither reads nor writes row ids of
// procedures, and the reader never takes a step's id or status: new steps are scheduled.

// The steps only when asked for and there are any; "stepStatus" always.
QJsonObject worklistToJson(const ScheduledProceduresWorklist& procedure, bool withSteps);
QJsonObject scheduledStepToJson(const ScheduledProcedureStep& step);
// A "studyUid" of ":SERVER" is replaced by a newly generated UID.
ScheduledProceduresWorklist worklistFromJson(const QJsonObject& object);
