/*
 * Picks the record for a caller by title and address together, trying the regional archive, then
 * the import tool on loopback, then the cache. The first two come back as fresh copies, so
 * changing one leaves its source alone.
 */
#include "dimse/KnownPeers.h"

#include "dimse/AETitlesCache.h"

#include <QHostAddress>

namespace KnownPeers {

AETitle importPeerRecord()
{
    return AETitle(0, importAETitle, QStringLiteral("localhost"), 0, false, AERights::Store,
                   static_cast<int>(AETitleType::Dicom), QString(), QString(), QString());
}

QSharedPointer<AETitle> findCallingPeer(const QString& callingAeTitle, const QString& peerAddress,
                                        const AETitle& regional, const AETitlesCache& peers)
{
    if (regional.address == peerAddress && regional.title == callingAeTitle)
        return QSharedPointer<AETitle>::create(regional);
    // The title alone proves nothing; the import tool runs on this machine.
    if (callingAeTitle == importAETitle && QHostAddress(peerAddress).isLoopback())
        return QSharedPointer<AETitle>::create(importPeerRecord());
    return peers.findByTitleAndAddress(callingAeTitle, peerAddress);
}

bool isRegional(const AETitle& record, const AETitle& regional)
{
    // All four must agree: another peer on the archive's host with its title but a different port
    // is not the archive.
    return record.address == regional.address && record.port == regional.port && record.title == regional.title
        && record.type == regional.type;
}

}
