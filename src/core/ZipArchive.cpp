#include "core/ZipArchive.h"

#include <QDateTime>
#include <QFile>

#include <minizip/zip.h>

namespace {

// Pieces in which a file goes into the archive.
constexpr qint64 chunkSize = 1 << 20;
// Entries from this size on carry ZIP64 sizes: incompressible data grows a little under deflate,
// and an entry opened without them can't be closed past 4 GiB.
constexpr qint64 zip64EntrySize = 0xF0000000LL;
constexpr int deflateLevel = 1;
// General-purpose flag bit 11: the entry's name is UTF-8.
constexpr uLong utf8NameFlag = 0x800;

zip_fileinfo entryTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    zip_fileinfo info{};
    info.tmz_date.tm_sec = uInt(now.time().second());
    info.tmz_date.tm_min = uInt(now.time().minute());
    info.tmz_date.tm_hour = uInt(now.time().hour());
    info.tmz_date.tm_mday = uInt(now.date().day());
    info.tmz_date.tm_mon = uInt(now.date().month() - 1);
    info.tmz_date.tm_year = uInt(now.date().year());
    return info;
}

// Copies the whole file into the open entry, up to the size it had when opened.
ZipArchive::AddResult copyInto(void* zip, QFile& file)
{
    const qint64 size = file.size();
    QByteArray chunk(int(qMin(chunkSize, qMax<qint64>(size, 1))), Qt::Uninitialized);
    qint64 copied = 0;
    while (copied < size) {
        const qint64 read = file.read(chunk.data(), qMin<qint64>(chunk.size(), size - copied));
        if (read <= 0)
            return ZipArchive::AddResult::SourceNotRead;
        if (zipWriteInFileInZip(zip, chunk.constData(), unsigned(read)) != ZIP_OK)
            return ZipArchive::AddResult::EntryNotWritten;
        copied += read;
    }
    return ZipArchive::AddResult::Added;
}

}  // namespace

ZipArchive::~ZipArchive()
{
    close();
}

std::unique_ptr<ZipArchive> ZipArchive::create(const QString& path)
{
    void* zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    return zip ? std::unique_ptr<ZipArchive>(new ZipArchive(zip)) : nullptr;
}

ZipArchive::AddResult ZipArchive::addFile(const QString& path, const QString& entryName, NameEncoding encoding,
                                          QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return AddResult::SourceNotOpened;
    }
    const bool utf8 = encoding == NameEncoding::Utf8;
    const QByteArray name = utf8 ? entryName.toUtf8() : entryName.toLocal8Bit();
    const zip_fileinfo info = entryTime();
    const int zip64 = file.size() >= zip64EntrySize ? 1 : 0;
    if (zipOpenNewFileInZip4_64(m_zip, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                deflateLevel, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                utf8 ? utf8NameFlag : 0, zip64)
        != ZIP_OK) {
        error = file.errorString();
        return AddResult::EntryNotOpened;
    }
    const AddResult copied = copyInto(m_zip, file);
    const bool closed = zipCloseFileInZip(m_zip) == ZIP_OK;
    error = file.errorString();
    if (copied != AddResult::Added)
        return copied;
    return closed ? AddResult::Added : AddResult::EntryNotClosed;
}

bool ZipArchive::close()
{
    if (!m_zip)
        return true;
    const bool closed = zipClose(m_zip, nullptr) == ZIP_OK;
    m_zip = nullptr;
    return closed;
}
