#pragma once

#include "dimse/FindSCUResults.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

class AETitle;

// Searches the regional archive with a Study Root C-FIND over an association of its own (explicit
// VR little endian, the regional archive's time-outs, so a silent archive cannot hold the caller)
// and turns each pending answer into index records of the results, by the results' level: a study
// per answer (PATIENT, STUDY), a series unless the results hold it already (then only its larger
// count is kept), an object unless the results hold it already. Failures are logged here and
// returned; what was gathered before stays.
class FindSCU {
public:
    // The peer stays the caller's and must outlive the calls.
    explicit FindSCU(const AETitle& peer);

    // Sends the query unchanged.
    OFCondition find(DcmDataset& query, FindSCUResults& results);
    // The objects of the study and/or series (an empty UID is not sent) into the results' objects;
    // with a study alone, series by series.
    OFCondition findImages(const QString& studyUid, const QString& seriesUid, FindSCUResults& results);

    // One pending answer into the results, by their level.
    static void addAnswer(DcmDataset& answer, FindSCUResults& results);

private:
    OFCondition findImagesOfSeries(const QString& studyUid, const QString& seriesUid, FindSCUResults& results);
    static void responseCallback(void* callbackData, T_DIMSE_C_FindRQ* request, int responseCount,
                                 T_DIMSE_C_FindRSP* response, DcmDataset* responseIdentifiers);

    const AETitle& m_peer;
};
