#pragma once

#include "dimse/DicomService.h"
#include "dimse/RegionalArchive.h"

// Storage, query and retrieval of the archive, and storage commitment ("Store Service",
// "Secure Store Service" on the TLS port). Searches and retrievals reach the regional archive
// through the client given, if any.
class StoreService : public DicomService {
public:
    explicit StoreService(bool secure, const RegionalArchive& regional = {});
};
