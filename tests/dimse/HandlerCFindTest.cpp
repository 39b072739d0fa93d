/*
 * Tests how the C-FIND handler combines studies in the local index with those a regional search
 * returns. A lambda given to the handler takes the place of that search and counts its calls, so
 * the tests can tell when the handler goes beyond the local index. Each request is driven through
 * findCallback until a status other than pending comes back, without any network association. The
 * regional settings decide whether the search runs, so the tests switch them between requests.
 */
#include "dicom/records/AETitle.h"
#include "dimse/handlers/HandlerCFind.h"
#include "settings/RegionalArchiveSettings.h"
#include "support/IndexRecords.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The patient ID differs from the local P1, so an answer shows which side its fields came from.
std::unique_ptr<Study> regionalStudy(const QString& uid, int images)
{
    auto study = std::make_unique<Study>();
    study->studyInstanceUid = uid;
    study->patientId = QStringLiteral("REMOTE");
    study->imagesCount = images;
    return study;
}

// The responses the callback gives for one request, as DIMSE_findProvider would ask for them.
struct Responses {
    std::vector<Uint16> statuses;
    std::vector<std::unique_ptr<DcmDataset>> identifiers;
};

// Collects one entry per callback call in both vectors, so the final status also has an identifier
// entry, which may be null.
Responses answer(const HandlerCFind& handler, DcmDataset& identifier)
{
    T_DIMSE_C_FindRQ request{};
    request.MessageID = 7;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    // Lives outside the loop because the callback keeps its progress through the answer here
    // between calls.
    HandlerCFind::FindContext context{&handler, {}, 0, QString()};
    Responses responses;
    // Counting starts at 1, as in DIMSE_findProvider. The limit of nine calls ends the loop even
    // if the status stays pending.
    for (int count = 1; count < 10; ++count) {
        // Zeroed for each call, so the message ID 7 checked below must have been written by the
        // callback every time.
        T_DIMSE_C_FindRSP response{};
        DcmDataset* out = nullptr;
        DcmDataset* detail = nullptr;
        HandlerCFind::findCallback(&context, OFFalse, &request, &identifier, count, &response, &out, &detail);
        EXPECT_EQ(response.MessageIDBeingRespondedTo, 7);
        responses.statuses.push_back(response.DimseStatus);
        responses.identifiers.emplace_back(out);
        if (response.DimseStatus != 0xFF00)
            break;
    }
    return responses;
}

QString valueOf(DcmDataset& dataset, const DcmTagKey& tag)
{
    OFString value;
    dataset.findAndGetOFStringArray(tag, value);
    return QString::fromLatin1(value.c_str());
}

class HandlerCFindTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        db = std::make_unique<TestDatabase>(GetParam());
        // The settings object is shared between tests, so it is loaded again once this test's
        // database exists; the first test expects the regional search to be off at this point.
        ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
        const int device = IndexRecords::insertDevice();
        IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("DOE^JOHN"), device, 2);
        identifier.putAndInsertString(DCM_QueryRetrieveLevel, "STUDY");
        // An empty value matches everything and asks for the element to be returned.
        identifier.putAndInsertString(DCM_StudyInstanceUID, "");
        identifier.putAndInsertString(DCM_PatientID, "");
        identifier.putAndInsertString(DCM_NumberOfStudyRelatedInstances, "");
    }

    std::unique_ptr<TestDatabase> db;
    DcmDataset identifier;
};

}  // namespace

TEST_P(HandlerCFindTest, RegionalStudiesFollowTheLocalOnesAndADuplicateIsAnsweredOnce)
{
    int searches = 0;
    // The same handler serves all three requests below, so changed settings must take effect
    // without building a new one. The second study repeats the local UID 1.2.1.
    const HandlerCFind handler([&searches](const AETitle&, DcmDataset*, FindSCUResults& results) {
        ++searches;
        results.studies.push_back(regionalStudy(QStringLiteral("9.9.1"), 4));
        results.studies.push_back(regionalStudy(QStringLiteral("1.2.1"), 5));
    });

    // Not enabled: the local answer alone.
    const Responses local = answer(handler, identifier);
    // One pending response for the stored study, then success.
    EXPECT_EQ(local.statuses, (std::vector<Uint16>{0xFF00, 0x0000}));
    EXPECT_EQ(searches, 0);

    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    // Without extended search a study request stays local.
    EXPECT_EQ(answer(handler, identifier).statuses.size(), 2u);
    EXPECT_EQ(searches, 0);

    ASSERT_TRUE(RegionalArchiveSettings::instance()->setExtendedSearchEnabled(true));
    const Responses merged = answer(handler, identifier);
    EXPECT_EQ(searches, 1);
    // An assertion that stops the test, because the lines below dereference the first two
    // identifiers.
    ASSERT_EQ(merged.statuses, (std::vector<Uint16>{0xFF00, 0xFF00, 0x0000}));
    EXPECT_EQ(valueOf(*merged.identifiers[0], DCM_StudyInstanceUID), QStringLiteral("1.2.1"));
    EXPECT_EQ(valueOf(*merged.identifiers[0], DCM_PatientID), QStringLiteral("P1"));
    // The duplicate is merged, not dropped: the count 5 comes from the regional record while the
    // patient ID stays the local P1.
    EXPECT_EQ(valueOf(*merged.identifiers[0], DCM_NumberOfStudyRelatedInstances), QStringLiteral("5"));
    EXPECT_EQ(valueOf(*merged.identifiers[1], DCM_StudyInstanceUID), QStringLiteral("9.9.1"));
    EXPECT_EQ(valueOf(*merged.identifiers[1], DCM_PatientID), QStringLiteral("REMOTE"));
    EXPECT_EQ(valueOf(*merged.identifiers[1], DCM_NumberOfStudyRelatedInstances), QStringLiteral("4"));
}

TEST_P(HandlerCFindTest, SeriesAndImageRequestsGoToTheRegionalArchiveWhenNothingIsLocal)
{
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    int searches = 0;
    const HandlerCFind handler([&searches](const AETitle&, DcmDataset*, FindSCUResults&) { ++searches; });
    // Inserting replaces the value set in SetUp. Extended search is not switched on here, unlike
    // for the study request above.
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "SERIES");
    identifier.putAndInsertString(DCM_StudyInstanceUID, "1.2.1");
    // A pending response and the final one: the study is held locally, so no search is made.
    EXPECT_EQ(answer(handler, identifier).statuses.size(), 2u);
    EXPECT_EQ(searches, 0);
    // No local study has this UID, so the search runs; it adds nothing, which leaves only the
    // final success.
    identifier.putAndInsertString(DCM_StudyInstanceUID, "9.9.9");
    EXPECT_EQ(answer(handler, identifier).statuses, std::vector<Uint16>{0x0000});
    identifier.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    EXPECT_EQ(answer(handler, identifier).statuses, std::vector<Uint16>{0x0000});
    // One search for the SERIES request and one for the IMAGE request, both for 9.9.9.
    EXPECT_EQ(searches, 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(HandlerCFindTest);
