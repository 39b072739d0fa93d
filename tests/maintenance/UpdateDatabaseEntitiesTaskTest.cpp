/*
 * Checks the task that refreshes the index rows of a series from its files, once per SQL dialect.
 * Each test stores a series, edits its files so that they differ from the rows, marks the series
 * as version 2.0 and runs the task in the calling thread. It then reads study, series, object and
 * status rows back and looks for the task's log line. The version is the key result: it may move
 * to the current one after a complete refresh, and has to stay at 2.0 after any failure.
 */
#include "StoredSeries.h"

#include "db/SeriesDAO.h"
#include "maintenance/UpdateDatabaseEntitiesTask.h"
#include "maintenance/UpdateDatabaseEntitiesTaskOperationHandler.h"
#include "support/LogCapture.h"
#include "support/QtPrinters.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

const QString updateDatabaseEntitiesTaskTestExplicitLe = QStringLiteral("1.2.840.10008.1.2.1");
const float oldVersion = 2.0f;

using Edits = std::vector<std::pair<DcmTagKey, QString>>;

// Sets the values in the stored file.
void editFile(const QString& path, const Edits& edits)
{
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(path.toLocal8Bit().constData()).good()) << path.toStdString();
    // DCMTK may leave large values on disk and read them when needed. Since the save below
    // overwrites the same file, everything has to be in memory first.
    ASSERT_TRUE(file.loadAllDataIntoMemory().good());
    for (const auto& edit : edits)
        ASSERT_TRUE(file.getDataset()->putAndInsertString(edit.first, edit.second.toLatin1().constData()).good());
    ASSERT_TRUE(file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit).good());
}

// A series indexed by an older version: its files hold what the rows of the current version take
// (the patient, study date and series UID the rows already have, so the files stay where they are,
// and new descriptions), while the rows hold other values, an empty transfer syntax and version 2.0.
class UpdateDatabaseEntitiesTaskTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = std::make_unique<TestDatabase>(GetParam());
    }

    // Null when the series couldn't be stored, so callers have to assert the result before using
    // it.
    std::unique_ptr<StoredSeries> storeOutdated()
    {
        // Each call gets a study and a folder of its own: the first is 1.2.826.0.1.3680043.9.8.1
        // under storage1. That way one test can store several series without clashing UIDs or
        // files.
        ++studies;
        const QString studyUid = QStringLiteral("1.2.826.0.1.3680043.9.8.%1").arg(studies);
        auto series = StoredSeries::create(dir.filePath(QStringLiteral("storage%1").arg(studies)), studyUid, 3,
                                           ctShape(16, 12), EXS_LittleEndianExplicit);
        if (!series)
            return nullptr;
        // Files get the instance numbers 1, 2 and 3 in the order of paths(). The tests expect the
        // same numbers in SOP Instance UID order, so the two orders have to agree.
        for (int i = 0; i < series->paths().size(); ++i) {
            editFile(series->paths()[i],
                     {{DCM_PatientID, QStringLiteral("P1")},
                      {DCM_PatientName, QStringLiteral("ROE^JANE")},
                      {DCM_StudyDate, QStringLiteral("20240105")},
                      {DCM_StudyDescription, QStringLiteral("HEAD")},
                      {DCM_SeriesInstanceUID, studyUid + QStringLiteral(".1")},
                      {DCM_SeriesDescription, QStringLiteral("CORONAL")},
                      {DCM_InstanceNumber, QString::number(i + 1)}});
        }
        // The rows were inserted with the right syntax; emptying it lets a test tell a rewritten
        // row from an untouched one.
        db->exec(QStringLiteral("UPDATE DICOM_OBJECTS SET TRANSFER_SYNTAX_UID = '' WHERE SERIES_ID = ?"),
                 {series->seriesId()});
        db->exec(QStringLiteral("UPDATE SERIES_STATUSES SET VERSION = ? WHERE SERIES_ID = ?"),
                 {double(oldVersion), series->seriesId()});
        return series;
    }

    static void refresh(const StoredSeries& series)
    {
        // The handler is declared before the task it is passed to, and so outlives it.
        const UpdateDatabaseEntitiesTaskOperationHandler pipeline;
        UpdateDatabaseEntitiesTask task(series.seriesId(), 1, pipeline);
        task.setAutoDelete(false);
        task.run();
    }

    // The statement must have exactly one placeholder, which takes the series id.
    QVariant value(const char* sql, int seriesId) const { return db->scalar(QLatin1String(sql), {seriesId}); }
    float version(const StoredSeries& series) const
    {
        return value("SELECT VERSION FROM SERIES_STATUSES WHERE SERIES_ID = ?", series.seriesId()).toFloat();
    }
    QString studyDescription(const StoredSeries& series) const
    {
        return value("SELECT s.STUDY_DESCRIPTION FROM DICOM_STUDIES s JOIN DICOM_SERIES ser ON ser.STUDY_ID = s.ID "
                     "WHERE ser.ID = ?",
                     series.seriesId())
            .toString();
    }
    // Each object row as "number rows x columns syntax", in SOP Instance UID order.
    QStringList objectRows(const StoredSeries& series) const
    {
        // A refreshed row reads "1 64x80 1.2.840.10008.1.2.1". With an empty transfer syntax the
        // text ends in a blank, which expected values have to include.
        QStringList result;
        QSqlQuery query = db->exec(QStringLiteral("SELECT OBJECT_NUMBER, DCM_ROWS, DCM_COLUMNS, TRANSFER_SYNTAX_UID "
                                                  "FROM DICOM_OBJECTS WHERE SERIES_ID = ? ORDER BY SOP_INSTANCE_UID"),
                                   {series.seriesId()});
        while (query.next())
            result << QStringLiteral("%1 %2x%3 %4")
                          .arg(query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                               query.value(3).toString());
        return result;
    }

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    // Number of the last study stored; storeOutdated raises it before use.
    int studies = 0;
};

}  // namespace

// Looks at one new value on each level, study, series and object, so that a level left out of the
// refresh shows up.
TEST_P(UpdateDatabaseEntitiesTaskTest, RewritesStudySeriesAndObjectsAndStampsTheVersion)
{
    const auto series = storeOutdated();
    ASSERT_TRUE(series);
    LogCapture log;
    refresh(*series);

    EXPECT_FLOAT_EQ(version(*series), seriesIndexVersion);
    EXPECT_EQ(studyDescription(*series), QStringLiteral("HEAD"));
    EXPECT_EQ(value("SELECT s.PATIENT_NAME FROM DICOM_STUDIES s JOIN DICOM_SERIES ser ON ser.STUDY_ID = s.ID "
                    "WHERE ser.ID = ?",
                    series->seriesId())
                  .toString(),
              QStringLiteral("ROE^JANE"));
    EXPECT_EQ(value("SELECT SERIES_DESCRIPTION FROM DICOM_SERIES WHERE ID = ?", series->seriesId()).toString(),
              QStringLiteral("CORONAL"));
    // The rows held number 7 and 512x512 before; number, size and syntax now have to come from the
    // files.
    EXPECT_EQ(objectRows(*series),
              QStringList({QStringLiteral("1 64x80 ") + updateDatabaseEntitiesTaskTestExplicitLe,
                           QStringLiteral("2 64x80 ") + updateDatabaseEntitiesTaskTestExplicitLe,
                           QStringLiteral("3 64x80 ") + updateDatabaseEntitiesTaskTestExplicitLe}));
    EXPECT_TRUE(log.contains(QStringLiteral("UpdateDatabaseEntitiesTask: The Series with ID %1 updated successfully")
                                 .arg(series->seriesId())));
}

// Each case breaks the files in another way and states how far the task may get before it stops.
// Whatever was written by then, the version must stay old, so that the series still counts as
// outdated.
TEST_P(UpdateDatabaseEntitiesTaskTest, AFailingSeriesKeepsItsOldVersion)
{
    const auto eachFile = [](const StoredSeries& series, const std::function<void(const QString&)>& change) {
        for (const QString& path : series.paths())
            change(path);
    };
    // What an object row reads before a refresh; the blank at the end stands before the emptied
    // transfer syntax.
    const QString untouched = QStringLiteral("7 512x512 ");
    const struct {
        const char* name;
        std::function<void(const StoredSeries&)> prepare;
        // The line expected; %1 stands for the last file's path.
        QString line;
        // Tells whether the failure comes after the study row was written. The first three cases
        // fail before anything is written; the last fails at the third object, after the study and
        // two objects.
        bool studyWritten;
        QStringList objects;
    } cases[] = {
        {"first file missing",
         [&](const StoredSeries& series) { eachFile(series, [](const QString& path) { QFile::remove(path); }); },
         QStringLiteral("UpdateDatabaseEntitiesTask: Cannot open the file "),
         false,
         {untouched, untouched, untouched}},
        {"first file not DICOM",
         [&](const StoredSeries& series) {
             eachFile(series, [](const QString& path) {
                 QFile file(path);
                 // Truncating drops the DICOM content, so the short text is all that remains of
                 // the file.
                 ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                 file.write("not a DICOM file");
             });
         },
         QStringLiteral("UpdateDatabaseEntitiesTask: Cannot load the file "),
         false,
         {untouched, untouched, untouched}},
        {"files of another patient would lose their folder",
         [&](const StoredSeries& series) {
             // The index has patient P1. Taking over P2 would change the folder the rows point to,
             // while the files stay in the old one, so the task has to refuse.
             eachFile(series, [](const QString& path) { editFile(path, {{DCM_PatientID, QStringLiteral("P2")}}); });
         },
         QStringLiteral("names another series, modality, study, patient or study date than the index"),
         false,
         {untouched, untouched, untouched}},
        {"SOP Instance UID mismatch",
         [](const StoredSeries& series) {
             // Just the last file is changed, which is why the first two objects are expected to
             // be refreshed and the third to keep its old values.
             editFile(series.paths().last(), {{DCM_SOPInstanceUID, QStringLiteral("1.2.3.4.5")}});
         },
         QStringLiteral("FillObjectsFieldsCommand: SOPInstanceUID of object %1 does not match DB value"),
         true,
         {QStringLiteral("1 64x80 ") + updateDatabaseEntitiesTaskTestExplicitLe,
          QStringLiteral("2 64x80 ") + updateDatabaseEntitiesTaskTestExplicitLe, untouched}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const auto series = storeOutdated();
        ASSERT_TRUE(series);
        // The files are spoiled after the rows were made outdated and before the log capture and
        // the refresh, so the captured lines belong to the refresh.
        ASSERT_NO_FATAL_FAILURE(testCase.prepare(*series));
        LogCapture log;
        refresh(*series);
        // QString::arg warns when the text has no marker to replace, so the path is filled in just
        // where the line has a %1.
        const QString line
            = testCase.line.contains(QLatin1String("%1")) ? testCase.line.arg(series->paths().last()) : testCase.line;
        EXPECT_TRUE(log.contains(line)) << log.lines().join('\n').toStdString();
        EXPECT_FLOAT_EQ(version(*series), oldVersion);
        // CHEST is the description the study row holds before a refresh, HEAD the one in the
        // files.
        EXPECT_EQ(studyDescription(*series), testCase.studyWritten ? QStringLiteral("HEAD") : QStringLiteral("CHEST"));
        EXPECT_EQ(objectRows(*series), testCase.objects);
        // A failed run must not report success as well.
        EXPECT_FALSE(log.contains(QStringLiteral("updated successfully")));
    }
}

TEST_P(UpdateDatabaseEntitiesTaskTest, ASeriesWithoutObjectsIsLeftAsItIs)
{
    const auto series = storeOutdated();
    ASSERT_TRUE(series);
    // Leaves the series, study and status rows in place, so the task finds the series but no file
    // to read from.
    db->exec(QStringLiteral("DELETE FROM DICOM_OBJECTS"));
    LogCapture log;
    refresh(*series);
    EXPECT_FLOAT_EQ(version(*series), oldVersion);
    EXPECT_EQ(studyDescription(*series), QStringLiteral("CHEST"));
    // Exactly one line from the task: it has to say something about the empty series, and say it
    // once.
    EXPECT_EQ(log.count(QStringLiteral("UpdateDatabaseEntitiesTask:")), 1) << log.lines().join('\n').toStdString();
}

INSTANTIATE_FOR_BOTH_DIALECTS(UpdateDatabaseEntitiesTaskTest);
