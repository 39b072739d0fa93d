#pragma once

#include <QRunnable>
#include <QString>
#include <QStringList>

class KnownFolders;

// Removes files whose index rows are already gone, off the request's thread, and then a folder
// with the parents it leaves empty (never a storage root, the temporary folder, the server's work
// folder or what lies above them). A file that resists is recorded for the garbage collector;
// nothing is reported back. The folders removed are forgotten in the known folders given, which
// must outlive the run; none is given for folders never made through them.
class DeleteFilesThread : public QRunnable {
public:
    DeleteFilesThread(QStringList files, QString folder, KnownFolders* known = nullptr);

    // Queues a deletion on the process-wide thread pool, which deletes it after it has run.
    static void start(QStringList files, QString folder = QString(), KnownFolders* known = nullptr);

    void run() override;

    // The folders a folder walk must stop at: the temporary folder, the server's work folder and
    // every storage root (only the first two when the storages can't be read).
    static QStringList walkRoots();

private:
    void removeFolder() const;

    QStringList m_files;
    QString m_folder;
    KnownFolders* m_known;
};
