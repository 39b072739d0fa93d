#pragma once

#include "dicom/AttributeMap.h"

#include <QList>
#include <QPair>
#include <QString>

// The attribute filters of a DICOMweb search: query items named by keyword (PatientName=...) or
// by tag (00100010=...) become the keys of one search level, their values kept as text for the
// condition builder. An item that names no attribute of the level is ignored; a later item for the
// same key replaces an earlier one.
class QueryParameterMaps {
public:
    using Items = QList<QPair<QString, QString>>;

    // Whether the parameter name begins (any letter case) with the tag's eight hexadecimal digits
    // or with its dictionary keyword.
    static bool parameterMatchesTag(quint16 group, quint16 element, const QString& name);

    static AttributeMap studyQueryToMap(const Items& items);
    static AttributeMap seriesQueryToMap(const Items& items);
    static AttributeMap instanceQueryToMap(const Items& items);
};
