#pragma once

#include <QString>

#include <ostream>

// Readable Qt texts in GoogleTest's failure messages (lists of them print element by element).
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
