#pragma once

#include <QString>

// The boundary and the outer Content-Type of a multipart/related answer.
class MultipartBoundary {
public:
    static constexpr int length = 12;

    // Twelve characters of A-Z, a-z and 0-9 from the process-wide random source, so that two
    // answers never share a boundary by design.
    static QString make();
    // "multipart/related; type=<partType>; boundary=<boundary>"; the boundary item only when the
    // boundary is not empty. The type is not quoted.
    static QString contentType(const QString& partType, const QString& boundary);
};
