#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <memory>

class DcmFileFormat;

// A DICOM file (preamble, meta information, data set) written by DCMTK in a transfer syntax a piece
// at a time into memory, as its reader wants it: the long values it leaves in their files, or
// makes while they are written (StreamedPixelData), are read only then, so that what is held is a
// piece, whatever the file's size. Deflated where the syntax is.
class FileFormatPieces {
public:
    // In the syntax named by the UID; `keep` lives as long as this (what the file reads from).
    FileFormatPieces(std::shared_ptr<DcmFileFormat> file, const QString& syntaxUid, std::shared_ptr<void> keep = {});
    ~FileFormatPieces();
    FileFormatPieces(const FileFormatPieces&) = delete;
    FileFormatPieces& operator=(const FileFormatPieces&) = delete;

    // Appends about `budget` further bytes of the file to `piece`; true once the file is complete,
    // or once it failed (failed()).
    bool next(QByteArray& piece, qint64 budget);
    bool failed() const { return m_failed; }

    // The bytes the file takes written in the syntax; -1 where the syntax deflates it. Measured
    // without its Pixel Data's value, which is neither read nor made.
    static qint64 length(DcmFileFormat& file, const QString& syntaxUid);

private:
    struct Writing;

    std::unique_ptr<Writing> m_writing;
    bool m_written = false;
    bool m_done = false;
    bool m_failed = false;
};
