/*
 * Builds the select list for object rows and reads such rows back, both from the same attribute
 * table and prefix, so that a column selected here is found again by name. The constructor
 * resolves the positions once and read() then uses them for each row.
 */
#include "db/ObjectRows.h"

#include "dicom/records/ObjectAttributes.h"

namespace {

const char* const objectRowsPrefix = "OB_";

}  // namespace

QString ObjectRows::selectList(const QString& alias, const QString& deviceAlias, const QVector<int>& keys,
                               bool withRowId)
{
    return AttributeColumns<DicomObject>::selectList(ObjectAttributes::rows(), objectRowsPrefix, alias, keys, withRowId)
        + QStringLiteral(", %1.STORAGE_DEVICE_ID AS OB_STORAGE_DEVICE_ID, %2.STORAGE_PATH AS OB_STORAGE_PATH")
              .arg(alias, deviceAlias);
}

// m_columns must stay declared before the three positions: members are initialised in declaration
// order, and the positions are looked up through it.
ObjectRows::ObjectRows(const SqlColumns& result, NumberForm form)
    : m_columns(result, ObjectAttributes::rows(), objectRowsPrefix, form),
      m_seriesId(m_columns.keyPosition(ObjectAttributes::rows(), AttributeKey::ObjectSeriesRowId)),
      m_deviceId(m_columns.position("STORAGE_DEVICE_ID")),
      m_storagePath(m_columns.position("STORAGE_PATH"))
{
}

std::unique_ptr<DicomObject> ObjectRows::read(std::unique_ptr<Series> series) const
{
    if (!series && m_seriesId >= 0)
        series = std::make_unique<Series>(m_columns.at(m_seriesId).toInt());
    auto object = std::make_unique<DicomObject>(series.release());
    m_columns.read(*object);
    if (m_deviceId >= 0) {
        object->storageDevice
            = std::make_unique<StorageDevice>(m_columns.at(m_deviceId).toInt(), m_columns.at(m_storagePath).toString());
    }
    return object;
}
