/*
 * Exercises UWLDAO against a database of each dialect: storing a workitem, moving its state,
 * binding its owner, updating and searching it. A workitem is a procedure record with one step,
 * kept in two tables, and after the insert the calls address it by the step's instance UID. The
 * tests insert through the fixture, change the rows through the DAO and read them back, so they
 * judge what was stored and not the record in memory. Once a transaction UID is bound to a step,
 * an update has to carry the same one.
 */
#include "db/SqlConnection.h"
#include "db/UWLDAO.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <QDate>

namespace {

// Patient ID, study UID and accession number are the same for every record; only the instance UID,
// and on request the patient name, tell two workitems apart. The start date 20240315 is what the
// date searches below look for.
UnifiedProceduresWorklist workitem(const QString& instanceUid, const QString& patientName = QStringLiteral("DOE^JANE"))
{
    UnifiedProceduresWorklist record;
    record.patientId = QStringLiteral("P1");
    record.patientName = patientName;
    record.studyUid = QStringLiteral("1.2.9");
    record.setAccessionNumber(QStringLiteral("ACC1"));
    UnifiedProcedureStep step;
    step.instanceUid = instanceUid;
    step.priority = QStringLiteral("MEDIUM");
    step.startDate = QStringLiteral("20240315");
    step.startTime = QStringLiteral("083000");
    // A record without this call has no step, and insert refuses it.
    record.setStep(step);
    return record;
}

// Lets a table of cases write its filters inline as pairs of key and value.
AttributeMap uwldaoTestFilterOf(std::initializer_list<std::pair<int, QVariant>> entries)
{
    AttributeMap filter;
    for (const auto& entry : entries)
        filter.insert(entry.first, entry.second);
    return filter;
}

class UWLDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Takes a copy because insert writes the new ids into its argument, and returns that copy. It
    // uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns one.
    UnifiedProceduresWorklist stored(UnifiedProceduresWorklist record)
    {
        EXPECT_TRUE(UWLDAO::insert(connection, record));
        return record;
    }

    // The matches, with the total of all.
    UWLDAO::Found search(const AttributeMap& filter)
    {
        ProcedureSearch::Page counted;
        counted.withTotal = true;
        const DbResult<UWLDAO::Found> found = UWLDAO::search(connection, filter, true, counted);
        EXPECT_TRUE(found);
        // A failed search has already been reported by the line above; the empty result lets the
        // calling test go on to its own checks.
        return found.valueOr({});
    }

    int rows(const char* table) const
    {
        // A table name cannot be bound as a value, so it is put into the text of the statement.
        return db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table))).toInt();
    }

    // Members are constructed in the order of declaration and destroyed in reverse, so the
    // database exists before the connection opens and until after it is gone.
    TestDatabase db{GetParam()};
    SqlConnection connection;
};

}  // namespace

TEST_P(UWLDAOTest, AWorkitemIsStoredScheduledAndUnownedWhateverItsRecordSays)
{
    UnifiedProceduresWorklist record = workitem(QStringLiteral("1.2.3.1"));
    // Values that insert has to ignore: the row starts as scheduled and without an owner.
    record.step().status = UpsState::InProgress;
    record.step().transactionUid = QStringLiteral("1.9.9");
    ASSERT_TRUE(UWLDAO::insert(connection, record));
    EXPECT_GT(record.id, 0);
    EXPECT_GT(record.step().id, 0);
    // Insert fills in the ids but leaves the state in the caller's record alone, so record and row
    // differ from here on.
    EXPECT_EQ(record.step().status, UpsState::InProgress);

    // An empty filter matches every workitem.
    const QVector<UnifiedProceduresWorklist> found = search({}).records;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, record.id);
    EXPECT_EQ(found[0].patientName, QStringLiteral("DOE^JANE"));
    EXPECT_EQ(found[0].accessionNumber(), QStringLiteral("ACC1"));
    EXPECT_EQ(found[0].step().id, record.step().id);
    EXPECT_EQ(found[0].step().status, UpsState::Scheduled);
    EXPECT_TRUE(found[0].step().transactionUid.isEmpty());
    EXPECT_EQ(found[0].step().startTime, QStringLiteral("083000"));
}

TEST_P(UWLDAOTest, AFailedInsertLeavesNoProcedureRowBehind)
{
    stored(workitem(QStringLiteral("1.2.3.1")));
    // The instance UID is already taken, so the insert fails. The counts below show that no second
    // procedure row is left without its step.
    UnifiedProceduresWorklist twice = workitem(QStringLiteral("1.2.3.1"));
    EXPECT_FALSE(UWLDAO::insert(connection, twice));
    UnifiedProceduresWorklist stepless;
    EXPECT_FALSE(UWLDAO::insert(connection, stepless));
    EXPECT_EQ(rows("DICOM_REQUESTED_PROC"), 1);
    EXPECT_EQ(rows("UNIFIED_PROCEDURE_STEP"), 1);
}

TEST_P(UWLDAOTest, StatesMoveOnlyFromTheirAllowedPreviousState)
{
    const QString uid = stored(workitem(QStringLiteral("1.2.3.1"))).step().instanceUid;
    // A target no state moves to is refused (a failure); a step not in an allowed previous state
    // is not found.
    const struct {
        const char* target;
        // When both flags are false the result is not found: the target is a known one, but the
        // step is not in a state that leads to it.
        bool refused;
        bool updated;
        // The state expected after the call. The entries build on each other, so their order
        // matters: IN_PROGRESS succeeds once from SCHEDULED, its repeat finds no step to move,
        // CANCELED then succeeds, and COMPLETED no longer applies to the canceled step.
        const char* stored;
    } steps[] = {
        {"SCHEDULED", true, false, "SCHEDULED"},      {"COMPLETED", false, false, "SCHEDULED"},
        {"IN PROGRESS", true, false, "SCHEDULED"},    {"IN_PROGRESS", false, true, "IN_PROGRESS"},
        {"IN_PROGRESS", false, false, "IN_PROGRESS"}, {"CANCELED", false, true, "CANCELED"},
        {"COMPLETED", false, false, "CANCELED"},
    };
    for (const auto& step : steps) {
        const DbStatus updated = UWLDAO::updateStepStatus(connection, uid, QLatin1String(step.target));
        EXPECT_EQ(updated.isFailure(), step.refused) << step.target;
        EXPECT_EQ(updated.succeeded(), step.updated) << step.target;
        const DbResult<QString> status = UWLDAO::selectStepStatus(connection, uid);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, QLatin1String(step.stored)) << step.target;
    }
}

TEST_P(UWLDAOTest, TheFirstClaimBindsTheOwner)
{
    const QString uid = stored(workitem(QStringLiteral("1.2.3.1"))).step().instanceUid;
    // A step without an owner passes the check for any claimant. Here and below the fallback given
    // to valueOr is the opposite of the expected answer, so a failed call cannot pass for a
    // correct one.
    EXPECT_EQ(UWLDAO::checkOwnership(connection, uid, QStringLiteral("1.7.1")).valueOr(false), true);
    EXPECT_TRUE(UWLDAO::setTransactionUid(connection, uid, QStringLiteral("1.7.1")));
    // The second claim changes nothing and reports not found, and the first owner still passes the
    // check below.
    EXPECT_TRUE(UWLDAO::setTransactionUid(connection, uid, QStringLiteral("1.7.2")).isNotFound());
    EXPECT_EQ(UWLDAO::checkOwnership(connection, uid, QStringLiteral("1.7.1")).valueOr(false), true);
    EXPECT_EQ(UWLDAO::checkOwnership(connection, uid, QStringLiteral("1.7.2")).valueOr(true), false);

    EXPECT_TRUE(UWLDAO::findStepId(connection, QStringLiteral("1.2.3.404")).isNotFound());
    // For an unknown step the ownership check answers false, whereas findStepId reports not found.
    EXPECT_EQ(UWLDAO::checkOwnership(connection, QStringLiteral("1.2.3.404"), QStringLiteral("1.7.1")).valueOr(true),
              false);
}

TEST_P(UWLDAOTest, UpdatesNeedTheOwnerOnceOneIsBound)
{
    UnifiedProceduresWorklist record = stored(workitem(QStringLiteral("1.2.3.1")));
    const QString uid = record.step().instanceUid;
    record.step().priority = QStringLiteral("HIGH");
    record.rpcsCodeValue = QStringLiteral("CODE1");
    // No owner is bound yet, so a record without a transaction UID may update the step.
    ASSERT_TRUE(UWLDAO::update(connection, uid, record));

    ASSERT_TRUE(UWLDAO::setTransactionUid(connection, uid, QStringLiteral("1.7.1")));
    record.step().priority = QStringLiteral("LOW");
    record.patientName = QStringLiteral("ROE^RICHARD");
    // The record still carries no transaction UID, which is no longer enough; the next attempt
    // carries the wrong one.
    EXPECT_TRUE(UWLDAO::update(connection, uid, record).isNotFound());
    record.step().transactionUid = QStringLiteral("1.7.2");
    EXPECT_TRUE(UWLDAO::update(connection, uid, record).isNotFound());

    QVector<UnifiedProceduresWorklist> found = search({}).records;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].step().priority, QStringLiteral("HIGH"));
    EXPECT_EQ(found[0].rpcsCodeValue, QStringLiteral("CODE1"));
    // The patient name belongs to the procedure and the priority to the step; neither may change
    // when the owner does not match.
    EXPECT_EQ(found[0].patientName, QStringLiteral("DOE^JANE"));

    record.step().transactionUid = QStringLiteral("1.7.1");
    EXPECT_TRUE(UWLDAO::update(connection, uid, record));
    found = search({}).records;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].step().priority, QStringLiteral("LOW"));
    EXPECT_EQ(found[0].patientName, QStringLiteral("ROE^RICHARD"));
    EXPECT_EQ(found[0].step().status, UpsState::Scheduled);
}

TEST_P(UWLDAOTest, SearchesFilterByStepAndPatientKeysAndCountTheMatches)
{
    stored(workitem(QStringLiteral("1.2.3.1")));
    stored(workitem(QStringLiteral("1.2.3.2"), QStringLiteral("ROE^RICHARD")));
    // Gives the second workitem a state of its own, so that the filter by state has exactly one
    // match.
    ASSERT_TRUE(UWLDAO::updateStepStatus(connection, QStringLiteral("1.2.3.2"), UpsState::InProgress));

    const struct {
        const char* name;
        AttributeMap filter;
        // Expected both as the number of records and as the total. Both workitems start on 15
        // March 2024, so that date finds two and the following day none.
        int count;
    } cases[] = {
        {"nothing", AttributeMap(), 2},
        {"state", uwldaoTestFilterOf({{AttributeKey::ProcedureStepState, UpsState::InProgress}}), 1},
        {"patient", uwldaoTestFilterOf({{AttributeKey::WorklistPatientName, QStringLiteral("DOE^JANE")}}), 1},
        {"uid", uwldaoTestFilterOf({{AttributeKey::UpsInstanceUid, QStringLiteral("1.2.3.1")}}), 1},
        {"date", uwldaoTestFilterOf({{AttributeKey::UpsStartDate, QDate(2024, 3, 15)}}), 2},
        {"other date", uwldaoTestFilterOf({{AttributeKey::UpsStartDate, QDate(2024, 3, 16)}}), 0},
    };
    for (const auto& testCase : cases) {
        const UWLDAO::Found found = search(testCase.filter);
        EXPECT_EQ(found.records.size(), testCase.count) << testCase.name;
        EXPECT_EQ(found.total, testCase.count) << testCase.name;
    }
}

TEST_P(UWLDAOTest, TheCancelReasonOverwritesTheDiscontinuationReasonAndTheKeptDataSetOnly)
{
    const QString uid = stored(workitem(QStringLiteral("1.2.3.1"))).step().instanceUid;
    UnifiedProcedureStep reason;
    reason.instanceUid = uid;
    // Set only to show that it is not written: the priority is compared with that of a fresh
    // workitem below.
    reason.priority = QStringLiteral("LOW");
    reason.drcsCodeValue = QStringLiteral("110514");
    reason.drcsCodingSchemeDesignator = QStringLiteral("DCM");
    reason.drcsCodingSchemeVersion = QStringLiteral("1");
    reason.drcsCodeMeaning = QStringLiteral("Wrong entry");
    reason.dataset = QByteArray("\x08\x00\x05\x00CS\x0a\x00ISO_IR 192", 18);
    // The step is found by the instance UID inside the reason; there is no separate argument for
    // it.
    ASSERT_TRUE(UWLDAO::updateCancelReason(connection, reason));
    const DbResult<UnifiedProcedureStep> read = UWLDAO::selectStep(connection, uid);
    ASSERT_TRUE(read);
    const UnifiedProcedureStep& step = *read;
    EXPECT_EQ(step.drcsCodeValue, QStringLiteral("110514"));
    EXPECT_EQ(step.drcsCodingSchemeDesignator, QStringLiteral("DCM"));
    EXPECT_EQ(step.drcsCodingSchemeVersion, QStringLiteral("1"));
    EXPECT_EQ(step.drcsCodeMeaning, QStringLiteral("Wrong entry"));
    EXPECT_EQ(step.dataset, reason.dataset);
    EXPECT_EQ(step.priority, workitem(QStringLiteral("1.2.3.1")).step().priority);
    EXPECT_EQ(step.upcsCodeValue, workitem(QStringLiteral("1.2.3.1")).step().upcsCodeValue);
    EXPECT_TRUE(step.transactionUid.isEmpty()) << "unowned";
    EXPECT_TRUE(UWLDAO::selectStep(connection, QStringLiteral("1.2.3.404")).isNotFound());
}

// The workitem's own data set is kept byte for byte (NUL and high bytes too) beside its rows and
// replaced by an update; a workitem without one reads an empty one.
TEST_P(UWLDAOTest, TheWorkitemsOwnDataSetIsKeptBesideItsRows)
{
    const QByteArray sent("\x08\x00\x05\x00CS\x0a\x00ISO_IR 192\xff", 19);
    UnifiedProceduresWorklist record = workitem(QStringLiteral("1.2.3.5"));
    record.step().dataset = sent;
    const QString uid = stored(record).step().instanceUid;
    const QString bare = stored(workitem(QStringLiteral("1.2.3.6"))).step().instanceUid;
    EXPECT_EQ(UWLDAO::selectStep(connection, uid).valueOr({}).dataset, sent);
    EXPECT_TRUE(UWLDAO::selectStep(connection, bare).valueOr({}).dataset.isEmpty());

    // The length is needed because the added bytes start with a zero byte, where a QByteArray
    // built without one would end.
    const QByteArray merged = sent + QByteArray("\x00\x01", 2);
    const UWLDAO::Found found = search(uwldaoTestFilterOf({{AttributeKey::UpsInstanceUid, uid}}));
    ASSERT_EQ(found.records.size(), 1);
    // The search returns the data set as well, so a record that was found can be changed and
    // handed back to update without losing it.
    UnifiedProceduresWorklist update = found.records.first();
    EXPECT_EQ(update.step().dataset, sent);
    update.step().dataset = merged;
    ASSERT_TRUE(UWLDAO::update(connection, uid, update));
    // The step is read locked inside the caller's transaction.
    ASSERT_TRUE(connection.transaction());
    EXPECT_EQ(UWLDAO::lockStep(connection, uid).valueOr({}).dataset, merged);
    // An unknown UID is not found here too, and the transaction can still be committed afterwards.
    EXPECT_TRUE(UWLDAO::lockStep(connection, QStringLiteral("1.2.3.404")).isNotFound());
    EXPECT_TRUE(connection.commit());
}

INSTANTIATE_FOR_BOTH_DIALECTS(UWLDAOTest);
