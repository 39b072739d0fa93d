#pragma once

#include "http/ResourceHandler.h"
#include "http/ResponseData.h"

class StoreDicomFileOperationManager;

// DICOMweb store (POST /studies and /studies/{study}): a multipart/related body of DICOM parts
// (base64 ones too) and JPEG pictures, or one DICOM object as the whole body. Each part is stored
// on its own; the answer lists the stored instances and the refused parts, with 200 when every
// part was stored, 202 when some were, 409 when none was. The parts run through `pipeline`.
class StowRequestProcessor {
public:
    static Http::ResponseData store(StoreDicomFileOperationManager& pipeline, const Http::Request& request,
                                    const Http::ResourceHandler::Parameters& path);
};
