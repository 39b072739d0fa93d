#pragma once

#include <QString>

namespace Http {
struct Request;
class Headers;
}

// Writes one uploaded request body into a receiver session's folder: a whole file, or one chunk
// of a file named by "File-Id" and placed by "Content-Range" (bytes first-last/total, 64-bit).
class FileReceiver {
public:
    enum class Result {
        Complete,  // the file is whole
        Partial,  // a chunk was written, more are expected
        LengthRequired,  // "Content-Length" missing or not a number
        BadRange,  // "Content-Range" not of the expected form
        RangeNotSatisfied,  // values inconsistent, or the chunk does not continue the file exactly
        WriteFailed,  // the file could not be opened or written
        BadName,  // "File-Id" is not a plain file name of this folder
    };

    // "File-Id" (letters, digits, ".", "_" and "-", at most 128, not "." or ".."), or a new UUID
    // when the header is empty; empty when the header names nothing this folder may hold.
    static QString fileName(const Http::Headers& headers);
    // Whole file, or the offset and total of a chunk.
    static Result parseHeaders(const Http::Headers& headers, qint64& offset, qint64& total);
    // What a request's body came to: the file it was written to (empty when nothing was written),
    // and the bytes of it that were there before and stay (0 when a whole file replaced it).
    struct Written {
        Result result = Result::WriteFailed;
        QString path;
        qint64 kept = 0;
        // The file, when it is whole.
        QString completed() const { return result == Result::Complete ? path : QString(); }
    };

    // Writes the body into `folder`.
    static Written receive(const QString& folder, const Http::Request& request);
};
