#pragma once

#include "dicom/web/BulkDataPath.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <QString>

#include <map>
#include <vector>

class DcmItem;

// The DICOM JSON layout of instance metadata: indented, meta information included, and the Pixel
// Data and Encapsulated Document values, at the top level and in sequence items (an icon's Pixel
// Data), replaced by the URL of the bulk data route that serves each (see BulkDataPath), so that
// neither value is read from the file while the metadata is written. The XML metadata names the
// same values by the same URLs through it.
class BulkDataJsonUri : public DcmJsonFormatPretty {
public:
    // Reads the study, series and SOP Instance UIDs at the dataset's top level and the place of each
    // of those values; `baseUrl` is the scheme and authority the client reached this server at. The
    // format names the values of this dataset only, and only while its elements stay where they are.
    BulkDataJsonUri(DcmItem& dataset, const QString& baseUrl);

    // `tag` is the element's own (DcmObject::getTag), which tells the values of one tag apart.
    OFBool asBulkDataURI(const DcmTagKey& tag, OFString& uri) override;

private:
    void collect(DcmItem& item, const std::vector<BulkDataPath::Step>& steps);

    QString m_baseUrl;
    QString m_studyUid;
    QString m_seriesUid;
    QString m_sopInstanceUid;
    std::map<const DcmTagKey*, QString> m_urls;
};
