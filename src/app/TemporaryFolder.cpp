#include "app/TemporaryFolder.h"

#include "core/logging/LogStream.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace TemporaryFolder {
namespace {

bool removeEntry(const QFileInfo& entry)
{
    if (entry.isDir() && !entry.isSymLink())
        return QDir(entry.absolutePath()).rmdir(entry.fileName());
    return QFile::remove(entry.absoluteFilePath());
}

}  // namespace

void purge(const QString& folder)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo entry = entries.fileInfo();
        if (!removeEntry(entry))
            logDebug() << "TemporaryFolder: kept " << entry.absoluteFilePath();
    }
}

}
