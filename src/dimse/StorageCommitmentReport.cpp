#include "dimse/StorageCommitmentReport.h"

#include "dimse/AssociationUser.h"
#include "dimse/OutgoingAssociation.h"

#include "dcmtk/dcmdata/dcuid.h"

std::optional<QString> StorageCommitmentReport::send(Dicom::ConnectionCancel& cancel) const
{
    AssociationUser user;
    const OFCondition condition = user.connect(requester, UID_LittleEndianExplicitTransferSyntax, 0, &cancel);
    if (condition.bad())
        return QStringLiteral("cannot build association for N-EventReport-RQ: %1").arg(condition.text());
    const Dicom::OutgoingAssociation::Outcome outcome
        = user.association().eventReport(sopClassUid.c_str(), sopInstanceUid.c_str(), eventType, *dataset);
    user.close();
    if (outcome.condition.bad())
        return QStringLiteral("cannot send N-EventReport-RQ message: %1").arg(outcome.condition.text());
    return std::nullopt;
}
