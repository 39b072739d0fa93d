#include "db/TextColumn.h"

#include "db/BoundedTextColumns.h"
#include "db/DatabaseSettings.h"

namespace {

// No UTF-16 unit takes more than three bytes in UTF-8 (a surrogate pair takes four for two).
constexpr qint64 largestUtf8BytesPerUnit = 3;

}  // namespace

std::optional<int> TextColumn::byteWidth()
{
    if (DatabaseSettings::instance()->isMySql())
        return BoundedTextColumns::mysqlTextBytes;
    return std::nullopt;
}

bool TextColumn::keeps(const QString& stored)
{
    const std::optional<int> width = byteWidth();
    return !width || !exceeds(stored, *width);
}

bool TextColumn::exceeds(const QString& text, int bytes)
{
    if (text.size() * largestUtf8BytesPerUnit <= bytes)
        return false;
    return text.toUtf8().size() > bytes;
}

bool TextColumn::exceedsCharacters(const QString& text, int width)
{
    // Characters beyond the 16-bit plane take two QChars but are one character to the database.
    return text.size() > width && text.toUcs4().size() > width;
}
