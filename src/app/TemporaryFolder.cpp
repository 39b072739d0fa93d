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
};

bool emptyFolder(int folder, Walk& walk, int level);

// Removes the entry of the open folder, a folder with everything in it; false when something stays.
bool removeEntry(int folder, const char* name, Walk& walk, int level)
{
    struct stat status { };
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
    if (status.st_dev != walk.device || level >= deepestLevel)
        return false;
    const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0 || !emptyFolder(inner, walk, level + 1))
        return false;
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// Removes everything inside the folder (its descriptor is taken over); false when something stays.
bool emptyFolder(int folder, Walk& walk, int level)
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
        if (!removeEntry(folder, name, walk, level))
            emptied = false;
    }
    ::closedir(entries);
    return emptied;
}

bool sharedWithOtherPrograms(const QString& canonical)
{
    return canonical == QDir::rootPath() || canonical == QFileInfo(QDir::tempPath()).canonicalFilePath();
}

}  // namespace

void purge(const QString& folder, const QStringList& kept)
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
    Walk walk{status.st_dev, kept};
    if (!emptyFolder(descriptor, walk, 0))
        logWarn() << "The temporary folder " << folder << " keeps entries that could not be removed";
}

}
