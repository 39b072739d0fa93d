#pragma once

#include <QByteArray>
#include <QString>

// A JSON text as a strict reader takes it: Python's json module, which refuses numbers JSON doesn't
// write ("5.", "+5", ".5", "01") and, told so, NaN and Infinity. Qt's reader takes "5." and can't
// tell.
class StrictJson {
public:
    // Why the reader refuses the text; empty when it takes it.
    static QString problem(const QByteArray& text);
};
