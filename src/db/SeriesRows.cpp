/*
 * Builds the series part of a select and turns its rows into Series objects. selectList writes the
 * prefixed columns, the constructor finds their positions once, and read then fills one record
 * from the current row by position. A position of -1 marks a column the select left out, and read
 * skips it.
 */
#include "db/SeriesRows.h"

#include "dicom/records/SeriesAttributes.h"

namespace {

// selectList and the constructor must use the same prefix, or the selected columns are not found
// again.
const char* const seriesRowsPrefix = "SE_";

}  // namespace

// A select has to give its aggregates exactly these aliases. A differing alias raises no error:
// its position is -1 and the field keeps its default.
const char* const SeriesRows::objectsCountName = "SE_OBJECTS_COUNT";
const char* const SeriesRows::framesName = "SE_FRAMES";
const char* const SeriesRows::sopClassesName = "SE_SOP_CLASS_UIDS";
const char* const SeriesRows::transferSyntaxesName = "SE_TRANSFER_SYNTAX_UIDS";
const char* const SeriesRows::uploadedName = "SE_UPLOADED";
const char* const SeriesRows::compressedName = "SE_COMPRESSED";

QString SeriesRows::selectList(const QString& alias, const QVector<int>& keys, bool withRowId)
{
    return AttributeColumns<Series>::selectList(SeriesAttributes::rows(), seriesRowsPrefix, alias, keys, withRowId);
}

// m_columns is declared first in the class and so is initialised first, which m_studyId needs
// because it asks m_columns for its position.
SeriesRows::SeriesRows(const SqlColumns& result, NumberForm form)
    : m_columns(result, SeriesAttributes::rows(), seriesRowsPrefix, form),
      m_studyId(m_columns.keyPosition(SeriesAttributes::rows(), AttributeKey::SeriesStudyRowId)),
      m_objectsCount(result.indexOf(QLatin1String(objectsCountName))),
      m_frames(result.indexOf(QLatin1String(framesName))),
      m_sopClasses(result.indexOf(QLatin1String(sopClassesName))),
      m_transferSyntaxes(result.indexOf(QLatin1String(transferSyntaxesName))),
      m_uploaded(result.indexOf(QLatin1String(uploadedName))),
      m_compressed(result.indexOf(QLatin1String(compressedName)))
{
}

std::unique_ptr<Series> SeriesRows::read(std::unique_ptr<Study> study) const
{
    // A study passed in wins, and the row's study id is then not looked at.
    if (!study && m_studyId >= 0) {
        study = std::make_unique<Study>();
        study->id = m_columns.at(m_studyId).toInt();
    }
    // Ownership moves to the series here; the pointer is null when there is neither a study nor a
    // study id column.
    auto series = std::make_unique<Series>(study.release());
    m_columns.read(*series);
    if (m_objectsCount >= 0)
        series->imagesCount = m_columns.at(m_objectsCount).toInt();
    if (m_frames >= 0)
        series->numberOfFrames = m_columns.at(m_frames).toInt();
    // An empty aggregate keeps its one empty entry.
    if (m_sopClasses >= 0)
        series->sopClassUids = m_columns.at(m_sopClasses).toString().split(QLatin1Char(','));
    if (m_transferSyntaxes >= 0)
        series->transferSyntaxUids = m_columns.at(m_transferSyntaxes).toString().split(QLatin1Char(','));
    // A NULL status converts to 0, the same as a series not yet sent.
    if (m_uploaded >= 0)
        series->uploaded = static_cast<qint8>(m_columns.at(m_uploaded).toInt());
    if (m_compressed >= 0)
        series->compressed = static_cast<qint8>(m_columns.at(m_compressed).toInt());
    return series;
}
