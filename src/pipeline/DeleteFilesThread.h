#pragma once

#include <QRunnable>
#include <QString>
#include <QStringList>

// Removes files whose index rows are already gone, off the request's thread, and then a folder
// with the parents it leaves empty (never a storage root, the temporary folder or what lies above
// them). A file that resists is recorded for the garbage collector; nothing is reported back.
class DeleteFilesThread : public QRunnable {
public:
    DeleteFilesThread(QStringList files, QString folder);

    // Queues a deletion on the process-wide thread pool, which deletes it after it has run.
    static void start(QStringList files, QString folder = QString());

    void run() override;

private:
    void removeFolder() const;

    QStringList m_files;
    QString m_folder;
};
