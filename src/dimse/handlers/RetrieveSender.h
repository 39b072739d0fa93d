#pragma once

#include "dicom/io/InflationGrant.h"
#include "db/DbResult.h"
#include "dicom/records/DicomObject.h"
#include "dicom/records/RecordList.h"
#include "dimse/RegionalArchive.h"
#include "dimse/handlers/DecodedImageFile.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// What the two image senders of the retrieve services share: the objects of a request, taken
// from the index, sent one by one by the subclass, and the sub-operation counts of the responses.
// With the regional archive and its extended search on, the objects of the request that only the
// regional archive holds are fetched from it first (a C-MOVE to this server, whose store pipeline
// hands them to the relay registry instead of archiving them) and sent after the local ones from
// their temporary files, which go when the handler ends. A handler serves one retrieval on one
// thread.
class RetrieveSender {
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

    // One response of a retrieval: its status, whether it carries the counts, the SOP Instance
    // UIDs that failed (final responses only), and the Error Comment of a refusal.
    struct Response {
        std::uint16_t status = 0;
        bool withCounts = false;
        Counts counts;
        QStringList failedSopInstanceUids;
        QString errorComment;
    };

    virtual ~RetrieveSender();

    // The client through which requests reach the regional archive; without one, only the index
    // is searched.
    void relayFrom(const RegionalArchive& regional) { m_regional = regional; }

    // Collects the objects of one study (level 1), series (2) or object (3) by row id.
    virtual bool prepareForId(int level, int id) = 0;
    // Collects the objects of a Query/Retrieve level and its UIDs (Patient IDs at the patient level).
    virtual bool prepareForRequest(int level, const QStringList& uids, DcmDataset* identifier) = 0;
    virtual SendResult sendNext() = 0;
    // Whether the requester cancelled the retrieval in a way the DIMSE provider does not see (a
    // C-CANCEL read while a sub-operation's response was awaited on the same association).
    virtual bool cancelRequested() const { return false; }

    // Prepares from the request's identifier, which it needs no longer after. An identifier whose
    // Patient ID or instance UIDs hold a NUL character before their padding is refused as a find
    // refuses it, with nothing sent: read cut at the NUL, it would name the objects of another
    // value (a whole study or patient).
    void form(DcmDataset* identifier);
    // The response of one callback of the DIMSE provider, once formed: the first is the refusal of
    // the identifier, if any; each sends images until one goes out (pending) or none is left
    // (final). A cancel, the provider's or one the sender read, ends it with the counts of what
    // went and what is left.
    Response respond(bool cancelled, int responseCount);

    const Counts& counts() const { return m_counts; }
    const QStringList& failedSopInstanceUids() const { return m_failedSopInstanceUids; }

    // The UIDs a request names for its level (Patient IDs at the patient level), without empty
    // values; empty when the level is unknown.
    static QStringList requestedUids(int level, DcmDataset* identifier);

protected:
    bool findImagesForRequest(int level, const QStringList& uids, DcmDataset* identifier);
    bool findImagesById(int level, int id);

    // The next image to send; null when none is left.
    const DicomObject* nextImage();
    // Local and relayed images together.
    int imageCount() const { return static_cast<int>(m_images.size() + m_regionalImages.size()); }
    // The position of the image nextImage returned last, from 1.
    int position() const { return m_current + 1; }

    // A data set whose Pixel Data is made while it is sent has the connection of `association`
    // ended if a frame fails then, before the data set's end reaches the peer (which drops what
    // came): the object is never taken whole when it was cut.
    static void endOnFailedFrame(DcmDataset& dataset, T_ASC_Association* association);

    // The stored file of an object, read with its large elements left in the file until they are
    // sent, and the SOP class and instance it names.
    struct LoadedImage {
        // What a file stored deflated, read whole, holds of the process's pixel memory
        // (InflationGrant); outlives the file read.
        InflationGrant::Hold inflation;
        // The object converted into a temporary file when it is sent so; outlives the file read from it.
        DecodedImageFile decoded;
        DcmFileFormat file;
        // The object converted a frame at a time while it is sent, when it is sent so; reads `file`.
        std::shared_ptr<DcmFileFormat> streamed;
        std::string sopClassUid;
        std::string sopInstanceUid;

        // The data set to send: the streamed one, or the one read (converted when it was).
        DcmDataset& dataset() { return streamed ? *streamed->getDataset() : *file.getDataset(); }
    };
    // The file of the image nextImage returned last (the stored one, or the temporary file a relayed
    // object arrived in). False, with a warning under the prefix, when the file cannot be read or
    // names no SOP class or instance.
    bool loadImage(const DicomObject& object, LoadedImage& image, const char* logPrefix) const;
    // The same for the object's file at the path; touches nothing of the handler, so it may run on
    // another thread while the handler sends.
    static bool loadImageFile(const DicomObject& object, const QString& path, LoadedImage& image,
                              const char* logPrefix);

    // The image nextImage will return, with the path of its file; a null object when none is left.
    struct UpcomingImage {
        const DicomObject* object = nullptr;
        QString path;
    };
    UpcomingImage upcomingImage() const;
    QString currentFilePath(const DicomObject& object) const { return filePathAt(m_current, object); }

    // Counts a sub-operation by the status of its C-STORE response: success completes it, a
    // warning (0xB0xx) warns, anything else fails it.
    SendResult countStoreStatus(const DicomObject& object, std::uint16_t status);

    void countCompleted();
    void countWarning();
    void countFailed(const DicomObject& object);
    // Counts the image taken last and every one after it as failed.
    void failTheRest();

private:
    // The refusal of the identifier form() read, if any.
    std::optional<Response> m_refusal;
    // Appends the selected local images; false (after an ERROR line) when the selection failed.
    bool addLocalImages(DbResult<RecordList<DicomObject>> selected);
    bool takeImages(bool found);
    // The objects of the request's study and/or series that only the regional archive holds (at
    // the IMAGE level, only the requested ones).
    void searchRegionalImages(int level, const QStringList& uids, DcmDataset& identifier);
    // Moves them here, one C-MOVE per series, after entering them in the relay registry.
    void retrieveRegionalImages();
    // The stored file of a local image, the temporary file of a relayed one.
    QString filePathAt(int position, const DicomObject& object) const;
    // Position in the local images, then the relayed ones.
    const DicomObject* imageAt(int position) const;
    Response finalResponse() const;
    Response cancelResponse() const;

    RecordList<DicomObject> m_images;
    // Entered in the relay registry, released when the handler ends.
    RecordList<DicomObject> m_regionalImages;
    RegionalArchive m_regional;
    Counts m_counts;
    QStringList m_failedSopInstanceUids;
    int m_current = -1;
};
