/*
 * Fills a RegionalArchive with lambdas that create a fresh FindSCU or MoveSCU for each call, so no
 * state carries over from one call to the next.
 */
#include "exchange/RegionalArchiveClient.h"

#include "exchange/FindSCU.h"
#include "exchange/MoveSCU.h"

RegionalArchive RegionalArchiveClient::calls(RegionalArchiveRetrievedObjects& retrieved)
{
    RegionalArchive regional;
    regional.retrieved = &retrieved;
    regional.find = [](const AETitle& peer, DcmDataset* identifier, FindSCUResults& results) {
        // Without an identifier there is no search, and `results` stays as the caller passed it.
        if (identifier != nullptr)
            FindSCU(peer).find(*identifier, results);
    };
    regional.findImages
        = [](const AETitle& peer, const QString& studyUid, const QString& seriesUid, FindSCUResults& results) {
              return FindSCU(peer).findImages(studyUid, seriesUid, results);
          };
    regional.move = [](const AETitle& peer, DcmDataset& identifier, int& failed) {
        MoveSCU mover(peer);
        const OFCondition condition = mover.move(identifier);
        // Stays 0 when the move failed, so only the returned condition reveals that.
        failed = mover.failedCount();
        return condition;
    };
    return regional;
}
