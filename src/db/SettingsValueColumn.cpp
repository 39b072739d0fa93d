#include "db/SettingsValueColumn.h"

#include "db/BoundedTextColumns.h"
#include "db/DatabaseSettings.h"

namespace {

// No UTF-16 unit takes more than three bytes in UTF-8 (a surrogate pair takes four for two).
constexpr qint64 largestUtf8BytesPerUnit = 3;

}  // namespace

std::optional<int> SettingsValueColumn::byteWidth()
{
    if (DatabaseSettings::instance()->isMySql())
        return BoundedTextColumns::mysqlTextBytes;
    return std::nullopt;
}

bool SettingsValueColumn::keeps(const QString& stored)
{
    const std::optional<int> width = byteWidth();
    return !width || !exceeds(stored, *width);
}

bool SettingsValueColumn::exceeds(const QString& text, int bytes)
{
    if (text.size() * largestUtf8BytesPerUnit <= bytes)
        return false;
    return text.toUtf8().size() > bytes;
}
