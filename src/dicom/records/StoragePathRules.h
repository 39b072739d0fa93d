#pragma once

#include <QString>

// Rules that keep object files under their storage root although their paths are built from values
// a peer sends (Patient ID, UIDs, modality, study date).
namespace StoragePathRules {

// The value as one folder or file-name piece: the separators "/" and "\" in it become "[sl]" and
// "[bs]", so a value never adds folder levels.
QString valueSegment(const QString& value);

// The value as a folder of its own: valueSegment, and a value that is "." or ".." (the first
// character of a Patient ID that begins with a dot) has its dots written "[dt]".
QString folderSegment(const QString& value);

// True when no segment of the path (split at "/" and "\") is "." or "..".
bool hasNoDotSegment(const QString& path);

// True when every segment of the path fits a file name of the file system (255 bytes encoded):
// a longer Patient ID or UID would make a folder or file that cannot be created.
bool segmentsFitFileNames(const QString& path);

// True when the path, cleaned of "." and "..", lies strictly below the cleaned root.
bool liesUnder(const QString& root, const QString& path);

}
