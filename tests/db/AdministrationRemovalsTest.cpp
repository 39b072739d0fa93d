/*
 * Checks deletions, resets and sorting that span several tables, on both SQL dialects. Records are
 * prepared through IndexRecords, worklistEntry and the DAOs, one operation is run, and the tables
 * are then counted through the fixture's database, apart from the connection under test. Removing
 * a storage has to take effect completely or not at all, and resetting a step depends on its
 * status.
 */
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "db/MPPSDAO.h"
#include "db/SqlConnection.h"
#include "db/MWLDAO.h"
#include "dicom/records/StorageDevice.h"
#include "support/IndexRecords.h"
#include "support/TestDatabase.h"
#include "support/WorklistEntries.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class AdministrationRemovalsTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Created before the body of each test and destroyed after it, so connections opened in the
    // test are gone by then.
    TestDatabase db{GetParam()};
};

}  // namespace

TEST_P(AdministrationRemovalsTest, StorageGoesWithItsObjectsAndEmptiedStudiesOrNotAtAll)
{
    // Takes a connection of its own for each call and returns it at once, so the counts that
    // follow see only what was really committed.
    const auto removeStorage = [](int id) {
        SqlConnection connection;
        return bool(
            DicomStorageDevicesDAO::removeWithObjects(connection, StorageDevice(id, QStringLiteral("/data/removed"))));
    };
    const int kept = IndexRecords::insertDevice(QStringLiteral("/data/kept"));
    const int removed = IndexRecords::insertDevice(QStringLiteral("/data/removed"));
    // Two objects on the storage to be removed and one on the other make the three objects and two
    // studies counted below.
    IndexRecords::storeStudy(QStringLiteral("1.2.1"), QStringLiteral("P1"), QStringLiteral("DOE^JANE"), removed, 2);
    IndexRecords::storeStudy(QStringLiteral("1.2.2"), QStringLiteral("P2"), QStringLiteral("ROE^JOHN"), kept, 1);

    // A row that holds on to the storage makes its removal fail at the last statement.
    db.exec(QStringLiteral(
        "CREATE TABLE STORAGE_PIN (DEVICE_ID INT, FOREIGN KEY (DEVICE_ID) REFERENCES DICOM_STORAGE_DEVICES (ID))"));
    db.exec(QStringLiteral("INSERT INTO STORAGE_PIN (DEVICE_ID) VALUES (?)"), {removed});
    // The objects are deleted before the storage row is refused, so unchanged counts show that
    // those deletions were rolled back.
    EXPECT_FALSE(removeStorage(removed));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 3);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 2);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STORAGE_DEVICES")), 2);

    db.exec(QStringLiteral("DELETE FROM STORAGE_PIN"));
    EXPECT_TRUE(removeStorage(removed));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    // Study 1.2.1 had objects only on the removed storage and goes with them. Study 1.2.2 lies on
    // the other one and keeps its object, its series and its row.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT STUDY_UID FROM DICOM_STUDIES")).toString(), QStringLiteral("1.2.2"));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT ID FROM DICOM_STORAGE_DEVICES")).toInt(), kept);
}

TEST_P(AdministrationRemovalsTest, ResetDropsThePerformedStepsOfARunningStepOnly)
{
    ScheduledProceduresWorklist procedure
        = worklistEntry(QStringLiteral("P1"), QStringLiteral("DOE^JANE"), QStringLiteral("1.2.1"),
                        QStringLiteral("ACC1"), {QStringLiteral("CT"), QStringLiteral("MR")});
    SqlConnection connection;
    ASSERT_TRUE(MWLDAO::insert(connection, procedure));
    // Filled after the insert so that the ids are those of the stored steps. The last field is the
    // number of performed steps expected after the reset: 0 for the step in progress, 1 for the
    // completed one.
    const struct {
        int step;
        QString status;
        int performedLeft;
    } cases[] = {{procedure.steps[0].id, StepStatus::InProgress, 0}, {procedure.steps[1].id, StepStatus::Completed, 1}};
    for (const auto& row : cases) {
        const auto performed = makeSharedMpps();
        // The step id makes the UID different in each round.
        performed->sopInstanceUid = QStringLiteral("1.2.1.9.%1").arg(row.step);
        performed->requestedProcedureId = procedure.id;
        performed->scheduledProcedureStepId = row.step;
        performed->studyUid = procedure.studyUid;
        ASSERT_TRUE(MPPSDAO::insert(connection, *performed));
        ASSERT_TRUE(MWLDAO::updateStepStatus(connection, row.step, row.status));

        ASSERT_TRUE(MWLDAO::resetStep(connection, procedure.studyUid, row.step));
        // The step returns to Scheduled in both cases; only the fate of its performed step
        // differs.
        EXPECT_EQ(
            db.scalar(QStringLiteral("SELECT STEP_STATUS FROM DICOM_SCHEDULED_PROC_STEP WHERE ID = ?"), {row.step})
                .toString(),
            StepStatus::Scheduled);
        EXPECT_EQ(
            db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_MPPS WHERE SCHEDULED_PROC_STEP_ID = ?"), {row.step})
                .toInt(),
            row.performedLeft)
            << row.status.toStdString();
    }
    // The step id exists but the study UID does not match, so the id alone must not be enough. The
    // answer is "not found" rather than a silent success.
    EXPECT_TRUE(MWLDAO::resetStep(connection, QString(), procedure.steps[0].id).isNotFound());
}

TEST_P(AdministrationRemovalsTest, ProceduresSortByTheirStepsLeastAscendingAndGreatestDescending)
{
    // A: steps on the 10th and the 30th; B: on the 20th.
    ScheduledProceduresWorklist a
        = worklistEntry(QStringLiteral("PA"), QStringLiteral("A"), QStringLiteral("1.2.1"), QStringLiteral("ACC1"),
                        {QStringLiteral("CT")}, QStringLiteral("20240110"));
    // A copy of the first step with only the date changed, which gives procedure A two dates
    // around the one of B.
    ScheduledProcedureStep late = a.steps[0];
    late.startDate = QStringLiteral("20240130");
    a.steps.append(late);
    ScheduledProceduresWorklist b
        = worklistEntry(QStringLiteral("PB"), QStringLiteral("B"), QStringLiteral("1.2.2"), QStringLiteral("ACC2"),
                        {QStringLiteral("CT")}, QStringLiteral("20240120"));
    SqlConnection connection;
    ASSERT_TRUE(MWLDAO::insert(connection, a));
    ASSERT_TRUE(MWLDAO::insert(connection, b));
    ProcedureSearch::Page counted;
    counted.withTotal = true;
    // A comes first both ways: ascending compares 10 with 20, descending compares 30 with 20.
    // Using the earliest date for both directions would put B first when descending.
    for (const bool ascending : {true, false}) {
        const DbResult<MWLDAO::Found> found
            = MWLDAO::searchProcedures(connection, {}, counted, QStringLiteral("startDate"), ascending);
        ASSERT_TRUE(found);
        ASSERT_EQ(found->records.size(), 2);
        // Procedures are counted, not steps: there are three steps, but A must appear and count
        // once.
        EXPECT_EQ(found->total, 2);
        EXPECT_EQ(found->records[0].patientId, QStringLiteral("PA")) << ascending;
    }
}

INSTANTIATE_FOR_BOTH_DIALECTS(AdministrationRemovalsTest);
