#include "app/TemporaryFolder.h"

#include "core/logging/LogStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryFolder {
namespace {

// Deeper than anything the server makes; a deeper tree is left as it is rather than recursed into.
constexpr int deepestLevel = 32;

struct Walk {
    dev_t device;
    QStringList kept;
    QStringList spared;
};

bool emptyFolder(int folder, const QString& path, Walk& walk, int level);

// Removes the entry `name` of the open folder at `path`, a folder with everything in it; false when
// something stays.
bool removeEntry(int folder, const QString& path, const char* name, Walk& walk, int level)
{
    struct stat status { };
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
    if (walk.spared.contains(entryPath))
        return false;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
    if (status.st_dev != walk.device || level >= deepestLevel)
        return false;
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0 || !emptyFolder(inner, entryPath, walk, level + 1))
        return false;
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// Removes everything inside the folder at `path` (its descriptor is taken over); false when
// something stays.
bool emptyFolder(int folder, const QString& path, Walk& walk, int level)
{
    DIR* entries = ::fdopendir(folder);
    if (entries == nullptr) {
        ::close(folder);
        return false;
    }
    bool emptied = true;
    while (const dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // A kept folder goes only when empty.
        if (level == 0 && walk.kept.contains(QFile::decodeName(name))) {
            ::unlinkat(folder, name, AT_REMOVEDIR);
            continue;
        }
        if (!removeEntry(folder, path, name, walk, level))
            emptied = false;
    }
    ::closedir(entries);
    return emptied;
}

// Each folder as named and as its links resolve, so that neither a link to it nor the folder is
// removed.
QStringList bothNames(const QStringList& folders)
{
    QStringList names;
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        names << QDir::cleanPath(info.absoluteFilePath());
        if (!info.canonicalFilePath().isEmpty())
            names << info.canonicalFilePath();
    }
    return names;
}

bool sharedWithOtherPrograms(const QString& canonical)
{
    return canonical == QDir::rootPath() || canonical == QFileInfo(QDir::tempPath()).canonicalFilePath();
}

}  // namespace

void purge(const QString& folder, const QStringList& kept, const QStringList& spared)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir())
        return;
    if (sharedWithOtherPrograms(canonical)) {
        logWarn() << "The temporary folder " << folder << " is shared with other programs: it is not emptied";
        return;
    }
    const int descriptor = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status { };
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0) {
        if (descriptor >= 0)
            ::close(descriptor);
        logWarn() << "Cannot open the temporary folder " << folder << " to empty it";
        return;
    }
    Walk walk{status.st_dev, kept, bothNames(spared)};
    if (!emptyFolder(descriptor, canonical, walk, 0))
        logWarn() << "The temporary folder " << folder << " keeps entries that could not be removed";
}

}
