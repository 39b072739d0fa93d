#include "FindClient.h"

#include "dimse/DimseStatus.h"

#include "dcmtk/dcmdata/dcuid.h"

#include <memory>

namespace {

void countResponse(void* callbackData, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset*)
{
    ++*static_cast<int*>(callbackData);
}

}  // namespace

FindClient::~FindClient()
{
    if (m_association) {
        ASC_releaseAssociation(m_association);
        ASC_destroyAssociation(&m_association);
    }
    if (m_network)
        ASC_dropNetwork(&m_network);
}

bool FindClient::connect(quint16 port, const QString& callingAeTitle, const QString& calledAeTitle)
{
    if (ASC_initializeNetwork(NET_REQUESTOR, 0, 30, &m_network).bad())
        return false;
    T_ASC_Parameters* parameters = nullptr;
    if (ASC_createAssociationParameters(&parameters, ASC_DEFAULTMAXPDU).bad())
        return false;
    ASC_setAPTitles(parameters, callingAeTitle.toLatin1().constData(), calledAeTitle.toLatin1().constData(), nullptr);
    ASC_setPresentationAddresses(parameters, "localhost", QStringLiteral("127.0.0.1:%1").arg(port).toLatin1().constData());
    const char* transferSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    ASC_addPresentationContext(parameters, 1, UID_FINDStudyRootQueryRetrieveInformationModel, transferSyntaxes, 2);
    // The association owns the parameters from here on, also when the request fails.
    const OFCondition requested = ASC_requestAssociation(m_network, parameters, &m_association);
    return requested.good() && ASC_countAcceptedPresentationContexts(parameters) == 1;
}

int FindClient::find(DcmDataset& identifier)
{
    T_DIMSE_C_FindRQ request{};
    request.MessageID = ++m_messageId;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    request.DataSetType = DIMSE_DATASET_PRESENT;
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    const T_ASC_PresentationContextID context =
        ASC_findAcceptedPresentationContextID(m_association, UID_FINDStudyRootQueryRetrieveInformationModel);
    int responses = 0;
    int responseCount = 0;
    T_DIMSE_C_FindRSP response{};
    DcmDataset* statusDetail = nullptr;
    const OFCondition condition = DIMSE_findUser(m_association, context, &request, &identifier, responseCount,
                                                 countResponse, &responses, DIMSE_BLOCKING, 0, &response,
                                                 &statusDetail);
    const std::unique_ptr<DcmDataset> ownedDetail(statusDetail);
    if (condition.bad() || response.DimseStatus != DimseStatus::Success)
        return -1;
    return responses;
}
