#pragma once

#include <QString>

#include <optional>

// Whether a text fits the column that keeps it. A TEXT column (SETTINGS.VALUE, the workitem texts)
// keeps at most 65,535 bytes of the text's UTF-8 on MySQL and MariaDB, a text of any length on
// PostgreSQL; a VARCHAR column its width in characters on both. A longer text fails the statement
// (or, on a server that is not strict, is cut), so writers refuse it before.
class TextColumn {
public:
    // The most UTF-8 bytes a TEXT column's value may take on the database in use; none when any
    // length fits.
    static std::optional<int> byteWidth();
    // Whether a TEXT column of the database in use keeps the text as it is written.
    static bool keeps(const QString& stored);
    // Whether the text's UTF-8 takes more bytes than the width.
    static bool exceeds(const QString& text, int bytes);
    // Whether the text has more characters than a VARCHAR column of the width holds.
    static bool exceedsCharacters(const QString& text, int width);
};
