/*
 * Returns the file as a QIODevice, which callers open themselves.
 */
#include "core/SharedFile.h"

#include <QFile>

QSharedPointer<QIODevice> makeSharedFile(const QString& path)
{
    return QSharedPointer<QFile>::create(path);
}
