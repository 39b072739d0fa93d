/*
 * Builds the log folder's path below the user's shared data location, without creating it.
 */
#pragma once

#include <QStandardPaths>
#include <QString>

inline QString defaultLogDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/marvessa-dicom-server/logs");
}
