#include "FindClient.h"

#include "dimse/DimseStatus.h"

#include "dcmtk/dcmdata/dcuid.h"

bool FindClient::connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle)
{
    Dicom::OutgoingAssociation::Request request;
    request.callingAeTitle = callingAeTitle;
    request.calledAeTitle = calledAeTitle;
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    request.contexts = {{UID_FINDStudyRootQueryRetrieveInformationModel,
                         {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax}}};
    return m_association.open(request).good()
        && m_association.acceptedContext(UID_FINDStudyRootQueryRetrieveInformationModel) != 0;
}

int FindClient::find(DcmDataset& identifier)
{
    const Dicom::OutgoingAssociation::Outcome outcome
        = m_association.find(UID_FINDStudyRootQueryRetrieveInformationModel, identifier);
    if (outcome.condition.bad() || outcome.status != DimseStatus::Success)
        return -1;
    return outcome.pendingResponses;
}
