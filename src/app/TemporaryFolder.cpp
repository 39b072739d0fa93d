#include "app/TemporaryFolder.h"

#include "core/logging/LogStream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TemporaryFolder {
namespace {

// Deeper than anything the server makes; a deeper tree is left as it is rather than recursed into.
constexpr int deepestLevel = 32;
constexpr int folderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
const QByteArray markText = QByteArrayLiteral(
    "This folder holds the Marvessa DICOM server's temporary files; the server empties it at every start and stop.\n");

// Where the walk may go: the work folder's device and mount, told by its mount id or, without one,
// by the mount points of the mount table.
struct Walk {
    dev_t device;
    std::optional<quint64> mountId;
    QSet<QString> mountPoints;
    QStringList kept;
};

std::optional<quint64> mountIdOf(int folder, const char* name, int flags)
{
    struct statx status { };
    if (::statx(folder, name, flags | AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &status) != 0
        || (status.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return quint64(status.stx_mnt_id);
}

// A mount point of /proc/self/mountinfo as a path: the fifth field, with its octal escapes (a blank
// is written \040) undone.
QString mountPointOf(const QByteArray& line)
{
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() < 5)
        return QString();
    const QByteArray& escaped = fields[4];
    QByteArray point;
    for (int i = 0; i < escaped.size(); ++i) {
        bool octal = false;
        const int code = escaped[i] == '\\' && i + 3 < escaped.size() ? escaped.mid(i + 1, 3).toInt(&octal, 8) : 0;
        if (octal) {
            point += char(code);
            i += 3;
            continue;
        }
        point += escaped[i];
    }
    return QFile::decodeName(point);
}

// Every mount point of the process; none when the table can't be read.
std::optional<QSet<QString>> mountPoints()
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    if (!table.open(QIODevice::ReadOnly))
        return std::nullopt;
    QSet<QString> points;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QString point = mountPointOf(line);
        if (!point.isEmpty())
            points.insert(point);
    }
    return points;
}

std::optional<Walk> walkOf(int folder, const QStringList& kept, MountSource source)
{
    struct stat status { };
    if (::fstat(folder, &status) != 0)
        return std::nullopt;
    Walk walk{status.st_dev, std::nullopt, {}, kept};
    if (source == MountSource::MountId)
        walk.mountId = mountIdOf(folder, "", AT_EMPTY_PATH);
    if (walk.mountId)
        return walk;
    std::optional<QSet<QString>> points = mountPoints();
    if (!points)
        return std::nullopt;
    walk.mountPoints = std::move(*points);
    return walk;
}

// A folder entry on another file system or mount than the work folder; one whose mount can't be
// read counts as elsewhere.
bool liesElsewhere(int folder, const char* name, const QString& entryPath, const struct stat& status, const Walk& walk)
{
    if (status.st_dev != walk.device)
        return true;
    if (walk.mountId)
        return mountIdOf(folder, name, 0) != walk.mountId;
    return walk.mountPoints.contains(entryPath);
}

bool emptyFolder(int folder, const QString& path, const Walk& walk, int level);

// Removes the entry `name` of the open folder at `path`, a folder with everything in it; false when
// something stays.
bool removeEntry(int folder, const QString& path, const char* name, const Walk& walk, int level)
{
    struct stat status { };
    if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(status.st_mode))
        return ::unlinkat(folder, name, 0) == 0 || errno == ENOENT;
    const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(name);
    if (level >= deepestLevel || liesElsewhere(folder, name, entryPath, status, walk))
        return false;
    const int inner = ::openat(folder, name, folderOpenFlags);
    if (inner < 0 || !emptyFolder(inner, entryPath, walk, level + 1))
        return false;
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// Removes everything inside the folder at `path` (its descriptor is taken over) but the mark and,
// at the top, the kept entries; false when something stays.
bool emptyFolder(int folder, const QString& path, const Walk& walk, int level)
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
        if (level == 0 && std::strcmp(name, markName) == 0)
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

bool isMarked(int folder)
{
    struct stat status { };
    return ::fstatat(folder, markName, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode);
}

bool holdsNothing(int folder)
{
    DIR* entries = ::fdopendir(::dup(folder));
    if (entries == nullptr)
        return false;
    bool nothing = true;
    while (const dirent* entry = ::readdir(entries)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            nothing = false;
    }
    ::closedir(entries);
    return nothing;
}

bool writeMark(int folder)
{
    const int mark = ::openat(folder, markName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (mark < 0)
        return false;
    const bool written = ::write(mark, markText.constData(), size_t(markText.size())) == markText.size();
    return ::close(mark) == 0 && written;
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

}  // namespace

bool claim(const QString& workFolder)
{
    const QByteArray path = encoded(workFolder);
    if (!QDir().mkpath(QFileInfo(workFolder).path()) || (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)) {
        logWarn() << "Cannot make the work folder " << workFolder << ": " << std::strerror(errno);
        return false;
    }
    const int folder = ::open(path.constData(), folderOpenFlags);
    if (folder < 0) {
        logWarn() << "The work folder " << workFolder << " is a link or no folder (" << std::strerror(errno)
                  << "): it is never emptied";
        return false;
    }
    const bool claimed = isMarked(folder) || (holdsNothing(folder) && writeMark(folder));
    const int markError = errno;
    ::close(folder);
    if (!claimed)
        logWarn() << "The folder " << workFolder << " holds files but not the mark " << markName
                  << " of the server's work folder, or can't be marked (" << std::strerror(markError)
                  << "): it is never emptied";
    return claimed;
}

void empty(const QString& workFolder, const QStringList& kept, MountSource source)
{
    const int folder = ::open(encoded(workFolder).constData(), folderOpenFlags);
    if (folder < 0) {
        if (errno != ENOENT)
            logWarn() << "Cannot open the work folder " << workFolder << " to empty it: " << std::strerror(errno);
        return;
    }
    if (!isMarked(folder)) {
        ::close(folder);
        logWarn() << "The folder " << workFolder << " lacks the mark " << markName
                  << " of the server's work folder: it is not emptied";
        return;
    }
    const std::optional<Walk> walk = walkOf(folder, kept, source);
    const QString path = QFileInfo(workFolder).canonicalFilePath();
    if (!walk || path.isEmpty()) {
        ::close(folder);
        logWarn() << "The mounts inside the work folder " << workFolder << " can't be told: it is not emptied";
        return;
    }
    // The walk takes the descriptor over.
    if (!emptyFolder(folder, path, *walk, 0))
        logWarn() << "The work folder " << workFolder
                  << " keeps entries that could not be removed (a mount, a tree too deep, or no permission)";
}

}
