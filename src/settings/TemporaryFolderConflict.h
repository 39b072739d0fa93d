#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// A temporary folder must stand apart from what the server keeps: one that is, holds or lies inside
// a storage or the log folder would share the server's work folder with stored objects or logs.
class TemporaryFolderConflict {
public:
    // The first conflict of the folder with the storages and the log folder in words ("holds the
    // storage /srv/pacs"), empty when there is none; none at all when the storages can't be read.
    static std::optional<QString> of(const QString& temporaryFolder);
    // The same with the log folder given, as a settings change would leave it.
    static std::optional<QString> of(const QString& temporaryFolder, const QString& logFolder);
    // Why a temporary folder set anew is refused, the conflict given, in words for the client.
    static QString refusal(const QString& temporaryFolder, const QString& conflict);
    // The same among the storages and the log folder given.
    static QString among(const QString& temporaryFolder, const QStringList& storages, const QString& logFolder);
};
