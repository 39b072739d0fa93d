/*
 * Fills an AssociationPeer in two stages: titles and address from the DCMTK parameters, then the
 * matching record from KnownPeers. The lookup has to come second because it takes the calling
 * title and the address just read.
 */
#include "dimse/AssociationPeer.h"

#include "dimse/KnownPeers.h"

namespace Dicom {

namespace {

void readTitles(T_ASC_Parameters* parameters, AssociationPeer& peer)
{
    char calling[DIC_AE_LEN + 1] = {};
    char called[DIC_AE_LEN + 1] = {};
    char responding[DIC_AE_LEN + 1] = {};
    // On failure both titles stay empty, as the new peer was created.
    if (ASC_getAPTitles(parameters, calling, sizeof(calling), called, sizeof(called), responding, sizeof(responding))
            .bad())
        return;
    peer.callingAeTitle = QString::fromLocal8Bit(calling);
    peer.calledAeTitle = QString::fromLocal8Bit(called);
}

QString readAddress(T_ASC_Parameters* parameters)
{
    char calling[DIC_NODENAME_LEN + 1] = {};
    char called[DIC_NODENAME_LEN + 1] = {};
    if (ASC_getPresentationAddresses(parameters, calling, sizeof(calling), called, sizeof(called)).bad())
        return {};
    return QString::fromLatin1(calling);
}

}

AssociationPeer AssociationPeer::read(T_ASC_Association* association, const AETitle& regionalRecord,
                                      const AETitlesCache& peers)
{
    AssociationPeer peer;
    if (association != nullptr && association->params != nullptr) {
        readTitles(association->params, peer);
        peer.address = readAddress(association->params);
    }
    // This runs without parameters too, then with an empty title and address.
    peer.record = KnownPeers::findCallingPeer(peer.callingAeTitle, peer.address, regionalRecord, peers);
    // The null check comes first because the record is dereferenced here.
    peer.regional = peer.record && KnownPeers::isRegional(*peer.record, regionalRecord);
    return peer;
}

}
