/*
 * Checks how a workitem held as rows becomes a DICOM dataset, how an update is merged into it, and
 * how one is built from an attribute map. The tests start from workitemIn or an empty workitem,
 * run one conversion and read the result back through small lookup helpers. Attributes that have
 * no column travel as encoded bytes in the step's dataset field, and the conversion puts the row's
 * values together with them. The last test compares two ways to the same answer byte by byte.
 */
#include "dicom/datasets/UpsStoredDataset.h"
#include "dicom/datasets/UpsWorkitemDataset.h"
#include "dicom/datasets/UpsWorkitemFromMap.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcostrmb.h"
#include "dcmtk/dcmdata/dcsequen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The finish date and time are filled in for every state, so the tests can tell that a state, and
// not a missing value, decides whether an end or cancellation moment is written. The state goes in
// unchecked, which lets a test pass an odd spelling.
UnifiedProceduresWorklist workitemIn(const QString& state)
{
    UnifiedProceduresWorklist workitem;
    // The umlaut lies outside ASCII, so this name comes back intact only if the dataset's bytes
    // really are UTF-8.
    workitem.patientName = QStringLiteral("MÜLLER^ANNA");
    UnifiedProcedureStep step;
    step.status = state;
    step.instanceUid = QStringLiteral("1.2.3");
    step.startDate = QStringLiteral("20240315");
    step.startTime = QStringLiteral("083000");
    step.finishDate = QStringLiteral("20240316");
    step.finishTime = QStringLiteral("101500");
    step.upcsCodeValue = QStringLiteral("121726");
    step.drcsCodeValue = QStringLiteral("110514");
    step.drcsCodingSchemeVersion = QStringLiteral("1");
    workitem.setStep(step);
    return workitem;
}

// A missing tag and an empty value both come back as an empty string, so a test that needs absence
// asks tagExists instead. The bytes are decoded as UTF-8 whatever character set the item declares;
// Latin-1 bytes for an umlaut would not compare equal.
QString text(DcmItem& item, const DcmTagKey& tag)
{
    OFString value;
    item.findAndGetOFStringArray(tag, value);
    return QString::fromUtf8(value.c_str());
}

// Gives 0 for a missing sequence as well as for one without items, and looks only at the item's
// own level, not inside nested sequences.
unsigned long upsWorkitemTestItems(DcmItem& item, const DcmTagKey& sequence)
{
    DcmSequenceOfItems* found = nullptr;
    return item.findAndGetSequence(sequence, found).good() ? found->card() : 0;
}

}  // namespace

TEST(UpsWorkitemTest, DateTimesJoinAValidDateWithItsTimeOrMidnight)
{
    // The date decides whether there is a result at all: without one, or with month 13, the joined
    // value is empty even beside a good time. A time that is empty or invalid, such as hour 99,
    // falls back to 000000 and the date is kept.
    const struct {
        const char* date;
        const char* time;
        const char* joined;
    } cases[] = {
        {"20240315", "083000", "20240315083000"},
        {"20240315", "", "20240315000000"},
        {"20240315", "99", "20240315000000"},
        {"", "083000", ""},
        {"20241332", "083000", ""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(upsDateTime(QLatin1String(testCase.date), QLatin1String(testCase.time)),
                  QLatin1String(testCase.joined))
            << testCase.date << " " << testCase.time;
    }
}

TEST(UpsWorkitemTest, FinalStatesAddTheirCancellationOrPerformedProcedure)
{
    // The state is compared with its exact case: "canceled" gets no progress item, though the text
    // is still written to the state attribute as it stands. IN_PROGRESS has no performed item here
    // because the row holds no performed start.
    const struct {
        const char* state;
        unsigned long performedItems;
        unsigned long progressItems;
    } cases[] = {
        {"SCHEDULED", 0, 0}, {"IN_PROGRESS", 0, 0}, {"CANCELED", 0, 1}, {"canceled", 0, 0}, {"COMPLETED", 1, 0},
    };
    for (const auto& testCase : cases) {
        const auto dataset = upsWorkitemToDataset(workitemIn(QLatin1String(testCase.state)));
        EXPECT_EQ(upsWorkitemTestItems(*dataset, DCM_UnifiedProcedureStepPerformedProcedureSequence),
                  testCase.performedItems)
            << testCase.state;
        EXPECT_EQ(upsWorkitemTestItems(*dataset, DCM_ProcedureStepProgressInformationSequence), testCase.progressItems)
            << testCase.state;
        EXPECT_EQ(text(*dataset, DCM_ProcedureStepState), QLatin1String(testCase.state));
    }

    // The row's finish columns serve as the cancellation moment here: 20240316 and 101500 give
    // 20240316101500. The drcs columns fill the discontinuation reason nested in the progress
    // item, while the upcs code goes to a sequence at the top level.
    const auto canceled = upsWorkitemToDataset(workitemIn(QStringLiteral("CANCELED")));
    DcmItem* progress = nullptr;
    ASSERT_TRUE(canceled->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0).good());
    EXPECT_EQ(text(*progress, DCM_ProcedureStepCancellationDateTime), QStringLiteral("20240316101500"));
    DcmItem* reason = nullptr;
    ASSERT_TRUE(progress->findAndGetSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, reason, 0).good());
    EXPECT_EQ(text(*reason, DCM_CodeValue), QStringLiteral("110514"));
    EXPECT_EQ(text(*reason, DCM_CodingSchemeVersion), QStringLiteral("1"));
    DcmItem* code = nullptr;
    ASSERT_TRUE(canceled->findAndGetSequenceItem(DCM_ScheduledWorkitemCodeSequence, code, 0).good());
    EXPECT_EQ(text(*code, DCM_CodeValue), QStringLiteral("121726"));

    // A performer's report shows while the workitem runs; the end only once it is completed.
    UnifiedProceduresWorklist running = workitemIn(QStringLiteral("IN_PROGRESS"));
    running.step().performedStartDate = QStringLiteral("20240315");
    running.step().performedStartTime = QStringLiteral("084500");
    // The row still has its finish of 20240316, so the empty end below shows that the state holds
    // it back. A performed start alone is enough to make the performed item.
    const auto reported = upsWorkitemToDataset(running);
    DcmItem* performed = nullptr;
    ASSERT_TRUE(
        reported->findAndGetSequenceItem(DCM_UnifiedProcedureStepPerformedProcedureSequence, performed, 0).good());
    EXPECT_EQ(text(*performed, DCM_PerformedProcedureStepStartDateTime), QStringLiteral("20240315084500"));
    EXPECT_EQ(text(*performed, DCM_PerformedProcedureStepEndDateTime), QString());
}

// A cancel request's reason joins the first progress item of the kept attributes, beside what the
// item held, in UTF-8, also for a workitem stored without kept attributes; the cancellation's moment
// and code stay the rows'.
TEST(UpsWorkitemTest, ACancelReasonJoinsTheKeptProgressItem)
{
    DcmDataset sent;
    // Latin-1 is declared on purpose: the reason added later contains an ß, so the merged
    // attributes must not be left under this character set with UTF-8 text in them.
    sent.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 100");
    DcmItem* sentProgress = nullptr;
    // Item number -2 makes DCMTK append a new item, creating the sequence first if there is none.
    ASSERT_TRUE(sent.findOrCreateSequenceItem(DCM_ProcedureStepProgressInformationSequence, sentProgress, -2).good());
    sentProgress->putAndInsertString(DCM_ProcedureStepProgressDescription, "Planning");
    const QByteArray kept = UpsStoredDataset::encode(sent);
    // An empty result would turn the second round of the loop into a repeat of the first.
    ASSERT_FALSE(kept.isEmpty());
    const QString reason = QStringLiteral("Patientin verließ die Station");
    // The first round has nothing to join, so the reason needs a progress item made for it; the
    // second must find the item that holds "Planning" and leave that text in place.
    for (const QByteArray& stored : {QByteArray(), kept}) {
        const char* const which = stored.isEmpty() ? "without kept attributes" : "with kept attributes";
        UnifiedProceduresWorklist workitem = workitemIn(QStringLiteral("CANCELED"));
        workitem.step().dataset = UpsStoredDataset::withCancelReason(stored, reason);
        const auto dataset = upsWorkitemToDataset(workitem);
        DcmItem* progress = nullptr;
        ASSERT_TRUE(dataset->findAndGetSequenceItem(DCM_ProcedureStepProgressInformationSequence, progress, 0).good())
            << which;
        EXPECT_EQ(text(*progress, DCM_ReasonForCancellation), reason) << which;
        EXPECT_EQ(text(*progress, DCM_ProcedureStepProgressDescription),
                  stored.isEmpty() ? QString() : QStringLiteral("Planning"))
            << which;
        // The moment and the code come from the row's columns in both rounds, since neither the
        // kept attributes nor the reason supply them.
        EXPECT_EQ(text(*progress, DCM_ProcedureStepCancellationDateTime), QStringLiteral("20240316101500")) << which;
        DcmItem* code = nullptr;
        ASSERT_TRUE(
            progress->findAndGetSequenceItem(DCM_ProcedureStepDiscontinuationReasonCodeSequence, code, 0).good())
            << which;
        EXPECT_EQ(text(*code, DCM_CodeValue), QStringLiteral("110514")) << which;
    }
    // Bytes that cannot be decoded are handed back unchanged, without the reason, so what was kept
    // is not replaced by a dataset holding the reason alone.
    EXPECT_EQ(UpsStoredDataset::withCancelReason(QByteArray("unreadable"), reason), QByteArray("unreadable"));
}

TEST(UpsWorkitemTest, TheDatasetCarriesItsTextsInUtf8AndItsScheduledMomentsAtTheTopLevel)
{
    const auto dataset = upsWorkitemToDataset(workitemIn(QStringLiteral("SCHEDULED")));
    // ISO_IR 192 is DICOM's name for UTF-8; it has to agree with the bytes of the patient name
    // checked next.
    EXPECT_EQ(text(*dataset, DCM_SpecificCharacterSet), QStringLiteral("ISO_IR 192"));
    EXPECT_EQ(text(*dataset, DCM_PatientName), QStringLiteral("MÜLLER^ANNA"));
    EXPECT_EQ(text(*dataset, DCM_SOPClassUID), QStringLiteral("1.2.840.10008.5.1.4.34.6.1"));
    EXPECT_EQ(text(*dataset, DCM_SOPInstanceUID), QStringLiteral("1.2.3"));
    EXPECT_FALSE(dataset->tagExists(DCM_TransactionUID));
    EXPECT_EQ(text(*dataset, DCM_ScheduledProcedureStepStartDateTime), QStringLiteral("20240315083000"));
    EXPECT_FALSE(dataset->tagExists(DCM_UnifiedProcedureStepPerformedProcedureSequence));
}

TEST(UpsWorkitemTest, AnUpdateTakesOverOnlyNonEmptyChangeableValues)
{
    UnifiedProceduresWorklist stored = workitemIn(QStringLiteral("IN_PROGRESS"));
    stored.step().transactionUid = QStringLiteral("1.7.1");
    stored.step().priority = QStringLiteral("LOW");
    // Fields left unset here stay empty, and an empty incoming value must not erase a stored one:
    // the start time is not sent, so 083000 survives the merge.
    UnifiedProceduresWorklist incoming;
    incoming.patientName = QStringLiteral("ROE^RICHARD");
    incoming.rpcsCodeValue = QStringLiteral("RP1");
    incoming.studyUid = QStringLiteral("9.8");
    UnifiedProcedureStep change;
    // State, transaction UID and instance UID arrive with values that differ from the stored ones,
    // so the checks below can tell that the merge ignored them.
    change.status = QStringLiteral("COMPLETED");
    change.transactionUid = QStringLiteral("1.7.2");
    change.instanceUid = QStringLiteral("9.9");
    change.priority = QStringLiteral("HIGH");
    change.finishDate = QStringLiteral("20250101");
    incoming.setStep(change);

    stored.mergeUpdate(incoming);
    // The incoming step is merged into the stored one; appending it would give two.
    EXPECT_EQ(stored.steps.size(), 1);
    EXPECT_EQ(stored.step().priority, QStringLiteral("HIGH"));
    EXPECT_EQ(stored.rpcsCodeValue, QStringLiteral("RP1"));
    // The patient's attributes searches match are the update's to change; the study is not.
    EXPECT_EQ(stored.patientName, QStringLiteral("ROE^RICHARD"));
    // The stored workitem has no study UID of its own from workitemIn, so the check is only that
    // the incoming one was not taken.
    EXPECT_NE(stored.studyUid, QStringLiteral("9.8"));
    EXPECT_EQ(stored.step().status, QStringLiteral("IN_PROGRESS"));
    EXPECT_EQ(stored.step().transactionUid, QStringLiteral("1.7.1"));
    EXPECT_EQ(stored.step().instanceUid, QStringLiteral("1.2.3"));
    // The end of the performed procedure is the performer's to report.
    EXPECT_EQ(stored.step().finishDate, QStringLiteral("20250101"));
    EXPECT_EQ(stored.step().startTime, QStringLiteral("083000"));
}

TEST(UpsWorkitemTest, AWorkitemFromAMapHasOneStepAndAnEmptyStateWhenNoneIsGiven)
{
    AttributeMap map;
    map.insert(AttributeKey::WorklistPatientName, QStringLiteral("DOE^JANE"));
    map.insert(AttributeKey::UpsInstanceUid, QStringLiteral("1.2.3"));
    map.insert(AttributeKey::HumanPerformerName, QStringLiteral("SMITH"));
    map.insert(AttributeKey::AdmissionId, QStringLiteral("ADM"));
    const UnifiedProceduresWorklist workitem = upsWorkitemFromMap(map);
    EXPECT_EQ(workitem.steps.size(), 1);
    EXPECT_EQ(workitem.patientName, QStringLiteral("DOE^JANE"));
    EXPECT_EQ(workitem.step().instanceUid, QStringLiteral("1.2.3"));
    EXPECT_EQ(workitem.step().performerName, QStringLiteral("SMITH"));
    // The state stays empty when the map has none, with no default such as SCHEDULED filled in, so
    // a caller can still see that none was given.
    EXPECT_TRUE(workitem.step().status.isEmpty());
    // The map did contain an AdmissionId, yet it is not carried over into the workitem.
    EXPECT_TRUE(workitem.admissionId().isEmpty());
}

namespace {

// Writes the dataset as implicit little endian with explicit lengths. The buffer gets exactly the
// size that getLength reports, so both calls must name the same syntax and length encoding.
// transferInit has to come before the write and transferEnd after it, because DCMTK keeps the
// progress of a transfer inside the objects. A failed write gives an empty array.
QByteArray upsWorkitemTestBytes(DcmDataset& dataset)
{
    dataset.transferInit();
    const Uint32 length = dataset.getLength(EXS_LittleEndianImplicit, EET_ExplicitLength);
    QByteArray bytes(int(length), '\0');
    DcmOutputBufferStream stream(bytes.data(), offile_off_t(length));
    const OFCondition written = dataset.write(stream, EXS_LittleEndianImplicit, EET_ExplicitLength, nullptr);
    dataset.transferEnd();
    return written.good() ? bytes : QByteArray();
}

}  // namespace

// An N-GET answers the listed attributes in tag order, whatever the list's order, repeats or
// strangers, and a kept value too long for its VR's 16-bit length (kept as UN) in its own VR, also
// in the last of many items: the same bytes as the whole answer with the others deleted.
TEST(UpsWorkitemTest, AListedAnswerKeepsTheListedAttributesAndTheirLongValues)
{
    DcmDataset sent;
    sent.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    sent.putAndInsertString(DCM_WorklistLabel, "CT");
    sent.putAndInsertString(DCM_ProcedureStepLabel, "Chest");
    // 70000 bytes exceed 65535, the most a 16-bit length field can express.
    const std::string longText(70000, 'x');
    sent.putAndInsertString(DCM_CommentsOnTheScheduledProcedureStep, longText.c_str());
    constexpr int items = 300;
    for (int index = 0; index < items; ++index) {
        DcmItem* input = nullptr;
        ASSERT_TRUE(sent.findOrCreateSequenceItem(DCM_InputInformationSequence, input, -2).good());
        input->putAndInsertString(DCM_StudyInstanceUID, ("1.2.3." + std::to_string(index)).c_str());
        // Only the last of the 300 items gets the long text, so a conversion that looks at the top
        // level or at the first items alone would miss it.
        if (index == items - 1)
            input->putAndInsertString(DCM_ImageComments, longText.c_str());
    }
    UnifiedProceduresWorklist workitem = workitemIn(QStringLiteral("SCHEDULED"));
    workitem.step().dataset = UpsStoredDataset::encode(sent);
    // This value comes from the row and not from the kept attributes, so the answer must draw on
    // both sources.
    workitem.step().readinessState = QStringLiteral("READY");
    // Group and element alternate, seven pairs in all. (0040,4021) is listed twice, (0071,1000) is
    // an attribute the workitem lacks, and the order is not ascending. The length passed below
    // counts the single numbers, 14, not the pairs.
    const Uint16 list[] = {0x0040, 0x4021, 0x0040, 0x0400, 0x0071, 0x1000, 0x0040,
                           0x4041, 0x0008, 0x0018, 0x0040, 0x4021, 0x0010, 0x0010};
    const auto answer = upsWorkitemToListedDataset(workitem, list, int(std::size(list)));

    std::vector<DcmTagKey> answered;
    for (DcmObject* element = answer->nextInContainer(nullptr); element; element = answer->nextInContainer(element))
        answered.push_back(element->getTag());
    // Six tags: the five different listed ones the workitem has, plus the character set, which is
    // answered unasked because the texts cannot be read without it.
    const std::vector<DcmTagKey> expected{
        DCM_SpecificCharacterSet,     DCM_SOPInstanceUID,     DCM_PatientName, DCM_CommentsOnTheScheduledProcedureStep,
        DCM_InputInformationSequence, DCM_InputReadinessState};
    EXPECT_EQ(answered, expected);
    DcmElement* comments = nullptr;
    ASSERT_TRUE(answer->findAndGetElement(DCM_CommentsOnTheScheduledProcedureStep, comments).good());
    // A long value kept as UN must have been turned back into LT; a peer would otherwise receive
    // bytes of unknown type.
    EXPECT_EQ(comments->ident(), EVR_LT);
    EXPECT_EQ(upsWorkitemTestItems(*answer, DCM_InputInformationSequence), static_cast<unsigned long>(items));
    DcmItem* last = nullptr;
    ASSERT_TRUE(answer->findAndGetSequenceItem(DCM_InputInformationSequence, last, items - 1).good());
    DcmElement* imageComments = nullptr;
    ASSERT_TRUE(last->findAndGetElement(DCM_ImageComments, imageComments).good());
    EXPECT_EQ(imageComments->ident(), EVR_LT);
    EXPECT_EQ(text(*last, DCM_ImageComments).size(), int(longText.size()));

    const auto whole = upsWorkitemToPeerDataset(workitem);
    // The tags are collected first and deleted afterwards, because deleting an element during the
    // walk would free the very object nextInContainer continues from.
    std::vector<DcmTagKey> unlisted;
    for (DcmObject* element = whole->nextInContainer(nullptr); element; element = whole->nextInContainer(element)) {
        if (std::find(expected.begin(), expected.end(), element->getTag()) == expected.end())
            unlisted.push_back(element->getTag());
    }
    // Without any unlisted element the comparison below would say nothing about the selection.
    EXPECT_FALSE(unlisted.empty());
    for (const DcmTagKey& tag : unlisted)
        whole->findAndDeleteElement(tag);
    EXPECT_EQ(upsWorkitemTestBytes(*answer), upsWorkitemTestBytes(*whole));
}
