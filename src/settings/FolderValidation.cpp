/*
 * Decides whether a folder named in the settings can be used and whether one path lies within
 * another. validateFolderPath() tests the path against system and reserved names first, then
 * checks the folder itself or, if it is missing, its nearest existing ancestor.
 * isPathInsideFolder() compares two results of resolvedPath(), which also copes with paths whose
 * last parts do not exist yet. The answers describe the disk at the moment of the call.
 */
#include "settings/FolderValidation.h"

#include "core/logging/LogStream.h"

#include <QDir>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Folders that must never be named as such: the Windows ones from the environment (absent
// elsewhere, so they match nothing) and the top-level system folders of Unix-like systems.
const QStringList& systemFolders()
{
    // Built once, on the first call, so later changes to the environment have no effect. Entries
    // are lower case with native separators, the form into which isReservedOrSystemPath() brings a
    // path before comparing.
    static const QStringList folders = [] {
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString windows = environment.value(QStringLiteral("WINDIR"));
        const auto lowered
            = [](const QString& path) { return path.isEmpty() ? QString() : QDir::toNativeSeparators(path).toLower(); };
        // When WINDIR is not set the entry must be empty; otherwise a bare "\system32" would enter
        // the list.
        const auto below
            = [&](const char* sub) { return windows.isEmpty() ? QString() : lowered(windows + QLatin1String(sub)); };
        QStringList result = {lowered(windows),
                              lowered(environment.value(QStringLiteral("PROGRAMFILES"))),
                              lowered(environment.value(QStringLiteral("PROGRAMFILES(X86)"))),
                              below("\\system32"),
                              below("\\syswow64"),
                              below("\\drivers")};
#ifndef Q_OS_WIN
        for (const char* folder : {"/bin", "/boot", "/dev", "/etc", "/lib", "/lib32", "/lib64", "/proc", "/run",
                                   "/sbin", "/sys", "/usr", "/usr/bin", "/usr/lib", "/usr/sbin", "/var", "/var/lib"})
            result << QString::fromLatin1(folder);
#endif
        return result;
    }();
    return folders;
}

const QRegularExpression& reservedName()
{
    // The whole name has to match, with or without an extension: "com1" and "com1.txt" are
    // reserved, "com10" and "console" are not.
    static const QRegularExpression expression(QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
                                               QRegularExpression::CaseInsensitiveOption);
    return expression;
}

// Returns false so that a failed check can end in a single return statement. The details go only
// to the log, not into the caller's message.
bool folderValidationRefuse(QString& message, const QString& reason, const QString& details = QString())
{
    message = reason;
    logError() << reason << details;
    return false;
}

// The nearest existing folder at or above the path (a file-system root at the latest).
QString nearestExistingAncestor(QString path)
{
    while (!QFileInfo::exists(path)) {
        // The parent of a root is the root itself, so the comparison below ends the loop even when
        // the root does not exist, such as an absent drive.
        const QString parent = QFileInfo(path).absolutePath();
        if (parent == path)
            break;
        path = parent;
    }
    return path;
}

}  // namespace

bool isReservedOrSystemPath(const QString& path)
{
    // Cleaning makes "/etc/" and "/usr/../etc" both equal to the entry "/etc".
    const QString cleaned = QDir::cleanPath(path);
    if (QDir(cleaned).isRoot())
        return true;
    const QString lowered = QDir::toNativeSeparators(cleaned).toLower();
    for (const QString& folder : systemFolders()) {
        if (!folder.isEmpty() && folder == lowered)
            return true;
    }
    // Only the last component is tested, so "/data/aux.log" counts as reserved.
    return reservedName().match(QFileInfo(lowered).fileName()).hasMatch();
}

bool validateFolderPath(const QString& path, QString& message)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return folderValidationRefuse(message, QStringLiteral("Path cannot be empty."));
    const QFileInfo info(trimmed);
    // canonicalFilePath() is empty for a path that does not exist, hence the choice. For an
    // existing path it follows links, so a link to /etc is refused just like /etc.
    const QString absolute = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const QString native = QDir::toNativeSeparators(absolute);
    if (isReservedOrSystemPath(native))
        return folderValidationRefuse(message, QStringLiteral("Access to system folders is denied."),
                                      QStringLiteral("Path:") + native);
    const QFileInfo target(absolute);
    if (!target.exists()) {
        // For /srv/a/b where only /srv exists, the write permission of /srv decides.
        const QString ancestor = nearestExistingAncestor(absolute);
        if (QFileInfo(ancestor).isWritable())
            return true;
        return folderValidationRefuse(message,
                                      QStringLiteral("Cannot create folder: permission denied in parent directory."),
                                      QStringLiteral("Target path:") + native + QStringLiteral("Parent checked:")
                                          + QDir::toNativeSeparators(QFileInfo(ancestor).absolutePath()));
    }
    if (!target.isDir())
        return folderValidationRefuse(message, QStringLiteral("The specified path is not a directory."),
                                      QStringLiteral("Path:") + native);
    if (!target.isWritable())
        return folderValidationRefuse(message, QStringLiteral("No write permissions for this folder."),
                                      QStringLiteral("Path:") + native);
    return true;
}

QString resolvedPath(const QString& path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QStringList tail;
    // A dangling link is not "missing": whatever is written there lands where it points.
    while (!QFileInfo::exists(existing) && !QFileInfo(existing).isSymLink()) {
        const QFileInfo info(existing);
        if (info.absolutePath() == existing)
            break;
        // With only /srv/certs present, /srv/certs/new/a.crt ends with existing = /srv/certs and
        // tail = {new, a.crt}; prepending keeps the parts in path order.
        tail.prepend(info.fileName());
        existing = info.absolutePath();
    }
    // This is empty for a dangling link or an absent root, and isPathInsideFolder() then answers
    // false.
    const QString canonical = QFileInfo(existing).canonicalFilePath();
    if (canonical.isEmpty())
        return QString();
    return QDir::cleanPath(tail.isEmpty() ? canonical : canonical + QLatin1Char('/') + tail.join(QLatin1Char('/')));
}

bool isPathInsideFolder(const QString& path, const QString& folder)
{
    const QString target = resolvedPath(path);
    const QString root = resolvedPath(folder);
    if (target.isEmpty() || root.isEmpty())
        return false;
    // The added slash keeps /srv/certs2 from counting as inside /srv/certs. A root already ends
    // with a slash and must not get a second one.
    return target == root || target.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
}
