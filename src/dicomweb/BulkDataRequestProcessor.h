#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// The bulk data route of an instance, which the metadata's BulkDataURI values name: the value of
// Pixel Data (7FE0,0010) or Encapsulated Document (0042,0011), addressed by its tag as eight
// hexadecimal digits, as one application/octet-stream part of a multipart/related answer.
class BulkDataRequestProcessor {
public:
    // 400 for another tag, 404 when the instance, its file or a plain value of the element is missing.
    static Http::ResponseData bulk(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
};
