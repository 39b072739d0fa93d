#pragma once

#include <QString>
#include <QtGlobal>

// Replaces the characters that file systems refuse in names (":", space, "<", ">", "?", "*", "|",
// '"') by fixed texts; slashes and backslashes pass, so they still separate folders. Applying it
// twice changes nothing.
QString sanitizeFileName(const QString& text);

// MiB free to this process on the volume holding the path; 0 when the query fails.
quint32 freeDiskSpace(const QString& path);

// True when the file is gone afterwards (removed, or it did not exist).
bool removeFileLogged(const QString& path);
