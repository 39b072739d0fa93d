#include "dicom/records/StorageDevice.h"

#include <QRegularExpression>

namespace {

bool isWindowsPath(const QString& path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    return path.startsWith(QLatin1String("\\\\")) || drive.match(path).hasMatch();
}

}  // namespace

QString normalizeStoragePath(QString path)
{
    if (!isWindowsPath(path))
        return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    if (path.startsWith(QLatin1String("\\\\")) && !path.endsWith(QLatin1Char('\\')))
        path += QLatin1Char('\\');
    return path;
}

StorageDevice::StorageDevice(int id, const QString& path) : id(id), m_storagePath(normalizeStoragePath(path))
{
}

void StorageDevice::setStoragePath(const QString& path)
{
    m_storagePath = normalizeStoragePath(path);
}
