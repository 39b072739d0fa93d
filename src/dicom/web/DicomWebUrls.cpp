/*
 * Builds URLs by adding path parts to the base as they are given, from the study downwards; the
 * bulk data form extends the instance URL.
 */
#include "dicom/web/DicomWebUrls.h"

QString DicomWebUrls::resourceUrl(const QString& baseUrl, const QString& studyUid, const QString& seriesUid,
                                  const QString& instanceUid, const QString& bulkDataId)
{
    if (studyUid.isEmpty())
        return QString();
    QString url = baseUrl + QStringLiteral("/studies/") + studyUid;
    // A missing UID ends the URL even if later ones are given: study 1.2 with no series but an
    // instance gives base/studies/1.2.
    if (seriesUid.isEmpty())
        return url;
    url += QStringLiteral("/series/") + seriesUid;
    if (instanceUid.isEmpty())
        return url;
    url += QStringLiteral("/instances/") + instanceUid;
    if (!bulkDataId.isEmpty())
        url += QStringLiteral("/bulkdata/") + bulkDataId;
    return url;
}

QString DicomWebUrls::bulkDataUri(const QString& baseUrl, const QString& studyUid, const QString& seriesUid,
                                  const QString& instanceUid, const BulkDataPath& path)
{
    const QString instanceUrl = resourceUrl(baseUrl, studyUid, seriesUid, instanceUid);
    // Checked here because resourceUrl answers a missing series or instance with a shorter URL,
    // not an empty one.
    if (seriesUid.isEmpty() || instanceUid.isEmpty() || instanceUrl.isEmpty())
        return QString();
    return instanceUrl + QStringLiteral("/bulk/") + path.text();
}
