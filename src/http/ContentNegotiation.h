#pragma once

#include <QString>
#include <QStringList>

// The media type to answer with: the offered types (preferred first) against the Accept entries
// as Http::Headers::values gives them (last listed first). Empty when nothing offered is
// acceptable (answer 406). Quality values are not weighed.
QString negotiateContentType(const QStringList& acceptEntries, const QStringList& offeredTypes);
