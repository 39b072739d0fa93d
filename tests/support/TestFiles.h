#pragma once

#include <QStringList>

// The files below a folder, at any depth, as paths.
QStringList filesUnder(const QString& folder);

// The files and folders below a folder, at any depth, as sorted paths.
QStringList entriesUnder(const QString& folder);
