/*
 * Turns a bare certificate file name into a path in the trusted folder, checking the name's text
 * first and then where it resolves.
 */
#include "api/TrustedCertificateFile.h"

#include "settings/CertSettings.h"
#include "settings/FolderValidation.h"

#include <QDir>

bool TrustedCertificateFile::isAcceptableName(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1String(".."))
        && name != QLatin1String(".");
}

QString TrustedCertificateFile::pathOf(const QString& name)
{
    const QString folder = CertSettings::instance()->trustedCertsPath();
    if (folder.isEmpty() || name.isEmpty() || !isAcceptableName(name))
        return QString();
    const QString path = QDir(folder).filePath(name);
    // A name without separators can still be a link leading elsewhere, so the resolved place
    // decides.
    if (!isPathInsideFolder(path, folder) || resolvedPath(path) == resolvedPath(folder))
        return QString();
    return path;
}
