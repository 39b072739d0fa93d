#include "http/FileRangeCopy.h"

#include <QFile>

#include <unistd.h>

namespace Http {

namespace {

constexpr qint64 fileRangeCopyPieceBytes = 1024 * 1024;

// File to file inside the kernel: no bytes pass through this process. False (with nothing or
// part written) when the kernel can't copy between these files; the caller goes on by hand from
// the positions then reached.
bool copyFileRangeInKernel(QFile& source, qint64& offset, qint64& left, QIODevice& device)
{
    auto* target = qobject_cast<QFileDevice*>(&device);
    if (target == nullptr || !target->flush())
        return false;
    while (left > 0) {
        loff_t from = offset;
        const ssize_t copied
            = ::copy_file_range(source.handle(), &from, target->handle(), nullptr, static_cast<size_t>(left), 0);
        if (copied <= 0)
            break;
        offset += copied;
        left -= copied;
        // The device's own position follows the descriptor's.
        if (!target->seek(target->pos() + copied))
            return false;
    }
    return left == 0;
}

}  // namespace

bool copyFileRange(const QString& path, qint64 offset, qint64 length, QIODevice& device)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    qint64 left = length < 0 ? file.size() - offset : length;
    if (copyFileRangeInKernel(file, offset, left, device))
        return true;
    if (!file.seek(offset))
        return false;
    // One buffer for every piece: fresh pages for each would cost more than the copy.
    QByteArray piece(static_cast<int>(qMin(left, fileRangeCopyPieceBytes)), Qt::Uninitialized);
    while (left > 0) {
        const qint64 read = file.read(piece.data(), qMin<qint64>(left, piece.size()));
        if (read <= 0 || device.write(piece.constData(), read) != read)
            return false;
        left -= read;
    }
    return true;
}

}
