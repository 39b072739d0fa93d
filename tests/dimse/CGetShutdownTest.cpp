#include "RetrieveArchive.h"
#include "StoreServerProcess.h"

#include "dicom/records/AETitle.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/dul.h"
#include "dcmtk/dcmnet/scu.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString cGetShutdownOwnTitle = QStringLiteral("PACS_GETSTOP");
const QString holderTitle = QStringLiteral("HOLDER");
// Far below the minute a C-STORE response would be awaited.
constexpr int getStopBoundMs = 15000;

// A C-GET requester that takes the first C-STORE sub-operation of its C-GET and never answers it;
// it sends a C-CANCEL after it when asked to, and then nothing either.
class HoldingGetScu : public DcmSCU {
public:
    // False unless the first C-STORE request came with its data set (and the cancel went).
    bool getAndHold(quint16 port, const char* studyUid, bool cancel)
    {
        setAETitle(holderTitle.toLatin1().constData());
        setPeerHostName("127.0.0.1");
        setPeerPort(port);
        setPeerAETitle(cGetShutdownOwnTitle.toLatin1().constData());
        const OFList<OFString> syntaxes{UID_LittleEndianExplicitTransferSyntax};
        addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, syntaxes);
        for (const char* storageClass : {UID_CTImageStorage, UID_MRImageStorage})
            addPresentationContext(storageClass, syntaxes, ASC_SC_ROLE_SCP);
        if (initNetwork().bad() || negotiateAssociation().bad())
            return false;
        const T_ASC_PresentationContextID getContext
            = findPresentationContextID(UID_GETStudyRootQueryRetrieveInformationModel, "");
        T_DIMSE_Message request{};
        request.CommandField = DIMSE_C_GET_RQ;
        T_DIMSE_C_GetRQ& get = request.msg.CGetRQ;
        get.MessageID = 1;  // the first message of the association
        OFStandard::strlcpy(get.AffectedSOPClassUID, UID_GETStudyRootQueryRetrieveInformationModel,
                            sizeof(get.AffectedSOPClassUID));
        get.Priority = DIMSE_PRIORITY_MEDIUM;
        get.DataSetType = DIMSE_DATASET_PRESENT;
        DcmDataset identifier;
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        identifier.putAndInsertString(DCM_StudyInstanceUID, studyUid);
        if (sendDIMSEMessage(getContext, &request, &identifier).bad() || !receiveStoreRequest())
            return false;
        if (!cancel)
            return true;
        T_DIMSE_Message cancelRequest{};
        cancelRequest.CommandField = DIMSE_C_CANCEL_RQ;
        cancelRequest.msg.CCancelRQ.MessageIDBeingRespondedTo = get.MessageID;
        cancelRequest.msg.CCancelRQ.DataSetType = DIMSE_DATASET_NULL;
        return sendDIMSEMessage(getContext, &cancelRequest, nullptr).good();
    }

    // Reads what the server sends (its final C-GET response among them) until the association
    // ends: the condition that ended it, or DIMSE_NODATAAVAILABLE when nothing came for the time.
    OFCondition waitForEnd(Uint32 timeoutSeconds)
    {
        OFCondition condition = EC_Normal;
        while (condition.good()) {
            T_ASC_PresentationContextID context = 0;
            T_DIMSE_Message message{};
            DcmDataset* statusDetail = nullptr;
            condition = receiveDIMSECommand(&context, &message, &statusDetail, nullptr, timeoutSeconds);
            const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
            if (condition.good() && message.CommandField == DIMSE_C_GET_RSP
                && message.msg.CGetRSP.DataSetType != DIMSE_DATASET_NULL) {
                DcmDataset* identifier = nullptr;
                condition = receiveDIMSEDataset(&context, &identifier);
                delete identifier;
            }
        }
        return condition;
    }

private:
    bool receiveStoreRequest()
    {
        T_ASC_PresentationContextID context = 0;
        T_DIMSE_Message store{};
        DcmDataset* statusDetail = nullptr;
        const OFCondition received = receiveDIMSECommand(&context, &store, &statusDetail, nullptr, 30);
        const std::unique_ptr<DcmDataset> ownedStatusDetail(statusDetail);
        if (received.bad() || store.CommandField != DIMSE_C_STORE_RQ)
            return false;
        DcmDataset* object = nullptr;
        const OFCondition read = receiveDIMSEDataset(&context, &object);
        const std::unique_ptr<DcmDataset> ownedObject(object);
        return read.good();
    }
};

// The server process with its store service on a database of either server, holding the objects
// of RetrieveArchive, with the peer HOLDER (find, get, store).
class CGetShutdownTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        ASSERT_NO_FATAL_FAILURE(server.start(GetParam(), sandbox.path(), cGetShutdownOwnTitle,
                                             {holderTitle, 104, AERights::Find | AERights::Get | AERights::Store}));
        ASSERT_NO_FATAL_FAILURE(RetrieveArchive::store(RetrieveArchive::objects(),
                                                       sandbox.filePath(QStringLiteral("sent")), holderTitle,
                                                       cGetShutdownOwnTitle, server.storePort()))
            << server.logs().toStdString();
    }

    QTemporaryDir sandbox;
    StoreServerProcess server;
};

}  // namespace

// A stop ends a C-GET whose requester holds a C-STORE sub-operation unanswered, cancelled or not,
// as it ends a C-MOVE: at once, the association aborted, the process ending in order.
TEST_P(CGetShutdownTest, AStopEndsAGetWhoseRequesterHoldsASubOperation)
{
    HoldingGetScu silent;
    ASSERT_TRUE(silent.getAndHold(server.storePort(), "2.1", false)) << server.logs().toStdString();
    HoldingGetScu cancelling;
    ASSERT_TRUE(cancelling.getAndHold(server.storePort(), "2.1", true)) << server.logs().toStdString();

    ASSERT_NO_FATAL_FAILURE(server.stopInOrder(getStopBoundMs));
    for (HoldingGetScu* requester : {&silent, &cancelling}) {
        const OFCondition end = requester->waitForEnd(5);
        EXPECT_TRUE(end == DUL_PEERABORTEDASSOCIATION) << end.text();
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(CGetShutdownTest);
