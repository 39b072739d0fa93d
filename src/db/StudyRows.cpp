/*
 * Takes the select list and the reading of study columns from one attribute table and one prefix,
 * so both agree on the names. A reader finds its column positions when it is made and then reads
 * whichever row the query stands on.
 */
#include "db/StudyRows.h"

#include "dicom/records/StudyAttributes.h"

namespace {

const char* const studyRowsPrefix = "ST_";

}  // namespace

const char* const StudyRows::seriesCountName = "ST_SERIES_COUNT";
const char* const StudyRows::imagesCountName = "ST_IMAGES_COUNT";
// Also the sort column of the modality sort key, so it keeps the name the sort columns give it.
const char* const StudyRows::modalitiesName = "MODALITIES";

QString StudyRows::selectList(const QString& alias, const QVector<int>& keys, bool withRowId)
{
    return AttributeColumns<Study>::selectList(StudyAttributes::rows(), studyRowsPrefix, alias, keys, withRowId);
}

StudyRows::StudyRows(const SqlColumns& result)
    : m_columns(result, StudyAttributes::rows(), studyRowsPrefix, NumberForm::AsInteger),
      m_seriesCount(result.indexOf(QLatin1String(seriesCountName))),
      m_imagesCount(result.indexOf(QLatin1String(imagesCountName))),
      m_modalities(result.indexOf(QLatin1String(modalitiesName)))
{
}

std::unique_ptr<Study> StudyRows::read() const
{
    auto study = std::make_unique<Study>();
    readInto(*study);
    return study;
}

void StudyRows::readInto(Study& study) const
{
    m_columns.read(study);
    // The index is negative when the select has no such column; the field then keeps its value,
    // which matters in a study of the caller's. A null count reads as 0.
    if (m_seriesCount >= 0)
        study.seriesCount = m_columns.at(m_seriesCount).toInt();
    if (m_imagesCount >= 0)
        study.imagesCount = m_columns.at(m_imagesCount).toInt();
    if (m_modalities >= 0)
        study.modalitiesInStudy = m_columns.at(m_modalities).toString();
}
