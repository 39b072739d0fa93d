#pragma once

#include <QByteArray>
#include <QString>

// Takes over the settings of an older installation's INI file: each known key the file sets (under
// its current name or an older one) is checked and written through its group's setter, all in one
// transaction. The first invalid value cancels the whole import; keys the file leaves empty are
// skipped. The administrator login data and the master cookie are never taken from a file.
class LegacyIniImport {
public:
    enum class Outcome {
        Applied,
        // A value failed its check: nothing was written (key and reason say which and why).
        Refused,
        // The database or a setter failed: nothing was written.
        Failed,
    };
    struct Result {
        Outcome outcome;
        QString key;
        QString reason;
    };

    static Result run(const QByteArray& text);
};
