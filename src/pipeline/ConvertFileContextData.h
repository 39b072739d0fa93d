#pragma once

#include "core/PixelMemory.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "dicom/records/DicomObject.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

#include <memory>

class DcmFileFormat;

// One stored object on its way through the conversion pipeline. Copies share the object and the
// file format.
struct ConvertFileContextData {
    // The index record of the object to convert.
    QSharedPointer<DicomObject> object;
    // The object's file as read, converted in place; null until it is loaded.
    std::shared_ptr<DcmFileFormat> fileFormat;
    // The UID of the transfer syntax to convert to: one of the conversion targets.
    QString targetTransferSyntax;
    // The object's file; set when it is loaded.
    QString filePath;
    // The process's pixel memory the converted dataset holds, kept while a copy of the record lives.
    std::shared_ptr<PixelMemory::Lease> pixelLease = std::make_shared<PixelMemory::Lease>();
    // What came of the conversion, for the one who asked for it.
    std::shared_ptr<ObjectTranscoding::Change> change = std::make_shared<ObjectTranscoding::Change>();

    static QVariant toVariant(const ConvertFileContextData& data);
    // An empty record when the variant holds something else.
    static ConvertFileContextData fromVariant(const QVariant& context);
};

Q_DECLARE_METATYPE(ConvertFileContextData)
