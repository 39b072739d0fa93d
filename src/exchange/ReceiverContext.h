#pragma once

#include "exchange/Context.h"
#include "exchange/FileReceiver.h"
#include "exchange/SessionFileCharges.h"

#include <QJsonArray>
#include <QMutex>
#include <QStringList>

#include <optional>
#include <vector>

class StoreDicomFileOperationManager;

namespace Http {
struct Request;
}

// A receiver session: files uploaded by another node (whole or in chunks) wait in the session's
// folder under the temporary folder until a commit imports them through the store pipeline. An
// idle session is dropped after the import session time-out; its end hands the folder to a
// background removal. What its files hold is charged to the addresses that uploaded them
// (SessionFileCharges) until a commit takes them or the session ends.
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

    // Writes the request's body into the session folder (made on first use), charged to the
    // request's address; a completed file joins the pending ones.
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
    // Marks the session finished (it answers no more requests), gives back what its files were
    // charged and has its folder removed in the background when empty.
    void finish();

private:
    // Made on first use, gone once the session finished.
    SessionFileCharges& charges();

    mutable QMutex m_mutex;
    QStringList m_pending;
    QJsonArray m_failed;
    QJsonArray m_committed;
    bool m_finished = false;
    std::optional<SessionFileCharges> m_charges;
};
