#pragma once

#include "exchange/Context.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>

#include <atomic>
#include <memory>

class UploadThread;

// A sender session: the stored objects of one study or series uploaded to another node over HTTP
// on a thread of the session's own, while clients poll its progress. Ending the session (its last
// reference going) cancels the upload and waits for its thread, which gives up within a few
// milliseconds even when the destination hangs. A session never started is dropped after the
// import session time-out of idleness; a started one stays until it is deleted.
class UploadContext : public Context {
public:
    static constexpr bool expiresWhenIdle = true;

    enum State { Ready = 0, Uploading = 1, Finished = 2, Canceled = 3, Failed = 4 };
    // Raw: a series description, then the first frame's pixels of each object; Dicom: whole files.
    enum class Mode { Raw, Dicom };

    UploadContext();
    ~UploadContext() override;

    // Why a start failed: the body is not a usable request, the study or series holds no stored
    // object, the session has been started before, or the index could not be read.
    enum class StartResult { Started, BadRequest, NotFound, AlreadyStarted, Failed };

    // The import session time-out setting in milliseconds while the session is ready, -1 once it
    // has started.
    qint64 timeout() const override;

    // Reads the request body (the destination, the study or series), finds the objects and starts
    // the upload. Otherwise the reason (ending in a newline) goes to `error`, and the session is
    // ready again.
    StartResult start(const QByteArray& body, Mode mode, QString& error, int& objectsCount);

    // {"state", "objectUids", "objectsProcessed"}: the acknowledged objects as the last UID, or as
    // an array of {"frame", "uid"} when `lastImage` is not empty.
    QJsonObject stateJson(const QString& lastImage) const;
    State state() const;
    void setState(State state);
    void addProcessed(const QString& sopInstanceUid);
    // Raised when the session ends; the upload's waits give up once they see it.
    const std::atomic_bool& cancelFlag() const { return m_cancel; }

private:
    bool begin(QString& error);

    mutable QMutex m_mutex;
    State m_state = Ready;
    QStringList m_processed;
    std::atomic_bool m_cancel{false};
    std::unique_ptr<UploadThread> m_thread;
};
