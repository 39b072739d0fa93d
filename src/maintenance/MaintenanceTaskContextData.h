#pragma once

#include "dicom/records/DicomObject.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <memory>

class DcmFileFormat;

// One stored object on its way through a maintenance pipeline. Copies share the record and the
// loaded file: the pipeline carries one copy at a time, and a conversion changes that file.
struct MaintenanceTaskContextData {
    // The object's file as loaded, converted in place by later commands; null until loaded and
    // again once written to the temporary file.
    std::shared_ptr<DcmFileFormat> file;
    // The index record of the object, with its series, study and storage device.
    QSharedPointer<DicomObject> object;
    // After loading the file's transfer syntax, after a selection command the target; empty: unknown.
    QString transferSyntax;
    // The converted file written by the compression pipeline.
    QString tempFilePath;
    // A result code: 2 for a failed command; the upload pipeline keeps its upload status here.
    quint8 status = 0;

    static constexpr quint8 failedStatus = 2;

    static QVariant toVariant(const MaintenanceTaskContextData& data);
    // All defaults when the variant holds something else.
    static MaintenanceTaskContextData fromVariant(const QVariant& context);
    // Stores the failed status into the context and gives the copy back.
    static MaintenanceTaskContextData failed(MaintenanceTaskContextData data, QVariant& context);
};

Q_DECLARE_METATYPE(MaintenanceTaskContextData)
