#pragma once

#include "dimse/DicomService.h"

// Unified procedure steps ("UPS Service"; "Secured UPS Service" when built for TLS, which the
// services starter never does).
class UPSService : public DicomService {
public:
    UPSService(const AETitlesCache& peers, bool secure);
};
