#pragma once

#include <QString>

// Separators of a storage root in one canonical form: Windows drive and UNC paths use
// backslashes (a UNC root ends with one), every other path forward slashes.
QString normalizeStoragePath(QString path);

// A root folder in which object files are written.
class StorageDevice {
public:
    StorageDevice() = default;
    StorageDevice(int id, const QString& path);

    const QString& storagePath() const { return m_storagePath; }
    void setStoragePath(const QString& path);

    int id = -1;
    int freeSpace = 0;
    bool enabled = false;

private:
    QString m_storagePath;
};
