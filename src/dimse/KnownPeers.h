#pragma once

#include "dicom/records/AETitle.h"

#include <QSharedPointer>
#include <QString>

class AETitlesCache;

// Who a calling peer is, as the association check and the rights check see it.
namespace KnownPeers {

// The calling AE title of the local import tool.
inline const QString importAETitle = QStringLiteral("dcm_import");

// The import tool's record: it may store (and so ask for storage commitment) and echo.
AETitle importPeerRecord();

// The record that stands for the calling peer: a copy of the regional archive's when the title
// and the address are its own; the import tool's for "dcm_import" connecting from this machine;
// otherwise the known peer of that title at that address. Null for a peer that is not known.
QSharedPointer<AETitle> findCallingPeer(const QString& callingAeTitle, const QString& peerAddress,
                                        const AETitle& regional, const AETitlesCache& peers);

// Whether the record is the regional archive's: same address, port, title and type.
bool isRegional(const AETitle& record, const AETitle& regional);

}
