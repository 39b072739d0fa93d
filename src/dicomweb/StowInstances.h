#pragma once

#include "dicom/web/StowResponse.h"
#include "http/MultipartPart.h"

#include <QString>

#include <memory>

class StoreDicomFileOperationManager;
class Study;

// The instances of one DICOMweb store request, each part handed to the store pipeline given
// as a received file, so that a part is filed, indexed and announced by the rules of C-STORE, and
// the answer that lists what was kept and what was refused. JPEG pictures become Secondary Capture
// objects of one new series per request.
class StowInstances {
public:
    struct Request {
        // Scheme and authority of the Retrieve URLs.
        QString baseUrl;
        // The study of the request path, which every instance must belong to; empty for none.
        QString studyInstanceUid;
        // Who sent the request, named in the log.
        QString client;
    };

    // `pipeline` must outlive the instances.
    StowInstances(StoreDicomFileOperationManager& pipeline, const Request& request);
    ~StowInstances();
    StowInstances(const StowInstances&) = delete;
    StowInstances& operator=(const StowInstances&) = delete;

    // Whether parts of the media type (without parameters, lower case) are stored.
    static bool accepts(const QString& mediaType);

    // Stores one part, or adds why not to the answer.
    void store(const Http::MultipartPart& part);

    const StowResponse& response() const { return m_response; }

private:
    // The bytes of a DICOM part or of a picture converted, in a new file of the temporary folder;
    // empty after a refusal, which is then already in the answer.
    QString receivedFile(const QString& mediaType, const Http::MultipartPart& part);
    QString convertedPicture(const QByteArray& jpeg);
    // The study that pictures are filed under; null when the index can't be read.
    const Study* pictureStudy();
    void refuse(quint16 failureReason);

    StoreDicomFileOperationManager& m_pipeline;
    Request m_request;
    StowResponse m_response;
    std::unique_ptr<Study> m_pictureStudy;
    QString m_pictureSeriesUid;
    int m_pictures = 0;
};
