#pragma once

#include "exchange/Context.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>

class ArchiveThread;

// An archiver session: every stored object of a study or series packed into a zip (a folder per
// series) on a thread of the session's own, offered for download when finished. Its end stops
// the packing after the current file and deletes the zip.
class ArchiveContext : public Context {
public:
    enum State { Ready = 0, Processing = 1, Finished = 2, Canceled = 3, Failed = 4 };

    ArchiveContext();
    ~ArchiveContext() override;

    // Finds the objects (the study wins over the series) and starts packing them. False, with the
    // state failed and a cause, when neither UID is given, the objects can't be loaded, the folder
    // can't be made or the session was started before.
    bool start(const QString& studyUid, const QString& seriesUid);

    // {"state", "cause" (when set), "currentSeriesUid", "lastProcessedFilesUid", "filesProcessed"}.
    QJsonObject stateJson() const;
    State state() const;
    int filesCount() const;
    // The id, "_" and the study or series UID; the zip is this name and ".zip" in the folder.
    QString archiveFileName() const;
    QString archivePath() const;
    // The finished zip's size, -1 when there is none to hand out.
    qint64 resultSize() const;

    // Called by the packing thread.
    void fileAdded(const QString& seriesUid, const QString& sopInstanceUid);
    void fail(const QString& cause);
    void setState(State state);

private:
    bool refuse(const char* logText, const QString& cause);

    mutable QMutex m_mutex;
    State m_state = Ready;
    QString m_folder;
    QString m_requestedUid;
    int m_filesCount = 0;
    QString m_currentSeriesUid;
    QString m_lastProcessedFileUid;
    int m_filesProcessed = 0;
    QString m_cause;
    std::unique_ptr<ArchiveThread> m_thread;
};
