#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// A zip file being written: entries added one at a time, each streamed from a file in 1 MiB
// pieces with deflate at the fastest level. ZIP64 records are written where sizes or offsets need
// them, so archives and entries may pass 4 GiB. Closing (or destroying) finishes the archive.
class ZipArchive {
public:
    enum class AddResult { Added, SourceNotOpened, EntryNotOpened, SourceNotRead, EntryNotWritten, EntryNotClosed };
    // How entry names are encoded: the local 8-bit encoding, or UTF-8 with the flag that says so.
    enum class NameEncoding { Local, Utf8 };

    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // A new archive at the path, replacing a file there; null when it can't be created.
    static std::unique_ptr<ZipArchive> create(const QString& path);

    // Copies the file at `path` into a new entry named `entryName`. `error` gets the source file's
    // error text when it fails.
    AddResult addFile(const QString& path, const QString& entryName, NameEncoding encoding, QString& error);
    // Writes the central directory; false when that fails. Nothing can be added afterwards.
    bool close();

private:
    explicit ZipArchive(void* zip) : m_zip(zip) { }

    void* m_zip;
};
