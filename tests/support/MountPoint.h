#pragma once

#include <QString>
#include <QStringList>

// A file system mounted on a folder for the length of a test (`mount <arguments> <folder>`), as
// root can; unmounted when it goes. Where mounting is not permitted, mounted() is false and
// refusal() tells why.
class MountPoint {
public:
    MountPoint(const QString& folder, const QStringList& arguments);
    ~MountPoint();
    MountPoint(const MountPoint&) = delete;
    MountPoint& operator=(const MountPoint&) = delete;

    bool mounted() const { return m_mounted; }
    const QString& refusal() const { return m_refusal; }

private:
    QString m_folder;
    bool m_mounted = false;
    QString m_refusal;
};
