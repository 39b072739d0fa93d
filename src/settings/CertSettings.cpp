/*
 * Resolves where certificates and keys lie and guards changes to those places. Defaults are built
 * from certsPath() at each call, so a new certificates folder also moves the files that have no
 * path of their own. Deletions and the setters of the other paths compare with the current
 * certsPath(), so that folder has to be set before paths inside it.
 */
#include "settings/CertSettings.h"

#include "core/logging/LogStream.h"
#include "settings/FolderValidation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

CertSettings::CertSettings()
    : BaseSettings(
        {certsPathKey, trustedCertsPathKey, scuPrivateKeyKey, scuPublicCertKey, scpPrivateKeyKey, scpPublicCertKey})
{
    setObjectName(QStringLiteral("CertSettings"));
}

QString CertSettings::certsPath() const
{
    // A program in /opt/app/bin gives /opt/app/bin/../certs; the ".." stays in the result, and
    // isPathInsideFolder() cleans it away before comparing.
    const QString besideProgram
        = QDir(QCoreApplication::applicationDirPath()).absolutePath() + QStringLiteral("/../certs");
    return getString(certsPathKey, QDir::toNativeSeparators(besideProgram));
}

QString CertSettings::fileInCertsFolder(const QString& key, const char* fileName) const
{
    return getString(key, certsPath() + QDir::separator() + QLatin1String(fileName));
}

QString CertSettings::trustedCertsPath() const
{
    const QString path = getString(trustedCertsPathKey, certsPath() + QDir::separator() + QStringLiteral("trusted"));
    // Asking for the path can therefore change the disk: mkpath() also creates missing parent
    // folders.
    if (QDir(path).exists() || QDir().mkpath(path))
        return path;
    logError() << "Dir cannot be created:" << path;
    return QString();
}

QStringList CertSettings::trustedCertificateFiles() const
{
    const QString folder = trustedCertsPath();
    if (folder.isEmpty())
        return {};
    QStringList files;
    // Without QDir::Hidden, files whose names start with a dot would be left out on Unix-like
    // systems.
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.cer"), QStringLiteral("*.crt")},
                                                             QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo& entry : entries)
        files << entry.absoluteFilePath();
    return files;
}

bool CertSettings::isInsideCertsFolder(const QString& path) const
{
    return !path.isEmpty() && isPathInsideFolder(path, certsPath());
}

bool CertSettings::removeCertificateFile(const QString& path) const
{
    if (!isInsideCertsFolder(path)) {
        logError() << "CertSettings: Refusing to remove a file outside the certificates folder: " << path;
        return false;
    }
    return QFile::remove(path);
}

bool CertSettings::setCertsPath(const QString& path)
{
    QString message;
    // The message is dropped here because validateFolderPath() has already logged the reason.
    if (!path.isEmpty() && !validateFolderPath(path, message))
        return false;
    return set(certsPathKey, path, true);
}

bool CertSettings::setInsideCertsFolder(const QString& key, const QString& path)
{
    // An empty path has to skip the check: isInsideCertsFolder() is false for it, which would
    // block the way back to the default.
    if (!path.isEmpty() && !isInsideCertsFolder(path)) {
        logError() << "CertSettings: Refusing " << key << " outside the certificates folder " << certsPath() << ": "
                   << path;
        return false;
    }
    return set(key, path, true);
}
