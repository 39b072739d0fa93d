#pragma once

#include "dicom/records/AETitle.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"

#include <QSharedPointer>
#include <QString>

class AETitlesCache;

namespace Dicom {

// Who calls on one received association, read once from its request: the admission check, the
// rights check and the handlers of all its commands decide from this, so a change of the known
// peers or of the regional archive's settings applies from the peer's next association on.
struct AssociationPeer {
    QString callingAeTitle;
    QString calledAeTitle;
    // As the transport layer reports it; without reverse look-ups (see Dicom::Server) the dotted
    // IPv4 address.
    QString address;
    // The record that stands for the peer (KnownPeers::findCallingPeer); null for a peer that is
    // not known.
    QSharedPointer<AETitle> record;
    // Whether that record is the regional archive's.
    bool regional = false;

    // regionalRecord is the regional archive as a peer; the other known peers come from `peers`.
    static AssociationPeer read(T_ASC_Association* association, const AETitle& regionalRecord,
                                const AETitlesCache& peers);
};

}
