#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// The bulk data routes of an instance, each answering one part of a multipart/related answer:
// "bulk/{tag}", which the metadata's BulkDataURI values name, serves the value of Pixel Data
// (7FE0,0010) or Encapsulated Document (0042,0011) addressed by its tag as eight hexadecimal
// digits, or inside sequence items by the path of BulkDataPath ("00880200.0.7fe00010" for an
// icon's Pixel Data); "bulkdata" and "pixeldata" serve the top-level Pixel Data value. Compressed pixel data is sent
// decoded to native samples; "pixeldata" labels its part with the negotiated type.
class BulkDataRequestProcessor {
public:
    // 400 for a tag that is no tag or names an element of the object that is no bulk data; 404
    // when the instance, its file, the element or a plain value of it is missing.
    static Http::ResponseData bulk(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
    // 404 when the instance, its file or its Pixel Data is missing.
    static Http::ResponseData bulkdata(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
    static Http::ResponseData pixeldata(const Http::Request& request, const Http::ResourceHandler::Parameters& path);
};
