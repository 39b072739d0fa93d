#pragma once

#include <QString>

#include <optional>

// SETTINGS.VALUE is TEXT in both schemas: MySQL and MariaDB keep at most 65,535 bytes of it (the
// text's UTF-8), PostgreSQL a text of any length. A longer value fails the statement (or, on a
// server that is not strict, is cut), so writers refuse it before.
class SettingsValueColumn {
public:
    // The most UTF-8 bytes a value may take on the database in use; none when any length fits.
    static std::optional<int> byteWidth();
    // Whether the database in use keeps the text as it is written.
    static bool keeps(const QString& stored);
    // Whether the text's UTF-8 takes more bytes than the width.
    static bool exceeds(const QString& text, int bytes);
};
