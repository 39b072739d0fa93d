/*
 * Mounts a tmpfs of limited size over a temporary folder and unmounts it before m_dir removes that
 * folder.
 */
#include "support/SmallVolume.h"

#include <QFile>

#include <sys/mount.h>

SmallVolume::SmallVolume(qint64 bytes)
{
    const QByteArray options = "size=" + QByteArray::number(bytes);
    m_mounted = m_dir.isValid()
        && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                   options.constData())
            == 0;
}

SmallVolume::~SmallVolume()
{
    // Detaching works even while files on the volume are open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool SmallVolume::fill() const
{
    QFile filler(m_dir.filePath(QStringLiteral("filler")));
    // Without Qt's buffer, a full volume fails the very write that meets it.
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    while (filler.write(block) > 0) { }
    return filler.error() != QFileDevice::NoError;
}
