/*
 * Walks a dataset once at construction and maps each bulk value to its URL, so that the JSON
 * writer's later callback is a plain lookup. The key is the address of the element's tag object,
 * not the tag's number, so the callback finds a URL only when it is handed that same object.
 */
#include "dicom/web/BulkDataJsonUri.h"

#include "dicom/web/DicomWebUrls.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>

namespace {

QString topLevelString(DcmItem& dataset, const DcmTagKey& tag)
{
    const char* value = nullptr;
    // A UID that is missing or has no value becomes an empty string here, not an error.
    if (dataset.findAndGetString(tag, value).bad() || value == nullptr)
        return QString();
    return QString::fromLatin1(value);
}

bool servedAsBulkData(const DcmTagKey& tag)
{
    return tag == DCM_PixelData || tag == DCM_EncapsulatedDocument;
}

}  // namespace

BulkDataJsonUri::BulkDataJsonUri(DcmItem& dataset, const QString& baseUrl)
    : DcmJsonFormatPretty(OFTrue),
      m_baseUrl(baseUrl),
      m_studyUid(topLevelString(dataset, DCM_StudyInstanceUID)),
      m_seriesUid(topLevelString(dataset, DCM_SeriesInstanceUID)),
      m_sopInstanceUid(topLevelString(dataset, DCM_SOPInstanceUID))
{
    // Runs last because every URL is built from the base URL and the UIDs set above.
    collect(dataset, {});
}

void BulkDataJsonUri::collect(DcmItem& item, const std::vector<BulkDataPath::Step>& steps)
{
    for (unsigned long index = 0; index < item.card(); ++index) {
        DcmElement* element = item.getElement(index);
        const DcmTag& tag = element->getTag();
        const AttributeTag attribute{tag.getGroup(), tag.getElement()};
        if (auto sequence = dynamic_cast<DcmSequenceOfItems*>(element)) {
            std::vector<BulkDataPath::Step> inner = steps;
            inner.push_back({attribute, 0});
            // The index in the last step is also the loop counter, so each item is walked with a
            // path that names it.
            for (; inner.back().item < sequence->card(); ++inner.back().item)
                collect(*sequence->getItem(inner.back().item), inner);
        } else if (servedAsBulkData(tag)) {
            const QString url
                = DicomWebUrls::bulkDataUri(m_baseUrl, m_studyUid, m_seriesUid, m_sopInstanceUid, {steps, attribute});
            // Without a URL the element stays out of the map, and its value is written inline.
            if (!url.isEmpty())
                m_urls.emplace(&tag, url);
        }
    }
}

// Any other binary value is written inline.
OFBool BulkDataJsonUri::asBulkDataURI(const DcmTagKey& tag, OFString& uri)
{
    const auto url = m_urls.find(&tag);
    if (url == m_urls.end())
        return OFFalse;
    uri = url->second.toLocal8Bit().constData();
    return OFTrue;
}
