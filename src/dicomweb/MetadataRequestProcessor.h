#pragma once

#include "dicomweb/WadoObjects.h"
#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

// WADO-RS metadata of a study, a series or an instance: one DICOM JSON array with an object per
// stored instance (bulk values as URLs of the bulk data route), or multipart/related Native DICOM
// Model parts naming the same URLs when the Accept header asks for XML. Unreadable files are left
// out (206; 404 when none is readable).
class MetadataRequestProcessor {
public:
    static Http::ResponseData metadata(WadoObjects::Level level, const Http::Request& request,
                                       const Http::ResourceHandler::Parameters& path);
};
