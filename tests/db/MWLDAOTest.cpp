/*
 * Checks the worklist storage: procedures with their scheduled steps are inserted, searched,
 * changed and removed through MWLDAO, and performed steps through MPPSDAO. A test usually stores
 * entries with stored(), which returns them with their row ids, and uses these ids to address
 * steps and to name the expected results. Two kinds of search are compared: one gives a record for
 * each step, the other a record for each procedure with the statuses of its steps. Results are
 * checked partly through the DAOs and partly by SQL on the tables, so that a wrong write is not
 * hidden by a matching wrong read.
 */
#include "db/MPPSDAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"
#include "dicom/records/Study.h"
#include "support/TestDatabase.h"
#include "support/WorklistEntries.h"

#include <QSet>

#include <gtest/gtest.h>

namespace {

using namespace AttributeKey;

class MWLDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The insert writes the new ids into this copy, so callers must use the returned procedure and
    // not the one they passed. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    ScheduledProceduresWorklist stored(ScheduledProceduresWorklist procedure)
    {
        EXPECT_TRUE(MWLDAO::insert(connection, procedure));
        return procedure;
    }

    // The step ids of the records the worklist search gives for the filter.
    QSet<int> matchingSteps(const AttributeMap& filter)
    {
        const DbResult<MWLDAO::Found> found = MWLDAO::search(connection, filter, ProcedureSearch::Page());
        EXPECT_TRUE(found);
        QSet<int> steps;
        for (const ScheduledProceduresWorklist& record : found.valueOr({}).records) {
            // A procedure with two steps must come as two records of one step each. value(0) gives
            // a default step on an empty list, so a wrong size fails the check without reading
            // past the end.
            EXPECT_EQ(record.steps.size(), 1);
            steps << record.steps.value(0).id;
        }
        return steps;
    }

    QString stepStatus(int stepId)
    {
        // Reads the column itself, so the update tests do not depend on the DAO's own reading.
        return db.scalar(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"), {stepId})
            .toString();
    }

    // Declared before the connection, so the database exists when the connection is made and is
    // still there when it is destroyed.
    TestDatabase db{GetParam()};
    SqlConnection connection;
};

// The first `limit` matches, with the total of all.
ProcedureSearch::Page mwldaoTestCounted(int limit, int offset = 0)
{
    ProcedureSearch::Page page;
    page.limit = limit;
    page.offset = offset;
    // The total is independent of the limit: with 3 matches and a limit of 2, two records come
    // back and the total says 3.
    page.withTotal = true;
    return page;
}

// Lets a whole filter be written as one expression, as the table of search cases needs.
AttributeMap mwldaoTestFilterOf(std::initializer_list<std::pair<int, QVariant>> entries)
{
    AttributeMap filter;
    for (const auto& entry : entries)
        filter.insert(entry.first, entry.second);
    return filter;
}

}  // namespace

TEST_P(MWLDAOTest, InsertWritesTheRowIdsBackAndSearchGivesOneRecordPerStep)
{
    const ScheduledProceduresWorklist procedure = stored(
        worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                      {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US")}));
    ASSERT_GT(procedure.id, 0);
    ASSERT_EQ(procedure.steps.size(), 3);
    // Ids rise in the order the modalities were given, so steps[0] is CT, steps[1] MR and steps[2]
    // US.
    EXPECT_LT(procedure.steps[0].id, procedure.steps[1].id);
    EXPECT_LT(procedure.steps[1].id, procedure.steps[2].id);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = ?"),
                        {procedure.id})
                  .toInt(),
              3);

    // The last argument asks for descending order: US, MR, CT. The limit of 2 then cuts CT off.
    const DbResult<MWLDAO::Found> page
        = MWLDAO::search(connection, mwldaoTestFilterOf({{SpsStatus, QStringLiteral("SCHEDULED")}}),
                         mwldaoTestCounted(2), QStringLiteral("modality"), false);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 3);
    const QVector<ScheduledProceduresWorklist>& found = page->records;
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].steps.value(0).modality, QStringLiteral("US")) << "descending by modality";
    EXPECT_EQ(found[1].steps.value(0).modality, QStringLiteral("MR"));
    const ScheduledProceduresWorklist& record = found[0];
    EXPECT_EQ(record.id, procedure.id);
    EXPECT_EQ(record.patientId, QStringLiteral("P1"));
    EXPECT_EQ(record.patientName, QStringLiteral("DOE^JANE"));
    EXPECT_EQ(record.pregnancyStatus, 4);
    EXPECT_EQ(record.accessionNumber(), QStringLiteral("ACC1"));
    // The admission id and the code meaning are not passed in above; worklistEntry fills them in.
    EXPECT_EQ(record.admissionId(), QStringLiteral("ADM-P1"));
    EXPECT_EQ(record.rpcsCodeMeaning, QStringLiteral("Chest"));
    // The status list of the procedure belongs to searchProcedures; here the status stands in the
    // step.
    EXPECT_TRUE(record.stepStatus.isEmpty());
    EXPECT_EQ(record.steps.value(0).id, procedure.steps[2].id);
    EXPECT_EQ(record.steps.value(0).stationAeTitle, QStringLiteral("CT_ROOM"));
    EXPECT_EQ(record.steps.value(0).status, QStringLiteral("SCHEDULED"));
}

TEST_P(MWLDAOTest, InsertInTheCallersTransactionStaysUntilTheCallerCommits)
{
    // Not const, because the insert writes the row ids into it. The same record is inserted twice:
    // after the rollback it still holds the ids of rows that are gone, and the second insert must
    // work all the same.
    ScheduledProceduresWorklist procedure
        = worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                        {QStringLiteral("CT")});
    {
        // At the end of the block the transaction is destroyed before its connection, and without
        // a commit that undoes the insert.
        SqlConnection caller;
        SqlTransaction transaction(caller);
        // A constructor cannot return a result, so whether the transaction started has to be
        // asked.
        ASSERT_TRUE(transaction.begun());
        ASSERT_TRUE(MWLDAO::insert(caller, procedure));
        EXPECT_GT(procedure.id, 0);
        // Counted outside the caller's transaction, where its rows must not be visible; the id
        // above is known to the caller already.
        EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0) << "not committed yet";
    }
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0) << "rolled back with the holder";
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 0);

    SqlConnection caller;
    SqlTransaction transaction(caller);
    ASSERT_TRUE(transaction.begun());
    ASSERT_TRUE(MWLDAO::insert(caller, procedure));
    ASSERT_TRUE(transaction.commit());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 1);
}

TEST_P(MWLDAOTest, SearchKeysNarrowTheMatchingSteps)
{
    TwoPatientsWorklist worklist;
    // A fatal failure inside the helper ends the helper alone. Without this macro the test would
    // go on and index into empty step lists.
    ASSERT_NO_FATAL_FAILURE(storeTwoPatientsWorklist(worklist));
    const auto& jane = worklist.jane;
    const auto& john = worklist.john;
    const int janeCt = jane.steps[0].id;
    const int janeMr = jane.steps[1].id;
    const int johnCt = john.steps[0].id;
    // One step is moved out of SCHEDULED so that the status key has something to leave out.
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, janeMr, StepStatus::InProgress));

    // Keys of the step (status, modality, station, date) can pick one step of a procedure, while
    // keys of the patient or the order bring all its steps. John's CT step is planned at MR_ROOM,
    // so the station case cannot pass by matching the modality. The range -20240131 has no start
    // and takes everything up to that day.
    const struct {
        const char* name;
        AttributeMap filter;
        QSet<int> steps;
    } cases[] = {
        {"no keys", {}, {janeCt, janeMr, johnCt}},
        {"scheduled only", mwldaoTestFilterOf({{SpsStatus, QStringLiteral("SCHEDULED")}}), {janeCt, johnCt}},
        {"modality", mwldaoTestFilterOf({{SpsModality, QStringLiteral("MR")}}), {janeMr}},
        {"station", mwldaoTestFilterOf({{ScheduledStationAeTitle, QStringLiteral("MR_ROOM")}}), {johnCt}},
        {"date range", mwldaoTestFilterOf({{SpsStartDate, QStringLiteral("20240201-20240228")}}), {johnCt}},
        {"open date range", mwldaoTestFilterOf({{SpsStartDate, QStringLiteral("-20240131")}}), {janeCt, janeMr}},
        {"patient name wildcard",
         mwldaoTestFilterOf({{WorklistPatientName, QStringLiteral("doe*")}}),
         {janeCt, janeMr}},
        {"patient id", mwldaoTestFilterOf({{WorklistPatientId, QStringLiteral("P2")}}), {johnCt}},
        {"accession number", mwldaoTestFilterOf({{WorklistAccessionNumber, QStringLiteral("ACC1")}}), {janeCt, janeMr}},
        {"no match", mwldaoTestFilterOf({{WorklistPatientName, QStringLiteral("NOBODY")}}), {}},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(matchingSteps(testCase.filter), testCase.steps) << testCase.name;
}

TEST_P(MWLDAOTest, ProcedureSearchListsEveryStatusOfAMatchingProcedure)
{
    const auto jane = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"), QStringLiteral("1.2.1"),
                                           QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    stored(worklistEntry(QStringLiteral("P2"), QStringLiteral("ROE^JOHN"), QStringLiteral("1.2.2"),
                         QStringLiteral("ACC2"), {QStringLiteral("US")}));
    // Jane's procedure now has one COMPLETED and one SCHEDULED step; John's has no completed step
    // and must not be found.
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, jane.steps[0].id, StepStatus::Completed));

    const DbResult<MWLDAO::Found> completed
        = MWLDAO::searchProcedures(connection, mwldaoTestFilterOf({{SpsStatus, QStringLiteral("COMPLETED")}}),
                                   mwldaoTestCounted(10), QStringLiteral("patientName"), true);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->total, 1);
    const QVector<ScheduledProceduresWorklist>& found = completed->records;
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, jane.id);
    // A record here stands for the whole procedure, so it carries the statuses but no steps.
    EXPECT_TRUE(found[0].steps.isEmpty());
    // The filter chooses the procedure and does not thin out its statuses: COMPLETED matched, and
    // SCHEDULED is listed too. Compared as sets, because the order is not part of the check.
    EXPECT_EQ(QSet<QString>(found[0].stepStatus.begin(), found[0].stepStatus.end()),
              (QSet<QString>{QStringLiteral("SCHEDULED"), QStringLiteral("COMPLETED")}));

    ProcedureSearch::Page second;
    second.limit = 1;
    // By ascending name the order is DOE^JANE, ROE^JOHN; skipping one and taking one gives
    // ROE^JOHN.
    second.offset = 1;
    const DbResult<MWLDAO::Found> paged
        = MWLDAO::searchProcedures(connection, {}, second, QStringLiteral("patientName"), true);
    ASSERT_TRUE(paged);
    ASSERT_EQ(paged->records.size(), 1);
    EXPECT_EQ(paged->records[0].patientName, QStringLiteral("ROE^JOHN")) << "second page of one";
}

TEST_P(MWLDAOTest, StepStatusesAndStartTimesAreChangedAndRead)
{
    const auto first = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                            QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    const auto second = stored(worklistEntry(QStringLiteral("P2"), QStringLiteral("B"), QStringLiteral("1.2.2"),
                                             QStringLiteral("ACC2"), {QStringLiteral("US")}));
    const int ct = first.steps[0].id;

    // An accession number reaches all steps of its procedure, here CT and MR, and must leave the
    // step of ACC2 alone.
    ASSERT_TRUE(MWLDAO::updateStepStatusByAccessionNumber(connection, QStringLiteral("ACC1"), StepStatus::Canceled));
    EXPECT_EQ(stepStatus(ct), StepStatus::Canceled);
    EXPECT_EQ(stepStatus(first.steps[1].id), StepStatus::Canceled);
    EXPECT_EQ(stepStatus(second.steps[0].id), StepStatus::Scheduled);

    // Addressed by id, this changes one step, and it may leave CANCELED again.
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, ct, StepStatus::InProgress));
    ASSERT_TRUE(MWLDAO::updateStepStartDateTime(connection, ct, QStringLiteral("20240105093000")));
    const DbResult<ScheduledProcedureStep> step = MWLDAO::selectStep(connection, ct);
    ASSERT_TRUE(step);
    EXPECT_EQ(step->id, ct);
    EXPECT_EQ(step->status, StepStatus::InProgress);
    EXPECT_EQ(step->performedStartDateTime, QStringLiteral("20240105093000"));
    // The database is new for the test and holds three steps, so no row has this id.
    EXPECT_TRUE(MWLDAO::selectStep(connection, 999999).isNotFound());

    const DbResult<QVector<ScheduledProcedureStep>> steps = MWLDAO::selectSteps(connection, QStringLiteral("1.2.1"));
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2);
    // The sum of the two ids is the same in either order, so the test does not fix the order of
    // the steps.
    EXPECT_EQ((*steps)[0].id + (*steps)[1].id, ct + first.steps[1].id);

    // The step id alone is not enough: the study UID must be that of the step's procedure, even
    // though the step exists.
    EXPECT_TRUE(MWLDAO::selectStepStatus(connection, QString(), ct).isNotFound());
    EXPECT_TRUE(MWLDAO::selectStepStatus(connection, QStringLiteral("1.2.2"), ct).isNotFound())
        << "the step belongs to another study";
    const DbResult<QString> status = MWLDAO::selectStepStatus(connection, QStringLiteral("1.2.1"), ct);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, StepStatus::InProgress);
    // The same answer by the procedure's row id, for callers that do not have the study UID.
    const DbResult<QString> byProcedure = MWLDAO::selectStepStatusByProcedureId(connection, first.id, ct);
    ASSERT_TRUE(byProcedure);
    EXPECT_EQ(*byProcedure, StepStatus::InProgress);
}

TEST_P(MWLDAOTest, LookupsCountsAndRemovals)
{
    const auto first = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                            QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    const DbResult<int> procedureId = MWLDAO::findProcedureIdByStudyUid(connection, QStringLiteral("1.2.1"));
    ASSERT_TRUE(procedureId);
    EXPECT_EQ(*procedureId, first.id);
    EXPECT_TRUE(MWLDAO::findProcedureIdByStudyUid(connection, QStringLiteral("9.9")).isNotFound());
    // Unlike the lookup above, this one needs the study UID and the step id to fit together.
    EXPECT_TRUE(MWLDAO::findStep(connection, QStringLiteral("1.2.1"), first.steps[1].id));
    EXPECT_TRUE(MWLDAO::findStep(connection, QStringLiteral("9.9"), first.steps[1].id).isNotFound());
    // Counting the steps of an unknown study succeeds with 0, where the lookups above answer not
    // found.
    const struct {
        const char* studyUid;
        int steps;
    } counts[] = {{"1.2.1", 2}, {"9.9", 0}};
    for (const auto& row : counts) {
        const DbResult<int> count = MWLDAO::countStepsByStudyUid(connection, QLatin1String(row.studyUid));
        ASSERT_TRUE(count) << row.studyUid;
        EXPECT_EQ(*count, row.steps) << row.studyUid;
    }

    ASSERT_TRUE(MWLDAO::removeStep(connection, first.steps[0].id));
    // A failed count would show as -1, which no real count can be. The procedure stays while it
    // has a step left.
    EXPECT_EQ(MWLDAO::countStepsByStudyUid(connection, QStringLiteral("1.2.1")).valueOr(-1), 1);
    ASSERT_TRUE(MWLDAO::removeProcedureByStudyUid(connection, QStringLiteral("1.2.1")));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 0) << "the steps go with their procedure";
}

// Five procedures cover the rule. One with a step in progress beside two completed ones stays, as
// does one whose status is spelled out in words. One with completed and discontinued steps goes,
// and so does one without steps. Another without steps stays because a workitem refers to it.
TEST_P(MWLDAOTest, RemoveCompletedKeepsRunningProceduresAndThoseOfWorkitems)
{
    const auto running = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                              QStringLiteral("ACC1"),
                                              {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US")}));
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, running.steps[0].id, StepStatus::InProgress));
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, running.steps[1].id, StepStatus::Completed));
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, running.steps[2].id, StepStatus::Completed));
    const auto reported = stored(worklistEntry(QStringLiteral("P2"), QStringLiteral("B"), QStringLiteral("1.2.2"),
                                               QStringLiteral("ACC2"), {QStringLiteral("CT")}));
    // Written as plain text instead of a StepStatus constant: a procedure with this spelling has
    // to count as running too.
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, reported.steps[0].id, QStringLiteral("IN PROGRESS")));
    const auto done = stored(worklistEntry(QStringLiteral("P3"), QStringLiteral("C"), QStringLiteral("1.2.3"),
                                           QStringLiteral("ACC3"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, done.steps[0].id, StepStatus::Completed));
    ASSERT_TRUE(MWLDAO::updateStepStatus(connection, done.steps[1].id, StepStatus::Discontinued));
    const auto withoutSteps = stored(
        worklistEntry(QStringLiteral("P4"), QStringLiteral("D"), QStringLiteral("1.2.4"), QStringLiteral("ACC4"), {}));
    const auto workitem = stored(
        worklistEntry(QStringLiteral("P5"), QStringLiteral("E"), QStringLiteral("1.2.5"), QStringLiteral("ACC5"), {}));
    // This row is all that sets P5 apart from P4, which has no steps either and is removed.
    db.exec(
        QStringLiteral("INSERT INTO UNIFIED_PROCEDURE_STEP (REQUESTED_PROCEDURE_ID, INSTANCE_UID) VALUES (?, '1.9')"),
        {workitem.id});

    ASSERT_TRUE(MWLDAO::removeCompleted(connection));
    QSet<int> left;
    QSqlQuery rows = db.exec(QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC"));
    // A QSqlQuery stands before its first row after exec, so next() has to be called before the
    // first value is read.
    while (rows.next())
        left << rows.value(0).toInt();
    // P3 and P4 are missing from the set; comparing whole sets catches a wrong removal as well as
    // a wrong survivor.
    EXPECT_EQ(left, (QSet<int>{running.id, reported.id, workitem.id}));
    EXPECT_NE(withoutSteps.id, done.id);
}

TEST_P(MWLDAOTest, FindByIdGivesTheProcedureWithItsFirstStep)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    const DbResult<ScheduledProceduresWorklist> record = MWLDAO::findById(connection, quint64(procedure.id));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->id, procedure.id);
    EXPECT_EQ(record->studyUid, QStringLiteral("1.2.1"));
    // The procedure has two steps, but the lookup by id gives one.
    ASSERT_EQ(record->steps.size(), 1);

    EXPECT_TRUE(MWLDAO::findById(connection, 999999).isNotFound());
}

TEST_P(MWLDAOTest, LongAccessionNumbersAreCutOnReadOnlyWhenTheSiteAsksForIt)
{
    // 21 characters long. Cut to 16, the limit DICOM sets for accession numbers, it reads
    // ACC-0123456789-A.
    const QString longNumber = QStringLiteral("ACC-0123456789-ABCDEF");
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), longNumber,
                         {QStringLiteral("CT")}));
    // Both settings read the same stored row, so the full number must be in the table and the cut
    // must happen on reading.
    for (const bool cut : {false, true}) {
        Study::setCutToStandardLengths(cut);
        const DbResult<MWLDAO::Found> found = MWLDAO::search(connection, {}, ProcedureSearch::Page());
        ASSERT_TRUE(found);
        ASSERT_EQ(found->records.size(), 1);
        EXPECT_EQ(found->records[0].accessionNumber(), cut ? longNumber.left(16) : longNumber);
    }
    // The setting is static and outlives this test, so it is put back for the tests that run
    // afterwards in the same process.
    Study::setCutToStandardLengths(false);
}

TEST_P(MWLDAOTest, PerformedStepsAreStoredAndFoundBySopInstanceUid)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT")}));
    ModalityPerformedProcedureStep performed;
    performed.sopInstanceUid = QStringLiteral("1.2.9.1");
    // The performed step is tied to the worklist by row ids, so the procedure must be stored
    // first.
    performed.requestedProcedureId = procedure.id;
    performed.scheduledProcedureStepId = procedure.steps[0].id;
    performed.studyUid = QStringLiteral("1.2.1");
    ASSERT_TRUE(MPPSDAO::insert(connection, performed));

    EXPECT_TRUE(MPPSDAO::selectBySopInstanceUid(connection, QStringLiteral("1.2.9.2")).isNotFound());
    const DbResult<ModalityPerformedProcedureStep> read
        = MPPSDAO::selectBySopInstanceUid(connection, QStringLiteral("1.2.9.1"));
    ASSERT_TRUE(read);
    EXPECT_GT(read->id, 0);
    EXPECT_EQ(read->requestedProcedureId, procedure.id);
    EXPECT_EQ(read->scheduledProcedureStepId, procedure.steps[0].id);
    EXPECT_EQ(read->studyUid, QStringLiteral("1.2.1"));

    // The accession number was not set on the performed step; it is found through the procedure's
    // id.
    const DbResult<QString> accessionNumber = MPPSDAO::selectAccessionNumber(connection, procedure.id);
    ASSERT_TRUE(accessionNumber);
    EXPECT_EQ(*accessionNumber, QStringLiteral("ACC1"));
    EXPECT_TRUE(MPPSDAO::selectAccessionNumber(connection, 999999).isNotFound());

    // Removing with an id that matches nothing is a success that deletes nothing, so the result
    // does not tell whether a row went; the row count does.
    ASSERT_TRUE(MPPSDAO::removeByStepId(connection, 999999));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_MPPS")), 1);
    ASSERT_TRUE(MPPSDAO::removeByStepId(connection, procedure.steps[0].id));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_MPPS")), 0);
}

// Runs each test above once for either dialect, each time with a new fixture and so an empty
// worklist.
INSTANTIATE_FOR_BOTH_DIALECTS(MWLDAOTest);
