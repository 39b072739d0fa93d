#pragma once

#include <QString>

class KnownFolders;

// Notes of the files the store pipeline is moving into a storage, one small file each in the
// folder "in-flight" of the server's work folder, named after the received file and the SOP Instance
// UID and holding the stored path and that UID. A note is written before the move and removed
// once the index names the file (or the move was taken back), so a process killed in between
// leaves the note behind. The next start-up follows
// the notes alone to the files that may lack their row, instead of comparing the whole storage
// with the index.
class InFlightFiles {
public:
    static constexpr const char* folderName = "in-flight";

    // Writes the note for the file received at receivedPath, about to be moved to storedPath; gives
    // the note's path, empty when it cannot be written (the move goes on without one). The notes'
    // folder is made through `folders`.
    static QString note(KnownFolders& folders, const QString& receivedPath, const QString& storedPath,
                        const QString& sopInstanceUid);
    // Removes the note; an empty path or a note already gone is fine.
    static void clear(const QString& notePath);
    // Whose notes a folder holds: the server's work folder's own, or those an earlier version wrote
    // into the temporary folder itself, where a file that is no note is never removed.
    enum class Writer { WorkFolder, EarlierVersion };

    // For each note left in the "in-flight" folder of `notesParent`: a file the index does not name at
    // its path is removed, and a replaced file set aside next to it is put back or removed as the
    // index requires. A note whose object cannot be looked up (no database) stays for the next start.
    static void recover(const QString& notesParent, Writer writer = Writer::WorkFolder);

private:
    static QString folderOf(const QString& folder);
    // Removes the file the index does not name at its path; otherwise puts back or removes what
    // an interrupted replacement set aside.
    static void settle(const QString& storedPath, bool indexedAtPath);
};
