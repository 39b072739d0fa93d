#include "http/FileRangeCopy.h"

#include <QFile>

namespace Http {

namespace {

constexpr qint64 fileRangeCopyPieceBytes = 1024 * 1024;

}  // namespace

bool copyFileRange(const QString& path, qint64 offset, qint64 length, QIODevice& device)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return false;
    qint64 left = length < 0 ? file.size() - offset : length;
    while (left > 0) {
        const QByteArray piece = file.read(qMin(left, fileRangeCopyPieceBytes));
        if (piece.isEmpty() || device.write(piece) != piece.size())
            return false;
        left -= piece.size();
    }
    return true;
}

}
