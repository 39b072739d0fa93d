#include "db/MPPSDAO.h"
#include "db/MWLDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/Study.h"
#include "support/TestDatabase.h"
#include "support/WorklistEntries.h"

#include <QSet>

#include <gtest/gtest.h>

#include <climits>

namespace {

using namespace AttributeKey;

class MWLDAOTest : public testing::TestWithParam<SqlDialect> {
protected:
    ScheduledProceduresWorklist stored(ScheduledProceduresWorklist procedure)
    {
        EXPECT_TRUE(MWLDAO::insert(procedure, nullptr));
        return procedure;
    }

    // The step ids of the records the worklist search gives for the filter.
    QSet<int> matchingSteps(const AttributeMap& filter)
    {
        QVector<ScheduledProceduresWorklist> found;
        EXPECT_TRUE(MWLDAO::search(filter, found, nullptr, INT_MAX, 0, QString(), true, nullptr));
        QSet<int> steps;
        for (const ScheduledProceduresWorklist& record : found) {
            EXPECT_EQ(record.steps.size(), 1);
            steps << record.steps.value(0).id;
        }
        return steps;
    }

    QString stepStatus(int stepId)
    {
        return db.scalar(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"), {stepId})
            .toString();
    }

    TestDatabase db{GetParam()};
};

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
    EXPECT_LT(procedure.steps[0].id, procedure.steps[1].id);
    EXPECT_LT(procedure.steps[1].id, procedure.steps[2].id);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_SCHEDULED_PROC_STEP WHERE REQUESTED_PROC_ID = ?"),
                        {procedure.id})
                  .toInt(),
              3);

    QVector<ScheduledProceduresWorklist> found;
    int total = -1;
    ASSERT_TRUE(MWLDAO::search(mwldaoTestFilterOf({{SpsStatus, QStringLiteral("SCHEDULED")}}), found, &total, 2, 0,
                               QStringLiteral("modality"), false, nullptr));
    EXPECT_EQ(total, 3);
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0].steps.value(0).modality, QStringLiteral("US")) << "descending by modality";
    EXPECT_EQ(found[1].steps.value(0).modality, QStringLiteral("MR"));
    const ScheduledProceduresWorklist& record = found[0];
    EXPECT_EQ(record.id, procedure.id);
    EXPECT_EQ(record.patientId, QStringLiteral("P1"));
    EXPECT_EQ(record.patientName, QStringLiteral("DOE^JANE"));
    EXPECT_EQ(record.pregnancyStatus, 4);
    EXPECT_EQ(record.accessionNumber(), QStringLiteral("ACC1"));
    EXPECT_EQ(record.admissionId(), QStringLiteral("ADM-P1"));
    EXPECT_EQ(record.rpcsCodeMeaning, QStringLiteral("Chest"));
    EXPECT_TRUE(record.stepStatus.isEmpty());
    EXPECT_EQ(record.steps.value(0).id, procedure.steps[2].id);
    EXPECT_EQ(record.steps.value(0).stationAeTitle, QStringLiteral("CT_ROOM"));
    EXPECT_EQ(record.steps.value(0).status, QStringLiteral("SCHEDULED"));
}

TEST_P(MWLDAOTest, InsertInTheCallersTransactionStaysUntilTheCallerCommits)
{
    ScheduledProceduresWorklist procedure
        = worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                        {QStringLiteral("CT")});
    {
        auto connection = QSharedPointer<SqlConnection>::create();
        ASSERT_TRUE(connection->transaction());
        ASSERT_TRUE(MWLDAO::insert(procedure, connection));
        EXPECT_GT(procedure.id, 0);
        EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0) << "not committed yet";
    }
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0) << "rolled back with the holder";
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 0);

    auto connection = QSharedPointer<SqlConnection>::create();
    ASSERT_TRUE(connection->transaction());
    ASSERT_TRUE(MWLDAO::insert(procedure, connection));
    ASSERT_TRUE(connection->commit());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 1);
}

TEST_P(MWLDAOTest, SearchKeysNarrowTheMatchingSteps)
{
    TwoPatientsWorklist worklist;
    ASSERT_NO_FATAL_FAILURE(storeTwoPatientsWorklist(worklist));
    const auto& jane = worklist.jane;
    const auto& john = worklist.john;
    const int janeCt = jane.steps[0].id;
    const int janeMr = jane.steps[1].id;
    const int johnCt = john.steps[0].id;
    ASSERT_TRUE(MWLDAO::updateStepStatus(janeMr, StepStatus::InProgress, nullptr));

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
    ASSERT_TRUE(MWLDAO::updateStepStatus(jane.steps[0].id, StepStatus::Completed, nullptr));

    QVector<ScheduledProceduresWorklist> found;
    int total = -1;
    ASSERT_TRUE(MWLDAO::searchProcedures(mwldaoTestFilterOf({{SpsStatus, QStringLiteral("COMPLETED")}}), found, &total,
                                         10, 0, QStringLiteral("patientName"), true, nullptr));
    EXPECT_EQ(total, 1);
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].id, jane.id);
    EXPECT_TRUE(found[0].steps.isEmpty());
    EXPECT_EQ(QSet<QString>(found[0].stepStatus.begin(), found[0].stepStatus.end()),
              (QSet<QString>{QStringLiteral("SCHEDULED"), QStringLiteral("COMPLETED")}));

    found.clear();
    ASSERT_TRUE(MWLDAO::searchProcedures({}, found, nullptr, 1, 1, QStringLiteral("patientName"), true, nullptr));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].patientName, QStringLiteral("ROE^JOHN")) << "second page of one";
}

TEST_P(MWLDAOTest, StepStatusesAndStartTimesAreChangedAndRead)
{
    const auto first = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                            QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    const auto second = stored(worklistEntry(QStringLiteral("P2"), QStringLiteral("B"), QStringLiteral("1.2.2"),
                                             QStringLiteral("ACC2"), {QStringLiteral("US")}));
    const int ct = first.steps[0].id;

    ASSERT_TRUE(MWLDAO::updateStepStatusByAccessionNumber(QStringLiteral("ACC1"), StepStatus::Canceled));
    EXPECT_EQ(stepStatus(ct), StepStatus::Canceled);
    EXPECT_EQ(stepStatus(first.steps[1].id), StepStatus::Canceled);
    EXPECT_EQ(stepStatus(second.steps[0].id), StepStatus::Scheduled);

    ASSERT_TRUE(MWLDAO::updateStepStatus(ct, StepStatus::InProgress, nullptr));
    ASSERT_TRUE(MWLDAO::updateStepStartDateTime(ct, QStringLiteral("20240105093000"), nullptr));
    ScheduledProcedureStep step;
    ASSERT_TRUE(MWLDAO::selectStep(ct, step, nullptr));
    EXPECT_EQ(step.id, ct);
    EXPECT_EQ(step.status, StepStatus::InProgress);
    EXPECT_EQ(step.performedStartDateTime, QStringLiteral("20240105093000"));
    ScheduledProcedureStep untouched;
    untouched.modality = QStringLiteral("KEEP");
    ASSERT_TRUE(MWLDAO::selectStep(999999, untouched, nullptr));
    EXPECT_EQ(untouched.modality, QStringLiteral("KEEP"));

    QVector<ScheduledProcedureStep> steps(1);
    ASSERT_TRUE(MWLDAO::selectSteps(QStringLiteral("1.2.1"), steps, nullptr));
    ASSERT_EQ(steps.size(), 3) << "appended";
    EXPECT_EQ(steps[1].id + steps[2].id, ct + first.steps[1].id);

    QString status = QStringLiteral("before");
    EXPECT_FALSE(MWLDAO::selectStepStatus(QString(), ct, status, nullptr));
    ASSERT_TRUE(MWLDAO::selectStepStatus(QStringLiteral("1.2.2"), ct, status, nullptr));
    EXPECT_EQ(status, QStringLiteral("before")) << "the step belongs to another study";
    ASSERT_TRUE(MWLDAO::selectStepStatus(QStringLiteral("1.2.1"), ct, status, nullptr));
    EXPECT_EQ(status, StepStatus::InProgress);
    status.clear();
    ASSERT_TRUE(MWLDAO::selectStepStatusByProcedureId(first.id, ct, status, nullptr));
    EXPECT_EQ(status, StepStatus::InProgress);
}

TEST_P(MWLDAOTest, LookupsCountsAndRemovals)
{
    const auto first = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                            QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    bool found = false;
    ASSERT_TRUE(MWLDAO::findProcedureIdByStudyUid(QStringLiteral("1.2.1"), found));
    EXPECT_TRUE(found);
    ASSERT_TRUE(MWLDAO::findProcedureIdByStudyUid(QStringLiteral("9.9"), found));
    EXPECT_FALSE(found);
    ASSERT_TRUE(MWLDAO::findStep(QStringLiteral("1.2.1"), first.steps[1].id, found));
    EXPECT_TRUE(found);
    ASSERT_TRUE(MWLDAO::findStep(QStringLiteral("9.9"), first.steps[1].id, found));
    EXPECT_FALSE(found);
    int count = -5;
    ASSERT_TRUE(MWLDAO::countStepsByStudyUid(QStringLiteral("1.2.1"), count));
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(MWLDAO::countStepsByStudyUid(QStringLiteral("9.9"), count));
    EXPECT_EQ(count, 0);

    ASSERT_TRUE(MWLDAO::removeStep(first.steps[0].id));
    ASSERT_TRUE(MWLDAO::countStepsByStudyUid(QStringLiteral("1.2.1"), count));
    EXPECT_EQ(count, 1);
    ASSERT_TRUE(MWLDAO::removeProcedureByStudyUid(QStringLiteral("1.2.1")));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_REQUESTED_PROC")), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SCHEDULED_PROC_STEP")), 0) << "the steps go with their procedure";
}

TEST_P(MWLDAOTest, RemoveCompletedKeepsRunningProceduresAndThoseOfWorkitems)
{
    const auto running = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                              QStringLiteral("ACC1"),
                                              {QStringLiteral("CT"), QStringLiteral("MR"), QStringLiteral("US")}));
    ASSERT_TRUE(MWLDAO::updateStepStatus(running.steps[0].id, StepStatus::InProgress, nullptr));
    ASSERT_TRUE(MWLDAO::updateStepStatus(running.steps[1].id, StepStatus::Completed, nullptr));
    ASSERT_TRUE(MWLDAO::updateStepStatus(running.steps[2].id, StepStatus::Completed, nullptr));
    const auto reported = stored(worklistEntry(QStringLiteral("P2"), QStringLiteral("B"), QStringLiteral("1.2.2"),
                                               QStringLiteral("ACC2"), {QStringLiteral("CT")}));
    ASSERT_TRUE(MWLDAO::updateStepStatus(reported.steps[0].id, QStringLiteral("IN PROGRESS"), nullptr));
    const auto done = stored(worklistEntry(QStringLiteral("P3"), QStringLiteral("C"), QStringLiteral("1.2.3"),
                                           QStringLiteral("ACC3"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    ASSERT_TRUE(MWLDAO::updateStepStatus(done.steps[0].id, StepStatus::Completed, nullptr));
    ASSERT_TRUE(MWLDAO::updateStepStatus(done.steps[1].id, StepStatus::Discontinued, nullptr));
    const auto withoutSteps = stored(
        worklistEntry(QStringLiteral("P4"), QStringLiteral("D"), QStringLiteral("1.2.4"), QStringLiteral("ACC4"), {}));
    const auto workitem = stored(
        worklistEntry(QStringLiteral("P5"), QStringLiteral("E"), QStringLiteral("1.2.5"), QStringLiteral("ACC5"), {}));
    db.exec(
        QStringLiteral("INSERT INTO UNIFIED_PROCEDURE_STEP (REQUESTED_PROCEDURE_ID, INSTANCE_UID) VALUES (?, '1.9')"),
        {workitem.id});

    ASSERT_TRUE(MWLDAO::removeCompleted());
    QSet<int> left;
    QSqlQuery rows = db.exec(QStringLiteral("SELECT ID FROM DICOM_REQUESTED_PROC"));
    while (rows.next())
        left << rows.value(0).toInt();
    EXPECT_EQ(left, (QSet<int>{running.id, reported.id, workitem.id}));
    EXPECT_NE(withoutSteps.id, done.id);
}

TEST_P(MWLDAOTest, FindByIdGivesTheProcedureWithItsFirstStep)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")}));
    ScheduledProceduresWorklist record;
    ASSERT_TRUE(MWLDAO::findById(record, quint64(procedure.id), nullptr));
    EXPECT_EQ(record.id, procedure.id);
    EXPECT_EQ(record.studyUid, QStringLiteral("1.2.1"));
    ASSERT_EQ(record.steps.size(), 1);

    ScheduledProceduresWorklist absent;
    ASSERT_TRUE(MWLDAO::findById(absent, 999999, nullptr));
    EXPECT_EQ(absent.id, -1);
    EXPECT_TRUE(absent.steps.isEmpty());
}

TEST_P(MWLDAOTest, LongAccessionNumbersAreCutOnReadOnlyWhenTheSiteAsksForIt)
{
    const QString longNumber = QStringLiteral("ACC-0123456789-ABCDEF");
    stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"), longNumber,
                         {QStringLiteral("CT")}));
    for (const bool cut : {false, true}) {
        Study::setCutToStandardLengths(cut);
        QVector<ScheduledProceduresWorklist> found;
        ASSERT_TRUE(MWLDAO::search({}, found, nullptr, 10, 0, QString(), true, nullptr));
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found[0].accessionNumber(), cut ? longNumber.left(16) : longNumber);
    }
    Study::setCutToStandardLengths(false);
}

TEST_P(MWLDAOTest, PerformedStepsAreStoredAndFoundBySopInstanceUid)
{
    const auto procedure = stored(worklistEntry(QStringLiteral("P1"), QStringLiteral("A"), QStringLiteral("1.2.1"),
                                                QStringLiteral("ACC1"), {QStringLiteral("CT")}));
    SqlConnection connection;
    ModalityPerformedProcedureStep performed;
    performed.sopInstanceUid = QStringLiteral("1.2.9.1");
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

    const DbResult<QString> accessionNumber = MPPSDAO::selectAccessionNumber(connection, procedure.id);
    ASSERT_TRUE(accessionNumber);
    EXPECT_EQ(*accessionNumber, QStringLiteral("ACC1"));
    EXPECT_TRUE(MPPSDAO::selectAccessionNumber(connection, 999999).isNotFound());

    ASSERT_TRUE(MPPSDAO::removeByStepId(connection, 999999));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_MPPS")), 1);
    ASSERT_TRUE(MPPSDAO::removeByStepId(connection, procedure.steps[0].id));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_MPPS")), 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(MWLDAOTest);
