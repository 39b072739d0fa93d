#pragma once

#include <QByteArray>
#include <QSharedPointer>
#include <QString>

#include <memory>
#include <optional>

class DcmFileFormat;
class DcmElement;
class QFile;

// A long value of a stored object: where its bytes lie in the file, so they can be sent straight
// from there, or the bytes themselves when they were read into memory (short values, files whose
// data set is compressed).
struct StoredValue {
    qint64 fileOffset = -1;
    qint64 length = 0;
    QByteArray bytes;

    bool inFile() const { return fileOffset >= 0; }
};

// One stored DICOM file read for the administration endpoints: meta header and data set, with
// values longer than 4096 bytes left in the file until they are asked for.
class StoredDicomFile {
public:
    explicit StoredDicomFile(const QString& path);
    ~StoredDicomFile();
    StoredDicomFile(const StoredDicomFile&) = delete;
    StoredDicomFile& operator=(const StoredDicomFile&) = delete;

    // False with the file's error text.
    bool open(QString& error);
    // After open; false with the toolkit's error text.
    bool read(QString& error);

    // The whole file as the toolkit's own XML document (root "file-format", element names, no
    // binary values, no XML declaration); nothing, with the toolkit's error text, when it fails.
    std::optional<QByteArray> xmlListing(QString& error) const;
    // The Specific Character Set of the data set's top level as one text, values joined by a
    // backslash; empty without the attribute.
    QString specificCharacterSet() const;

    // Encapsulated Document (0042,0011). Nothing when it can't be had; `failure` then tells why.
    std::optional<StoredValue> encapsulatedDocument(QString& failure) const;
    // The first fragment of the encapsulated Pixel Data (a video). Nothing when it can't be had or
    // is empty; `failure` then tells why.
    std::optional<StoredValue> firstPixelFragment(QString& failure) const;

private:
    std::optional<StoredValue> valueOf(DcmElement& element, QString& failure, const char* loadFailure) const;

    QString m_path;
    QSharedPointer<QFile> m_file;
    std::unique_ptr<DcmFileFormat> m_format;
};
