#pragma once

#include "db/AttributeColumns.h"
#include "dicom/records/Series.h"

#include <QString>
#include <QVector>

#include <memory>

class SqlColumns;

// Series rows (DICOM_SERIES) in selects: the one place that turns a result row into a Series. The
// series' columns are those of its attribute table (SeriesAttributes), selected as "SE_<column>"
// with the row id as "SE_ID"; selects add the object aggregates and status codes named below.
class SeriesRows {
public:
    static const char* const objectsCountName;  // the number of objects
    static const char* const framesName;  // the sum of the objects' frames
    static const char* const sopClassesName;  // the distinct SOP classes, joined by commas
    static const char* const transferSyntaxesName;  // the distinct transfer syntaxes, joined by commas
    static const char* const uploadedName;  // SERIES_STATUSES.UPLOADED
    static const char* const compressedName;  // SERIES_STATUSES.COMPRESSED

    // The row id and every series column of the table under `alias`, or only the columns of
    // `keys` (AttributeKey), with or without the row id.
    static QString selectList(const QString& alias, const QVector<int>& keys = {}, bool withRowId = true);

    // Looks the series' columns, aggregates and status codes up in the result once; `form` reads
    // the series number.
    explicit SeriesRows(const SqlColumns& result, NumberForm form = NumberForm::AsInteger);

    bool hasRecord() const { return m_columns.hasRecord(); }
    // The current row as a new series owning `study` or, without one, a new study known by the
    // series' study row id when the result has it. What the result does not have keeps its
    // default.
    std::unique_ptr<Series> read(std::unique_ptr<Study> study = nullptr) const;

private:
    AttributeColumns<Series> m_columns;
    int m_studyId;
    int m_objectsCount;
    int m_frames;
    int m_sopClasses;
    int m_transferSyntaxes;
    int m_uploaded;
    int m_compressed;
};
