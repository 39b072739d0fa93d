#pragma once

#include "db/AttributeColumns.h"
#include "dicom/records/DicomObject.h"

#include <QString>
#include <QVector>

#include <memory>

class SqlColumns;

// Object rows (DICOM_OBJECTS with their storage device) in selects: the one place that turns a
// result row into a DicomObject. The object's columns are those of its attribute table
// (ObjectAttributes), selected as "OB_<column>" with the row id as "OB_ID", and its storage device
// as "OB_STORAGE_DEVICE_ID" and "OB_STORAGE_PATH".
class ObjectRows {
public:
    // The row id (unless left out), every object column of the table under `alias` (or only the
    // columns of `keys`, AttributeKey) and the storage device of the device table under
    // `deviceAlias`.
    static QString selectList(const QString& alias, const QString& deviceAlias, const QVector<int>& keys = {},
                              bool withRowId = true);

    // Looks the object's columns up in the result once; `form` reads the instance number.
    ObjectRows(const SqlColumns& result, NumberForm form);

    bool hasRecord() const { return m_columns.hasRecord(); }
    // The current row as a new object owning `series` or, without one, a new series known by the
    // object's series row id when the result has it; with its storage device when the result has
    // the device's columns. What the result does not have keeps its default.
    std::unique_ptr<DicomObject> read(std::unique_ptr<Series> series = nullptr) const;

private:
    AttributeColumns<DicomObject> m_columns;
    int m_seriesId;
    int m_deviceId;
    int m_storagePath;
};
