#pragma once

#include "dicom/DicomObject.h"
#include "dicom/RecordList.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>

// What the two image senders of the retrieve services share: the objects of a request, taken
// from the index, sent one by one by the subclass, and the sub-operation counts of the responses.
// A handler serves one retrieval on one thread.
class IGetMoveHandler {
public:
    enum class SendResult {
        // One image went out; a pending response follows.
        Sent,
        // This image failed and was counted; go on with the next.
        Failed,
        // Nothing is left to send.
        Finished,
    };

    struct Counts {
        int remaining = 0;
        int completed = 0;
        int failed = 0;
        int warning = 0;
    };

    // One response of a retrieval: its status, whether it carries the counts, and the SOP
    // Instance UIDs that failed (final responses only).
    struct Response {
        std::uint16_t status = 0;
        bool withCounts = false;
        Counts counts;
        QStringList failedSopInstanceUids;
    };

    virtual ~IGetMoveHandler() = default;

    // Collects the objects of one study (level 1), series (2) or object (3) by row id.
    virtual bool prepareForId(int level, int id) = 0;
    // Collects the objects of a Query/Retrieve level and its UIDs (Patient IDs at the patient level).
    virtual bool prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier) = 0;
    virtual SendResult sendNext() = 0;

    // The response of one callback of the DIMSE provider: the first prepares from the identifier,
    // each sends images until one goes out (pending) or none is left (final).
    Response respond(bool cancelled, int responseCount, DcmDataset* identifier);

    const Counts& counts() const { return m_counts; }
    const QStringList& failedSopInstanceUids() const { return m_failedSopInstanceUids; }

    // The UIDs a request names for its level (Patient IDs at the patient level), without empty
    // values; empty when the level is unknown.
    static QStringList requestedUids(int level, DcmDataset* identifier);

protected:
    bool findImagesForRequest(int level, const QStringList& uids);
    bool findImagesById(int level, int id);

    // The next image to send; null when none is left.
    const DicomObject* nextImage();
    int imageCount() const { return static_cast<int>(m_images.size()); }
    // The position of the image nextImage returned last, from 1.
    int position() const { return m_current + 1; }

    // The stored file of an object, read with its large elements left in the file until they are
    // sent, and the SOP class and instance it names.
    struct LoadedImage {
        DcmFileFormat file;
        std::string sopClassUid;
        std::string sopInstanceUid;
    };
    // False, with a warning under the prefix, when the file cannot be read or names no SOP class
    // or instance.
    static bool loadImage(const DicomObject& object, LoadedImage& image, const char* logPrefix);

    // Counts a sub-operation by the status of its C-STORE response: success completes it, a
    // warning (0xB0xx) warns, anything else fails it.
    SendResult countStoreStatus(const DicomObject& object, std::uint16_t status);

    void countCompleted();
    void countWarning();
    void countFailed(const DicomObject& object);
    // Counts the image taken last and every one after it as failed.
    void failTheRest();

private:
    bool takeImages(bool found);
    Response finalResponse() const;

    RecordList<DicomObject> m_images;
    Counts m_counts;
    QStringList m_failedSopInstanceUids;
    int m_current = -1;
};
