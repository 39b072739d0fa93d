#pragma once

#include <QString>

// A known peer's certificate file in the folder of trusted certificates. A record names its file
// by a bare name only; whatever the name, a path is handed out only when it resolves (links
// included) to a place inside that folder, so no request reads, writes or deletes anything else.
class TrustedCertificateFile {
public:
    // Whether a name may be stored with a record: empty, or a bare file name (no "/", "\" or "..").
    static bool isAcceptableName(const QString& name);
    // The path of the named file; empty when the folder is unusable or the path would leave it.
    static QString pathOf(const QString& name);
};
