#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <QString>

class DcmItem;

// The DICOM JSON layout of instance metadata: indented, meta information included, and the Pixel
// Data and Encapsulated Document values replaced by the URL of the bulk data route that serves
// them, so that neither value is read from the file while the metadata is written. The XML metadata
// names the same values by the same URLs through it.
class BulkDataJsonUri : public DcmJsonFormatPretty {
public:
    // Reads the study, series and SOP Instance UIDs at the dataset's top level; `baseUrl` is the
    // scheme and authority the client reached this server at.
    BulkDataJsonUri(DcmItem& dataset, const QString& baseUrl);

    OFBool asBulkDataURI(const DcmTagKey& tag, OFString& uri) override;

private:
    QString m_baseUrl;
    QString m_studyUid;
    QString m_seriesUid;
    QString m_sopInstanceUid;
};
