#pragma once

#include "exchange/Context.h"
#include "exchange/FileReceiver.h"

#include <QJsonArray>
#include <QMutex>
#include <QStringList>

#include <vector>

class StoreDicomFileOperationManager;

namespace Http {
struct Request;
}

// A receiver session: files uploaded by another node (whole or in chunks) wait in the session's
// folder under the temporary folder until a commit imports them through the store pipeline. An
// idle session is dropped after the import session time-out; its end hands the folder to a
// background removal.
class ReceiverContext : public Context {
public:
    enum class CommitResult { Imported, Finished, NothingPending, SomeFailed };
    // What a listing shows.
    enum class Listing { Pending, Committed, Failed };

    static constexpr bool expiresWhenIdle = true;

    ~ReceiverContext() override;

    // The import session time-out setting, in milliseconds.
    qint64 timeout() const override;
    // The temporary folder, "/Receiver/" and the id.
    QString directory() const;

    // Writes the request's body into the session folder (made on first use); a completed file
    // joins the pending ones.
    FileReceiver::Result receive(const Http::Request& request);
    // A file that a commit could not import, by its name in the session, and why.
    struct Refused {
        QString fileName;
        QString reason;
    };
    struct Commit {
        CommitResult result;
        // The files this commit refused, in the order they were uploaded.
        std::vector<Refused> refused;
    };

    // Imports every pending file through `pipeline`, one after the other on this thread; pending is
    // empty afterwards.
    Commit commit(StoreDicomFileOperationManager& pipeline);
    // Pending file names, the committed studies (each with its series and objects) or the names
    // of the files that failed to import.
    QJsonArray list(Listing listing) const;

    bool isFinished() const;
    // Marks the session finished (it answers no more requests) and has its folder removed in the
    // background when empty.
    void finish();

private:
    mutable QMutex m_mutex;
    QStringList m_pending;
    QJsonArray m_failed;
    QJsonArray m_committed;
    bool m_finished = false;
};
