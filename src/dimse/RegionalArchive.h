#pragma once

#include "dimse/FindSCUResults.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/ofstd/ofcond.h"

#include <QString>

#include <functional>

class AETitle;
class RegionalArchiveRetrievedObjects;

// What the storage service asks of the regional archive: the client lives a floor above (see
// RegionalArchiveClient) and is handed in by whoever starts the service. An empty member means
// there is no such client: the service then answers from its own index alone.
struct RegionalArchive {
    // Sends the identifier unchanged as a C-FIND and adds the matches to the results by their
    // level. Failures are logged by the client and only leave the results as they were.
    using Find = std::function<void(const AETitle& peer, DcmDataset* identifier, FindSCUResults& results)>;
    // An IMAGE-level C-FIND for the objects of the study and/or series (an empty UID is left out);
    // the objects found go to the results' objects.
    using FindImages = std::function<OFCondition(const AETitle& peer, const QString& studyUid, const QString& seriesUid,
                                                 FindSCUResults& results)>;
    // A C-MOVE of the identifier's objects to this server itself; `failed` receives the number of
    // failed sub-operations of the final response.
    using Move = std::function<OFCondition(const AETitle& peer, DcmDataset& identifier, int& failed)>;

    Find find;
    FindImages findImages;
    Move move;
    // Where the objects a retrieval moved here are awaited; the store pipeline that receives them
    // must record them in the same one.
    RegionalArchiveRetrievedObjects* retrieved = nullptr;
};
