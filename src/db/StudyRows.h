#pragma once

#include "db/AttributeColumns.h"
#include "dicom/records/Study.h"

#include <QString>
#include <QVector>

#include <memory>

class SqlColumns;

// Study rows (DICOM_STUDIES) in selects: the one place that turns a result row into a Study. The
// study's columns are those of its attribute table (StudyAttributes), selected as "ST_<column>"
// with the row id as "ST_ID"; the study searches add the aggregates named below.
class StudyRows {
public:
    // The result names of the study searches' aggregates.
    static const char* const seriesCountName;  // the number of series
    static const char* const imagesCountName;  // the number of objects
    static const char* const modalitiesName;  // the modalities of the series, joined by a backslash

    // The row id and every study column of the table under `alias`, or only the columns of `keys`
    // (AttributeKey), with or without the row id.
    static QString selectList(const QString& alias, const QVector<int>& keys = {}, bool withRowId = true);

    // Looks the study's columns and aggregates up in the result once.
    explicit StudyRows(const SqlColumns& result);

    // Whether the current row holds a study (its row id is not null).
    bool hasRecord() const { return m_columns.hasRecord(); }
    // The current row as a new study; what the result does not have keeps its default.
    std::unique_ptr<Study> read() const;
    // The same into a study of the caller's (a series' study known by its row id).
    void readInto(Study& study) const;

private:
    AttributeColumns<Study> m_columns;
    int m_seriesCount;
    int m_imagesCount;
    int m_modalities;
};
