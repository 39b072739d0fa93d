#pragma once

#include "dicom/records/AttributeMap.h"

#include <QList>
#include <QPair>
#include <QString>

// The attribute filters of a DICOMweb search: query items named by keyword (PatientName=...) or
// by tag (00100010=...) become the keys of one search level, their values kept as text for the
// condition builder. An item that names no attribute of the level is ignored; a later item for the
// same key replaces an earlier one. An empty value matches everything (no condition); UIDs and
// Modalities in Study may list values separated by commas.
class QueryParameterMaps {
public:
    using Items = QList<QPair<QString, QString>>;

    // Whether the parameter name begins (any letter case) with the tag's eight hexadecimal digits
    // or with its dictionary keyword.
    static bool parameterMatchesTag(quint16 group, quint16 element, const QString& name);

    static AttributeMap studyQueryToMap(const Items& items);
    static AttributeMap seriesQueryToMap(const Items& items);
    static AttributeMap instanceQueryToMap(const Items& items);
    // The UPS-RS search: patient, requested procedure and step attributes; the state in either
    // spelling; a date-time (ScheduledProcedureStepStartDateTime=20240101083000, a range too) split
    // into a date and a time condition; "," separating the values of a list.
    static AttributeMap upsQueryToMap(const Items& items);

    // Query values named exactly by the attribute's keyword or, winning, its upper-case tag digits.
    // The workitem UID of a UPS-RS create: SOPInstanceUID, else AffectedSOPInstanceUID; empty for none.
    static QString upsWorkitemUid(const Items& items);
    // TransactionUID; empty for none.
    static QString upsTransactionUid(const Items& items);
};
