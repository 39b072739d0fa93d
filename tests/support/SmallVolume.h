#pragma once

#include <QString>
#include <QTemporaryDir>

// A tmpfs of a few bytes mounted on a temporary folder while the object lives: a storage volume
// that fills up. Mounting needs a privilege that a test machine may not grant; tests skip when
// mounted() is false.
class SmallVolume {
public:
    explicit SmallVolume(qint64 bytes);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // Writes the file "filler" until a write fails; true when one did (the volume is full).
    bool fill() const;

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};
