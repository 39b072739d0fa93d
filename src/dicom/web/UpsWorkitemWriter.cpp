/*
 * Encodes a workitem for a DICOMweb answer. The record is copied, stripped of its Transaction UID
 * and turned into a dataset, which goes to the encoder for the wanted format. That dataset belongs
 * to the one call, so an encoder may alter it, as the XML one does.
 */
#include "dicom/web/UpsWorkitemWriter.h"

#include "dicom/datasets/DatasetTextToUtf8.h"
#include "dicom/io/DcmQIODeviceOutputStream.h"
#include "dicom/datasets/UpsWorkitemDataset.h"
#include "dicom/web/DicomJsonWriter.h"
#include "dicom/web/DicomXmlWriter.h"

#include "dcmtk/dcmdata/dcjson.h"
#include "dcmtk/dcmdata/dcwcache.h"

#include <QBuffer>

#include <sstream>

namespace {

QByteArray upsWorkitemWriterJson(DcmDataset& dataset)
{
    std::ostringstream out;
    DcmJsonFormatCompact format(OFFalse);
    DicomJsonWriter::write(out, dataset, format, true, false);
    return QByteArray::fromStdString(out.str());
}

QByteArray xml(DcmDataset& dataset)
{
    // Control characters a peer sent in a text would leave the document not well-formed.
    DatasetTextToUtf8::convert(dataset, DatasetTextToUtf8::Controls::Replace);
    std::ostringstream out;
    DicomXmlWriter::write(out, dataset, DCMTypes::XF_encodeBase64);
    return QByteArray::fromStdString(out.str());
}

QByteArray binary(DcmDataset& dataset)
{
    QByteArray bytes;
    {
        // The inner block ends the stream and the buffer, which write into bytes, before bytes is
        // returned.
        auto device = QSharedPointer<QBuffer>::create(&bytes);
        device->open(QIODevice::WriteOnly);
        DcmQIODeviceOutputStream stream(device);
        DcmWriteCache cache;
        // DCMTK keeps the progress of a write inside the dataset's elements; this resets it so
        // that the write starts at the first one.
        dataset.transferInit();
        dataset.write(stream, EXS_LittleEndianExplicit, EET_ExplicitLength, &cache);
        dataset.transferEnd();
    }
    return bytes;
}

}  // namespace

QByteArray UpsWorkitemWriter::write(const UnifiedProceduresWorklist& workitem, Encoding encoding)
{
    UnifiedProceduresWorklist answered = workitem;
    // The owner's proof stays with the owner.
    answered.step().transactionUid.clear();
    const std::unique_ptr<DcmDataset> dataset = upsWorkitemToPeerDataset(answered);
    switch (encoding) {
    case Encoding::Json:
        return upsWorkitemWriterJson(*dataset);
    case Encoding::Xml:
        return xml(*dataset);
    case Encoding::Binary:
        return binary(*dataset);
    }
    // Each named encoding has returned by now; this serves only a value outside the enumeration.
    return QByteArray();
}
