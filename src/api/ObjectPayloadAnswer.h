#pragma once

#include "http/Range.h"
#include "http/ResponseData.h"

#include <QStringList>

class DicomObject;
class StoredDicomFile;

// The document or video a stored object carries, as the object payload endpoint answers it: an
// encapsulated PDF's document, or the first fragment of an MPEG-2 or MPEG-4 video, the whole or
// the byte range asked for, streamed from the file where it lies there.
class ObjectPayloadAnswer {
public:
    // The types a client must accept, any of them.
    static QStringList offeredTypes();
    // The lines of the 406 body, as clients of this endpoint have always read them.
    static QStringList refusalListing();
    // 200 (no range) or 206 with "content-range" and "accept-ranges"; 416 for a range starting at
    // or past the end; 204 for an object that carries neither; 500 when the value can't be read.
    static Http::ResponseData answer(const DicomObject& object, const StoredDicomFile& file, const Http::Range& range);
};
