#pragma once

#include "dicom/records/AttributeTag.h"

#include <QString>

// The URLs that DICOMweb answers embed, below the base URL of the request (scheme and authority
// as the client reached this server).
class DicomWebUrls {
public:
    // base/studies/{study}[/series/{series}[/instances/{instance}[/bulkdata/{id}]]]: each part only
    // when the ones before it are there; empty without a study UID.
    static QString resourceUrl(const QString& baseUrl, const QString& studyUid, const QString& seriesUid = QString(),
                               const QString& instanceUid = QString(), const QString& bulkDataId = QString());
    // The route that serves one element of an instance:
    // base/studies/{study}/series/{series}/instances/{instance}/bulk/{gggg eeee in lower-case hex}; empty
    // unless all three UIDs are given.
    static QString bulkDataUri(const QString& baseUrl, const QString& studyUid, const QString& seriesUid,
                               const QString& instanceUid, const AttributeTag& tag);
};
