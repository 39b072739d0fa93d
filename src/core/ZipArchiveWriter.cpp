#include "core/ZipArchiveWriter.h"

#include "core/logging/LogStream.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <minizip/zip.h>

#include <memory>

namespace {

// Pieces in which a file goes into the archive.
constexpr qint64 chunkSize = 1 << 20;
// Entries from this size on carry ZIP64 sizes: incompressible data grows a little under deflate,
// and an entry opened without them can't be closed past 4 GiB.
constexpr qint64 zip64EntrySize = 0xF0000000LL;
constexpr int deflateLevel = 1;

struct ZipCloser {
    void operator()(void* zip) const { zipClose(zip, nullptr); }
};
using ZipHandle = std::unique_ptr<void, ZipCloser>;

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

// Copies the whole file into the open entry; false when a read or a write fails or the file ends
// before the size it had when opened.
bool copyInto(void* zip, QFile& file)
{
    const qint64 size = file.size();
    QByteArray chunk(int(qMin(chunkSize, qMax<qint64>(size, 1))), Qt::Uninitialized);
    qint64 copied = 0;
    while (copied < size) {
        const qint64 read = file.read(chunk.data(), qMin<qint64>(chunk.size(), size - copied));
        if (read <= 0)
            return false;
        if (zipWriteInFileInZip(zip, chunk.constData(), unsigned(read)) != ZIP_OK)
            return false;
        copied += read;
    }
    return true;
}

bool addFile(void* zip, const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        logWarn(LogModuleTag::Http) << "Can not open file " << path << " error: " << file.errorString();
        return false;
    }
    const QString entryName = QFileInfo(path).fileName();
    const zip_fileinfo info = entryTime();
    const int zip64 = file.size() >= zip64EntrySize ? 1 : 0;
    const bool opened = zipOpenNewFileInZip64(zip, entryName.toLocal8Bit().constData(), &info, nullptr, 0, nullptr, 0,
                                              nullptr, Z_DEFLATED, deflateLevel, zip64)
        == ZIP_OK;
    const bool copied = opened && copyInto(zip, file);
    const bool closed = opened && zipCloseFileInZip(zip) == ZIP_OK;
    if (copied && closed)
        return true;
    logWarn(LogModuleTag::Http) << "Can not add file " << entryName << " to the archive: " << file.errorString();
    return false;
}

bool fail(const QString& archivePath)
{
    QFile::remove(archivePath);
    return false;
}

}  // namespace

bool ZipArchiveWriter::createArchive(const QString& archivePath, const QStringList& fileNames, QString folder)
{
    ZipHandle zip(zipOpen64(QFile::encodeName(archivePath).constData(), APPEND_STATUS_CREATE));
    if (!zip) {
        logWarn(LogModuleTag::Http) << "Can not create archive file " << archivePath;
        return false;
    }
    logDebug(LogModuleTag::Http) << "Start creating the archive " << archivePath
                                 << " (files count: " << fileNames.size() << ")";
    QElapsedTimer timer;
    timer.start();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('\\')))
        folder += QLatin1Char('/');
    for (const QString& name : fileNames) {
        if (!addFile(zip.get(), folder + name)) {
            zip.reset();
            return fail(archivePath);
        }
    }
    if (zipClose(zip.release(), nullptr) != ZIP_OK) {
        logWarn(LogModuleTag::Http) << "Can not finish the archive " << archivePath;
        return fail(archivePath);
    }
    logTrace(LogModuleTag::Http) << "The archive " << archivePath << " created at " << timer.elapsed() << " msec";
    return true;
}
