#pragma once

#include "dimse/DicomService.h"

// Modality worklist and modality performed procedure steps ("MWL Service", "Secured MWL Service"
// on the TLS port).
class MWLService : public DicomService {
public:
    MWLService(const AETitlesCache& peers, bool secure);
};
