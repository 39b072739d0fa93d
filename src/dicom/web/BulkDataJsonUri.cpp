#include "dicom/web/BulkDataJsonUri.h"

#include "dicom/web/DicomWebUrls.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>

namespace {

QString topLevelString(DcmItem& dataset, const DcmTagKey& tag)
{
    const char* value = nullptr;
    if (dataset.findAndGetString(tag, value).bad() || value == nullptr)
        return QString();
    return QString::fromLatin1(value);
}

}  // namespace

BulkDataJsonUri::BulkDataJsonUri(DcmItem& dataset, const QString& baseUrl)
    : DcmJsonFormatPretty(OFTrue),
      m_baseUrl(baseUrl),
      m_studyUid(topLevelString(dataset, DCM_StudyInstanceUID)),
      m_seriesUid(topLevelString(dataset, DCM_SeriesInstanceUID)),
      m_sopInstanceUid(topLevelString(dataset, DCM_SOPInstanceUID))
{
}

// Any other binary value is written inline. A Pixel Data element inside a sequence item (an icon)
// is not told apart by the writer and gets the URL of the top-level one.
OFBool BulkDataJsonUri::asBulkDataURI(const DcmTagKey& tag, OFString& uri)
{
    if (tag != DCM_PixelData && tag != DCM_EncapsulatedDocument)
        return OFFalse;
    const QString url = DicomWebUrls::bulkDataUri(m_baseUrl, m_studyUid, m_seriesUid, m_sopInstanceUid,
                                                  AttributeTag{tag.getGroup(), tag.getElement()});
    if (url.isEmpty())
        return OFFalse;
    uri = url.toLocal8Bit().constData();
    return OFTrue;
}
