#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

namespace Http {

enum class PathMatch { None = 0, Exact = 1, Wildcard = 2 };

// Matches a path against a template character by character: "{name}" takes the path up to the
// next slash (possibly nothing), "*" takes any rest, everything else must be equal. Parameters
// found are stored by name (a repeated name keeps its last value) or appended in order.
PathMatch matchPath(const QString& pathTemplate, const QString& path, QMap<QString, QString>& parameters);
PathMatch matchPath(const QString& pathTemplate, const QString& path, QStringList& parameters);

}
