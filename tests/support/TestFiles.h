#pragma once

#include <QStringList>

// The files below a folder, at any depth, as paths.
QStringList filesUnder(const QString& folder);
