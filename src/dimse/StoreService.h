#pragma once

#include "dimse/DicomService.h"

// Storage, query and retrieval of the archive, and storage commitment ("Store Service",
// "Secure Store Service" on the TLS port).
class StoreService : public DicomService {
public:
    explicit StoreService(bool secure);
};
