/*
 * Reads one stored object and writes its metadata as a JSON or XML document in memory. Both
 * formats take the same path: load the file, restore the VRs, convert the text to UTF-8, set up
 * the bulk data URLs and write to a string stream. These changes are made to the loaded data set.
 * A failed read or write ends in nullopt.
 */
#include "dicom/web/InstanceMetadata.h"

#include "core/logging/LogStream.h"
#include "dicom/datasets/DatasetTextToUtf8.h"
#include "dicom/datasets/OversizedValues.h"
#include "dicom/io/ObjectLoading.h"
#include "dicom/web/BulkDataJsonUri.h"
#include "dicom/web/DicomJsonWriter.h"
#include "dicom/web/DicomXmlWriter.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dctypes.h>

#include <sstream>

namespace {

// The object's data set, with values an explicit VR file could only hold as UN back in their VR.
bool readObject(const QString& path, DcmFileFormat& file, InflationGrant::Hold& inflation)
{
    if (!ObjectLoading::readGranted(path, file, inflation))
        return false;
    OversizedValues::restoreOverLimit(*file.getDataset());
    return true;
}

std::optional<QByteArray> instanceMetadataWritten(const std::ostringstream& text, const OFCondition& status,
                                                  const char* format)
{
    // Checked before the text is taken, so a partly written document is never returned.
    if (status.bad()) {
        logWarn(LogModuleTag::Wado) << "InstanceMetadata: " << format << " conversion failed: " << status.text();
        return std::nullopt;
    }
    const std::string bytes = text.str();
    return QByteArray(bytes.data(), int(bytes.size()));
}

}  // namespace

std::optional<QByteArray> InstanceMetadata::json(const QString& path, const QString& baseUrl)
{
    // Declared before the file and so destroyed after it: the hold outlives the data set read with
    // it.
    InflationGrant::Hold inflation;
    DcmFileFormat file;
    if (!readObject(path, file, inflation))
        return std::nullopt;
    // Control characters can stay because JSON can escape them.
    DatasetTextToUtf8::convert(*file.getDataset(), DatasetTextToUtf8::Controls::Keep);
    BulkDataJsonUri format(*file.getDataset(), baseUrl);
    std::ostringstream text;
    // Takes the whole file rather than its data set, which brings in the meta information.
    const OFCondition status = DicomJsonWriter::write(text, file, format);
    return instanceMetadataWritten(text, status, "JSON");
}

std::optional<QByteArray> InstanceMetadata::xml(const QString& path, const QString& baseUrl)
{
    InflationGrant::Hold inflation;
    DcmFileFormat file;
    if (!readObject(path, file, inflation))
        return std::nullopt;
    DcmDataset& dataset = *file.getDataset();
    // XML 1.0 can't hold most control characters even as references, so they are replaced here.
    DatasetTextToUtf8::convert(dataset, DatasetTextToUtf8::Controls::Replace);
    // The URLs of the JSON document name the same values.
    BulkDataJsonUri urls(dataset, baseUrl);
    // Holds `urls` by reference, so it must not be used after this method returns.
    const DicomXmlWriter::BulkDataUri bulkDataUri
        = [&urls](const DcmTagKey& tag, OFString& uri) { return urls.asBulkDataURI(tag, uri) == OFTrue; };
    std::ostringstream text;
    const OFCondition status = DicomXmlWriter::write(text, dataset, DCMTypes::XF_encodeBase64, bulkDataUri);
    return instanceMetadataWritten(text, status, "XML");
}
