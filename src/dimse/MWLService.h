#pragma once

#include "dimse/DicomService.h"

class EventSource;

// Modality worklist and modality performed procedure steps ("MWL Service", "Secured MWL Service"
// on the TLS port). Changes of a step's status are announced on `events`, which must outlive the
// service.
class MWLService : public DicomService {
public:
    MWLService(const AETitlesCache& peers, EventSource& events, bool secure);
};
