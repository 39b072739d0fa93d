/*
 * Lets a running server carry out two maintenance tasks, removal by age and the rewriting of
 * series with an older index version, and checks the outcome in the database and the storages.
 * Objects are first stored through the server, then their rows are changed directly in the
 * database so that the task becomes due. The work happens in another process, so the tests poll
 * for the final state before they check details.
 */
#include "MaintenanceServer.h"

#include "support/WaitFor.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

using MaintenanceResultsTestType = ScheduleItem::TaskType;

class MaintenanceResultsTest : public MaintenanceServer { };

}  // namespace

TEST_P(MaintenanceResultsTest, RemovalByAgeTakesOldSeriesTheirFilesAndEmptiedStudies)
{
    // Written before the server starts. With a limit of one day, a series dated five days back is
    // due and one stored now is not.
    setSetting(QStringLiteral("archiving/autoremove/store_days"), QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    // Four objects in three series and two studies: keptA shares its study with the series of oldA
    // and oldB, while alone is the sole object of the second study.
    const StoredObject keptA{QStringLiteral("1.2.826.0.1.3680043.9.7003.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7003.1.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7003.1.1.1")};
    const StoredObject oldA{keptA.study, QStringLiteral("1.2.826.0.1.3680043.9.7003.1.2"),
                            QStringLiteral("1.2.826.0.1.3680043.9.7003.1.2.1")};
    const StoredObject oldB{keptA.study, oldA.series, QStringLiteral("1.2.826.0.1.3680043.9.7003.1.2.2")};
    const StoredObject alone{QStringLiteral("1.2.826.0.1.3680043.9.7003.2"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7003.2.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7003.2.1.1")};
    ASSERT_NO_FATAL_FAILURE(store({keptA, oldA, oldB, alone}));
    ASSERT_EQ(storedFiles(), 4);
    // Dates back the series of oldA and alone; the series of keptA keeps its import date.
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET IMPORT_DATE = ? WHERE SERIES_ID IN (?, ?)"),
             {QDateTime::currentDateTime().addDays(-5), seriesId(oldA.series), seriesId(alone.series)});

    scheduleAllWeek(MaintenanceResultsTestType::Remove);
    // Waits for both the rows and the files, since one may reach its final count before the other.
    ASSERT_TRUE(waitUntil([&] { return db->rowCount(QStringLiteral("DICOM_SERIES")) == 1 && storedFiles() == 1; },
                          maintenanceTimeoutMs))
        << server->output().toStdString();
    EXPECT_NE(seriesId(keptA.series), 0);
    // The first study still has the series of keptA and stays; the second has lost its single
    // series and goes.
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = ?"), {keptA.study}), 1);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES WHERE STUDY_UID = ?"), {alone.study}), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    // An empty table means that no removed path was left over for a later attempt.
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_UNREMOVED_PATHS")), 0);
    EXPECT_TRUE(server->output().contains(QStringLiteral("number of remove tasks")));
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

TEST_P(MaintenanceResultsTest, SeriesOfAnOlderIndexVersionAreRewrittenFromTheirFiles)
{
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    const StoredObject first{QStringLiteral("1.2.826.0.1.3680043.9.7004.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7004.1.1"),
                             QStringLiteral("1.2.826.0.1.3680043.9.7004.1.1.1")};
    const StoredObject second{first.study, first.series, QStringLiteral("1.2.826.0.1.3680043.9.7004.1.1.2")};
    ASSERT_NO_FATAL_FAILURE(store({first, second}));
    // What an older version left out; no schedule row is needed while such series exist.
    db->exec(QStringLiteral("UPDATE DICOM_STUDIES SET STUDY_DESCRIPTION = NULL"));
    // Study, series and object each lose a column, so the values checked below can come back only
    // through the rewrite.
    db->exec(QStringLiteral("UPDATE DICOM_SERIES SET SERIES_NUMBER = NULL"));
    db->exec(QStringLiteral("UPDATE DICOM_OBJECTS SET DCM_ROWS = NULL"));
    // The version compares as a number: 2.10 is below 2.11, so the series counts as old, and the
    // wait below ends once its version has been raised.
    db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = 2.10"));

    ASSERT_TRUE(waitUntil(
        [&] { return count(QStringLiteral("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < 2.11")) == 0; },
        maintenanceTimeoutMs))
        << server->output().toStdString();
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT STUDY_DESCRIPTION FROM DICOM_STUDIES")).toString(),
              QStringLiteral("Head"));
    EXPECT_EQ(count(QStringLiteral("SELECT SERIES_NUMBER FROM DICOM_SERIES")), 3);
    EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS WHERE DCM_ROWS = 64")), 2);
    // The line may still be on its way through the pipe when the rows are already rewritten.
    EXPECT_TRUE(server->waitForOutput(QStringLiteral("collect 1 number of update database tasks")));
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

INSTANTIATE_FOR_BOTH_DIALECTS(MaintenanceResultsTest);
