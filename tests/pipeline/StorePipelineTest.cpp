/*
 * Runs received DICOM files through the real store pipeline against a database and real folders,
 * once for each SQL dialect. A test writes a data set into the temporary folder, passes its path
 * to the pipeline, and then compares four things: the item's result, the index rows, the files in
 * the storage and in the temporary folder, and the events raised. The fixture ties these together:
 * its settings, storage row and listener must exist before the pipeline is built, and settings
 * writes rebuild that pipeline. The later tests store from several threads at once, choose
 * storages, and recover from interrupted moves.
 */
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "core/KnownFolders.h"
#include "notify/EventSource.h"
#include "notify/SaveFileFailedError.h"
#include "pipeline/InFlightFiles.h"
#include "pipeline/StorageDevicesCache.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "pipeline/StoreFile.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/AttachedServerState.h"
#include "support/LogCapture.h"
#include "support/SmallVolume.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestFiles.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

// The UIDs that TestDatasets::ct() is expected to carry; the stored paths, rows and events are
// compared with them.
const QString studyUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.2.1");
const QString seriesUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.3.1");
const QString sopUid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.1");

bool writeStrayFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // Succeeds only if all five bytes were taken. The content is no DICOM, which is enough where a
    // test looks at a file's presence alone.
    return file.open(QIODevice::WriteOnly) && file.write("dicom") == 5;
}

// One event as the listener saw it; committedStudies is -1 when it was raised on another thread
// than the test's.
struct RaisedEvent {
    EventType type;
    QString uid;
    // Rows of the event's study that another connection could see when the event was raised.
    int committedStudies;
};

class StorePipelineTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: the settings are loaded and the storage row exists before the pipeline is
    // built, and the listener is connected before anything can raise an event.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QDir().mkpath(temporaryFolder());
        ASSERT_TRUE(ServicesSettings::instance()->loadSettings());
        ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings());
        ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
        // Far above the 2048 that the choice of a storage holds back, so that tests which do not
        // change it always find room.
        storageId = addStorage(storageRoot(), 100000);
        // Without a context object the call is direct: the study rows are counted at the moment the event is raised (on
        // the test's own thread only, where its database connection lives).
        events = QObject::connect(&eventSource, &EventSource::sendEvent, [this](const Event& event) {
            const EventData& data = *event.data();
            // The test's database connection belongs to the thread that made it, so events from
            // the threads of storeTogether are recorded without a count.
            const bool testThread = QThread::currentThread() == testThreadPointer;
            const int committed = testThread ? db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_STUDIES "
                                                                        "WHERE STUDY_UID = ?"),
                                                         {studyUid})
                                                   .toInt()
                                             : -1;
            // Several storing threads may raise events at once, and each appends to the same
            // vector. The query above runs outside the lock.
            QMutexLocker locker(&raisedMutex);
            raised.push_back({data.type, data.context.value(QStringLiteral("uid")).toString(), committed});
        });
        buildPipeline();
    }

    // The listener uses members that are destroyed before eventSource, so it is cut off while they
    // still exist.
    void TearDown() override { QObject::disconnect(events); }

    // Rebuilt on every settings write, as the server's is.
    void buildPipeline()
    {
        // Replacing the pipeline destroys the earlier one, and its connection to the server state
        // goes with it, so a settings write rebuilds just the current one.
        pipeline = std::make_unique<StoreDicomFileOperationManager>(eventSource, folders, retrieved);
        // A direct connection runs the rebuild inside the settings write, so the next store of the
        // test already works with the new value.
        QObject::connect(&published.state, &ServerState::updateServerState, pipeline.get(),
                         &OperationHandlerManager::reinitializePipeline, Qt::DirectConnection);
    }

    int addStorage(const QString& path, int freeSpace)
    {
        db.exec(
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {path, freeSpace});
        // Takes the newest row to be the one just inserted, which holds because ids grow and no
        // other thread adds storages.
        return db.scalar(QStringLiteral("SELECT MAX(ID) FROM DICOM_STORAGE_DEVICES")).toInt();
    }

    QString temporaryFolder() const { return dir.filePath(QStringLiteral("tmp")); }
    QString storageRoot() const { return dir.filePath(QStringLiteral("store")); }
    QString storedPath(const QString& sop = sopUid) const
    {
        // The layout is study date, first character of the patient ID, patient ID, study UID, then
        // modality and SOP UID: 2024/01/02, P, PID0001, the study, CT.<sop>.
        return storageRoot() + QStringLiteral("/2024/01/02/P/PID0001/") + studyUid + QStringLiteral("/CT.") + sop;
    }

    // Writes the data set as a received file of the temporary folder.
    QString receive(DcmDataset& dataset) const
    {
        // A fresh UUID for each file lets several copies of one data set wait side by side.
        const QString path = temporaryFolder() + QLatin1Char('/') + QUuid::createUuid().toString();
        EXPECT_TRUE(TestDatasets::save(dataset, path));
        return path;
    }

    // Stores the file as a peer sends it, announcing the SOP class and instance when they are given.
    ItemResult storeReceived(const QString& path, const QString& announcedSopClassUid = QString(),
                             const QString& announcedSopInstanceUid = QString(),
                             const QString& announcedStudyInstanceUid = QString())
    {
        // Announced values left empty are not held against the data set: tests that announce
        // nothing still get their objects stored.
        return storeFile(*pipeline,
                         {path, QStringLiteral("MODALITY"), announcedSopClassUid, announcedSopInstanceUid,
                          announcedStudyInstanceUid});
    }

    bool store(const QString& path) { return storeReceived(path).succeeded; }

    // Stores the files at the same time on as many threads as the machine runs at once (as a
    // thread pool would, staying within the database connections); how many were stored.
    int storeTogether(const QStringList& paths)
    {
        std::atomic<int> next{0};
        std::atomic<int> stored{0};
        // The threads share one counter. Each takes the next index and adds one in a single atomic
        // step, so no path is stored twice and none is skipped, however the threads interleave.
        const auto work = [&] {
            for (int i = next++; i < paths.size(); i = next++)
                stored += store(paths.at(i)) ? 1 : 0;
        };
        std::vector<std::thread> threads;
        // No more threads than files, so a short list does not start threads without work.
        for (int i = 0; i < std::min(int(paths.size()), QThread::idealThreadCount()); ++i)
            threads.emplace_back(work);
        for (std::thread& thread : threads)
            thread.join();
        return stored;
    }

    bool storeCt(const char* instanceNumber = "7")
    {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        // The instance number is what tells two copies of the object apart, in the file's bytes
        // and in the OBJECT_NUMBER column.
        ct->putAndInsertString(DCM_InstanceNumber, instanceNumber);
        return store(receive(*ct));
    }

    // Makes the database refuse each row that is inserted into or updated in DICOM_OBJECTS,
    // depending on `operation`. Rows of studies and series written earlier in the same transaction
    // are accepted, so the failure comes late, at the object. The trigger stays for the rest of
    // the test.
    void refuseObjectRows(const char* operation)
    {
        const QString trigger = QStringLiteral("refuse_object_%1").arg(QString::fromLatin1(operation).toLower());
        if (GetParam() == SqlDialect::MySql) {
            db.exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON DICOM_OBJECTS FOR EACH ROW "
                                   "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'")
                        .arg(trigger, QLatin1String(operation)));
            return;
        }
        // PostgreSQL needs the trigger's body as a function of its own, while MySQL takes it
        // within the trigger.
        db.exec(QStringLiteral("CREATE OR REPLACE FUNCTION refuse_object() RETURNS trigger AS "
                               "'BEGIN RAISE EXCEPTION ''refused''; END;' LANGUAGE plpgsql"));
        db.exec(
            QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON DICOM_OBJECTS FOR EACH ROW EXECUTE FUNCTION refuse_object()")
                .arg(trigger, QLatin1String(operation)));
    }

    QByteArray contentOf(const QString& path) const
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Declared first and so destroyed last: the pipeline and the other members are gone before the
    // database is.
    TestDatabase db{GetParam()};
    QTemporaryDir dir;
    int storageId = -1;
    AttachedServerState published;
    EventSource eventSource;
    KnownFolders folders;
    RegionalArchiveRetrievedObjects retrieved;
    std::unique_ptr<StoreDicomFileOperationManager> pipeline;
    QMetaObject::Connection events;
    // Set while the fixture is constructed, which happens on the thread that also runs the test.
    QThread* const testThreadPointer = QThread::currentThread();
    QMutex raisedMutex;
    std::vector<RaisedEvent> raised;
};

}  // namespace

TEST_P(StorePipelineTest, NewObjectIsStoredAtItsDatedPathAndAnnouncedAfterTheCommit)
{
    ASSERT_TRUE(storeCt());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("SERIES_STATUSES")), 1);
    // The object row names the storage it went to; its path is built from that storage's root.
    EXPECT_EQ(
        db.scalar(QStringLiteral("SELECT STORAGE_DEVICE_ID FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = ?"), {sopUid})
            .toInt(),
        storageId);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // Exactly two events, the study before its series; a third one would also fail the test.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].type, EventType::NewStudyReceived);
    EXPECT_EQ(raised[0].uid, studyUid);
    EXPECT_EQ(raised[1].type, EventType::NewSeriesReceived);
    EXPECT_EQ(raised[1].uid, seriesUid);
    // The listener counted the study at the moment of the event, over the test's own connection.
    // It could see the row only if the storing transaction had been committed by then.
    EXPECT_EQ(raised[0].committedStudies, 1);
}

TEST_P(StorePipelineTest, CopyOfAStoredObjectChangesNothingUnlessOverwriteIsOn)
{
    ASSERT_TRUE(storeCt("7"));
    const QByteArray first = contentOf(storedPath());
    raised.clear();

    // The copy counts as stored although nothing is written: the sender gets a success, the file
    // and row keep number 7, no event is raised and the received file is removed.
    ASSERT_TRUE(storeCt("8"));
    EXPECT_EQ(contentOf(storedPath()), first);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS")).toString(), QStringLiteral("7"));
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    EXPECT_TRUE(raised.empty());

    // The write rebuilds the pipeline, so the next copy is stored under the new setting.
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImage(true));
    ASSERT_TRUE(storeCt("9"));
    // Number 9 replaces 7 in the file and in the row. It is still one row and one file, so the
    // replaced file was not left beside the new one.
    EXPECT_NE(contentOf(storedPath()), first);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS")).toString(), QStringLiteral("9"));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

TEST_P(StorePipelineTest, IndexFailureAfterTheMoveLeavesNoRowAndNoFile)
{
    // The study and series rows are accepted and the object row is refused, so the whole
    // transaction has to go back, and the file with it.
    refuseObjectRows("INSERT");
    EXPECT_FALSE(storeCt());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    // Counts folders too: the dated folders made for the move have to go along with the file.
    EXPECT_TRUE(entriesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_UNREMOVED_PATHS")), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].type, EventType::SaveFileFailed);
}

TEST_P(StorePipelineTest, ConflictWithAnotherStoreWritesTheNewStudyAgainFromTheStart)
{
    // The first object row insert meets a deadlock: the study and series rows written before it in
    // the same transaction go back too, and the whole transaction runs again. The attempts are
    // counted outside the transaction (a sequence, a table without transactions).
    if (GetParam() == SqlDialect::MySql) {
        // A table of the MyISAM engine keeps its rows through a rollback, so the second attempt
        // finds the count at 1, adds its own row and passes the test for the first attempt.
        db.exec(QStringLiteral("CREATE TABLE OBJECT_INSERT_ATTEMPTS (N INT) ENGINE=MyISAM"));
        db.exec(
            QStringLiteral("CREATE TRIGGER conflict_once BEFORE INSERT ON DICOM_OBJECTS FOR EACH ROW BEGIN "
                           "INSERT INTO OBJECT_INSERT_ATTEMPTS VALUES (1); "
                           "IF (SELECT COUNT(*) FROM OBJECT_INSERT_ATTEMPTS) = 1 THEN "
                           "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'deadlock'; END IF; END"));
    } else {
        // A sequence does not go back with the transaction: the first attempt draws 1 and is
        // refused with 40P01, PostgreSQL's code for a deadlock, and the second draws 2 and passes.
        db.exec(QStringLiteral("CREATE SEQUENCE object_insert_attempts"));
        db.exec(QStringLiteral("CREATE FUNCTION conflict_once() RETURNS trigger AS 'BEGIN "
                               "IF nextval(''object_insert_attempts'') = 1 THEN "
                               "RAISE EXCEPTION ''deadlock'' USING ERRCODE = ''40P01''; END IF; RETURN NEW; END;' "
                               "LANGUAGE plpgsql"));
        db.exec(QStringLiteral("CREATE TRIGGER conflict_once BEFORE INSERT ON DICOM_OBJECTS FOR EACH ROW "
                               "EXECUTE FUNCTION conflict_once()"));
    }
    ASSERT_TRUE(storeCt());
    const QString attempts = GetParam() == SqlDialect::MySql
        ? QStringLiteral("SELECT COUNT(*) FROM OBJECT_INSERT_ATTEMPTS")
        : QStringLiteral("SELECT last_value FROM object_insert_attempts");
    // One refused attempt and one that went through; the item itself reports success.
    EXPECT_EQ(db.scalar(attempts).toInt(), 2);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("SERIES_STATUSES")), 1);
    // The joins show that the object hangs below the series and study written by the second
    // attempt, not below ids that went back with the first.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS o JOIN DICOM_SERIES s ON s.ID = o.SERIES_ID "
                                       "JOIN DICOM_STUDIES t ON t.ID = s.STUDY_ID WHERE t.STUDY_UID = ?"),
                        {studyUid})
                  .toInt(),
              1);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
    // Two events and not four: the attempt that was rolled back announced nothing.
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[0].type, EventType::NewStudyReceived);
    EXPECT_EQ(raised[1].type, EventType::NewSeriesReceived);
}

TEST_P(StorePipelineTest, FullStorageOnAnotherVolumeKeepsNoPartFileOfARefusedObject)
{
    SmallVolume volume(64 * 1024);
    if (!volume.mounted())
        GTEST_SKIP() << "this machine does not let the test mount a tmpfs";
    // The row keeps the free space given in SetUp, so the storage is still chosen and the shortage
    // shows only while the file is being copied.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET STORAGE_PATH = ?"), {volume.path()});
    // 512 KiB of pixels, so the copy stops part way.
    std::unique_ptr<DcmDataset> large
        = TestDatasets::image({"1.2.840.10008.5.1.4.1.1.2", "CT", 512, 512}, sopUid.toLatin1().constData());
    // 512 x 512 pixels of two bytes make 512 KiB, eight times what the 64 KiB volume can hold.
    EXPECT_FALSE(store(receive(*large)));
    EXPECT_TRUE(entriesUnder(volume.path()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
}

// Each invalid UID is put into an otherwise good data set, which has to be refused with a log line
// naming the attribute and the value. The counts after the loop cover all cases together, so a
// single row, file or folder left by one of them fails the test.
TEST_P(StorePipelineTest, ObjectsWithAnInvalidUidAreRefusedBeforeIndexAndStorage)
{
    LogCapture log;
    struct Case {
        DcmTagKey tag;
        const char* name;
        // A std::string keeps a NUL inside the value, where a plain C string would end.
        std::string uid;
        // As the log writes it.
        const char* logged;
    };
    // Covers a letter at the end, path separators, two dots alone, an empty group, a trailing dot,
    // a UID of 66 characters where 64 are allowed, and NULs in the middle and at the start. The
    // lengths given for the NUL cases count the NUL: 22 characters, the NUL and 5 more make 28.
    const Case invalid[] = {
        {DCM_SeriesInstanceUID, "Series Instance UID", "1.2.826.0.1.3680043.2.1125.9.3.1a",
         "1.2.826.0.1.3680043.2.1125.9.3.1a"},
        {DCM_SeriesInstanceUID, "Series Instance UID", "1.2.826/../3", "1.2.826/../3"},
        {DCM_SeriesInstanceUID, "Series Instance UID", "..", ".."},
        {DCM_StudyInstanceUID, "Study Instance UID", "1.2..3", "1.2..3"},
        {DCM_SOPInstanceUID, "SOP Instance UID", "1.2.826.0.1.3680043.2.1125.9.1.1.",
         "1.2.826.0.1.3680043.2.1125.9.1.1."},
        {DCM_SOPClassUID, "SOP Class UID", "1.2.840.10008.5.1.4.1.1.2.CT", "1.2.840.10008.5.1.4.1.1.2.CT"},
        {DCM_SeriesInstanceUID, "Series Instance UID",
         "1.2.826.0.1.3680043.2.1125.9.3.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15",
         "1.2.826.0.1.3680043.2.1125.9.3.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15"},
        // A NUL inside is judged where it stands, never cut away with what follows it.
        {DCM_StudyInstanceUID, "Study Instance UID", std::string("1.2.826.0.1.3680043.99\0.1101", 28),
         "1.2.826.0.1.3680043.99\\0.1101"},
        {DCM_SeriesInstanceUID, "Series Instance UID", std::string("1.2.826.0.1.3680043.99\0.1101", 28),
         "1.2.826.0.1.3680043.99\\0.1101"},
        {DCM_SOPInstanceUID, "SOP Instance UID", std::string("1.2.826.0.1.3680043.99\0.1101", 28),
         "1.2.826.0.1.3680043.99\\0.1101"},
        {DCM_SOPInstanceUID, "SOP Instance UID", std::string("\0.1101", 6), "\\0.1101"},
    };
    for (const Case& c : invalid) {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        // Passing the length puts the bytes behind a NUL into the element as well; without it the
        // value would end at the NUL.
        ct->putAndInsertString(c.tag, c.uid.c_str(), Uint32(c.uid.size()));
        EXPECT_FALSE(store(receive(*ct))) << c.logged;
        EXPECT_TRUE(log.contains(QStringLiteral("is refused, the %1 \"%2\" is not a valid UID")
                                     .arg(QLatin1String(c.name), QLatin1String(c.logged))))
            << c.logged;
    }
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_SERIES")), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_TRUE(entriesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // Groups padded with zeros, as devices number their objects, are stored, and so is a group of 0;
    // NULs that pad a UID's end are its padding.
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    // Fourteen characters and three padding NULs make the 17. The index has to hold the fourteen
    // alone.
    ct->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.01.9\0\0\0", Uint32(17));
    ct->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.0.3.010");
    // Thirty-six characters and one padding NUL; the zeros of the last group have to stay in the
    // indexed UID.
    ct->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.99.1101.1.000000\0", Uint32(37));
    EXPECT_TRUE(store(receive(*ct)));
    EXPECT_EQ(filesUnder(storageRoot()).size(), 1);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT SOP_INSTANCE_UID FROM DICOM_OBJECTS")).toString(),
              QStringLiteral("1.2.826.0.1.3680043.99.1101.1.000000"));
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT STUDY_UID FROM DICOM_STUDIES")).toString(),
              QStringLiteral("1.2.826.0.01.9"));
}

TEST_P(StorePipelineTest, PatientIdBeginningWithADotIsStoredInAFolderOfItsOwn)
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    // Used as it is, this ID would name the parent folder and move the file out of its patient's
    // branch.
    ct->putAndInsertString(DCM_PatientID, "..");
    ASSERT_TRUE(store(receive(*ct)));
    // Each leading dot is written as [dt], so the folder of the first character is [dt] and the
    // patient's folder is [dt][dt].
    const QString expected
        = storageRoot() + QStringLiteral("/2024/01/02/[dt]/[dt][dt]/") + studyUid + QStringLiteral("/CT.") + sopUid;
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{expected});
    // Reads find the file again from the stored values.
    SqlConnection connection;
    // This path is put together from the indexed columns, so the reading side has to replace the
    // dots just as the store did.
    const DbResult<QStringList> paths = DicomObjectsDAO::selectPathsByStudyUid(connection, studyUid);
    ASSERT_TRUE(paths);
    EXPECT_EQ(*paths, QStringList{expected});
}

TEST_P(StorePipelineTest, TextsBeyondTheirValueRepresentationsLengthAreIndexedWhole)
{
    // UTF-8 with characters of two, three and four bytes; lengths in UTF-16 units, multiples of the
    // pattern's five.
    const auto text = [](int length) {
        // One, one, two and one UTF-16 units make the five. The literal is split before the last
        // letter because "a" is a hex digit and would otherwise be read as part of the escape
        // before it.
        const QString pattern = QString::fromUtf8("\xc3\xa9\xe6\xbc\xa2\xf0\xa0\xae\xb7"
                                                  "a");
        QString value;
        while (value.size() < length)
            value += pattern;
        // The lengths asked for are multiples of five, so the cut falls between whole patterns and
        // never inside the surrogate pair.
        return value.left(length);
    };
    struct Case {
        DcmTagKey tag;
        QString value;
        const char* select;
    };
    const Case cases[] = {
        {DCM_StudyDescription, text(300), "SELECT STUDY_DESCRIPTION FROM DICOM_STUDIES"},
        {DCM_InstitutionName, text(1000), "SELECT INSTITUTION_NAME FROM DICOM_STUDIES"},
        {DCM_ReferringPhysicianName, text(500), "SELECT PHYSICIAN_NAME FROM DICOM_STUDIES"},
        {DCM_PatientName, text(600), "SELECT PATIENT_NAME FROM DICOM_STUDIES"},
        {DCM_PatientID, text(70), "SELECT PID FROM DICOM_STUDIES"},
        {DCM_AccessionNumber, text(100), "SELECT STUDY_ACCESSION_NUMBER FROM DICOM_STUDIES"},
        {DCM_StudyID, text(100), "SELECT STUDY_ID FROM DICOM_STUDIES"},
        {DCM_SeriesDescription, text(400), "SELECT SERIES_DESCRIPTION FROM DICOM_SERIES"},
        {DCM_BodyPartExamined, text(100), "SELECT BODY_PART FROM DICOM_SERIES"},
        {DCM_Modality, QStringLiteral("CT_NAMED_FAR_BEYOND_SIXTEEN_CHARACTERS_AND_SIXTY_FOUR_AS_SOME_DEVICES_DO"),
         "SELECT SERIES_MODALITY FROM DICOM_SERIES"},
    };
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    // ISO_IR 192 declares the data set's texts to be UTF-8; the bytes put in below are encoded
    // that way.
    ct->putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    for (const Case& c : cases)
        ct->putAndInsertString(c.tag, c.value.toUtf8().constData());
    ASSERT_TRUE(store(receive(*ct)));
    // Compares the whole value, so a column or a conversion that cuts the text short fails here.
    for (const Case& c : cases)
        EXPECT_EQ(db.scalar(QString::fromLatin1(c.select)).toString(), c.value) << c.select;
}

TEST_P(StorePipelineTest, FailedRewriteRestoresTheReplacedFile)
{
    ASSERT_TRUE(storeCt("7"));
    const QByteArray first = contentOf(storedPath());
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setOverwriteImage(true));
    // Overwriting a known object updates its row, so refusing updates fails the item after the new
    // file has taken the old one's place.
    refuseObjectRows("UPDATE");

    EXPECT_FALSE(storeCt("9"));
    EXPECT_EQ(contentOf(storedPath()), first);
    // The restored file is the only one left; neither the new file nor a set-aside copy stays in
    // the folder.
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS")).toString(), QStringLiteral("7"));
}

TEST_P(StorePipelineTest, ObjectContradictingTheIndexIsRefused)
{
    ASSERT_TRUE(storeCt());
    raised.clear();
    // A new object whose series is stored under another study.
    std::unique_ptr<DcmDataset> other = TestDatasets::ct();
    // Study and object are new while the series UID stays that of the first object, so the index
    // already knows the series under another study.
    other->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.9.2.2");
    other->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.9");
    EXPECT_FALSE(store(receive(*other)));
    // The row of the second study must not stay behind when its object is refused.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 1);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].type, EventType::SaveFileFailed);
}

TEST_P(StorePipelineTest, NoStorageWithRoomAndUnreadableFilesAreRefused)
{
    // Equal to the reserve of 2048, which leaves no room for a file of whatever size.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 2048"));
    EXPECT_FALSE(storeCt());

    const QString garbage = temporaryFolder() + QStringLiteral("/{garbage}");
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The zeros and "DICM" make a correct preamble, so the file passes for DICOM until its first
    // element is read.
    file.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\xff'));
    file.close();
    EXPECT_FALSE(store(garbage));

    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].type, EventType::SaveFileFailed);
    // No UID could be read from the garbage, so its event carries an empty one.
    EXPECT_EQ(raised[1].uid, QString());
}

// Tells the two kinds of fault apart by the reason given back: a data set that contradicts what
// the peer announced, and one whose own content cannot be used. The cases without an announcement
// make sure that the fault is found in the data set itself.
TEST_P(StorePipelineTest, DataSetsAtFaultAreRefusedForTheirContent)
{
    struct ContentCase {
        const char* name;
        // Applied to a fresh CT data set, so no case sees the changes of another.
        std::function<void(DcmDataset&)> change;
        QString announcedSopClassUid;
        QString announcedSopInstanceUid;
        FailureReason reason;
        // Last and with a default, so that the cases which announce no study can leave it out.
        QString announcedStudyInstanceUid = QString();
    };
    const auto unchanged = [](DcmDataset&) {};
    const auto put = [](const DcmTagKey& tag, const char* value) {
        // The tag is captured by value because the returned function outlives this call; `value`
        // may stay a pointer, as the cases pass string literals.
        return [tag, value](DcmDataset& dataset) { dataset.putAndInsertString(tag, value); };
    };
    const auto remove
        = [](const DcmTagKey& tag) { return [tag](DcmDataset& dataset) { dataset.findAndDeleteElement(tag); }; };
    const QString ct = QLatin1String(UID_CTImageStorage);
    const std::vector<ContentCase> cases{
        {"another instance announced", unchanged, ct, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.9"),
         FailureReason::DoesNotMatchAnnouncement},
        {"another class announced", unchanged, QLatin1String(UID_MRImageStorage), sopUid,
         FailureReason::DoesNotMatchAnnouncement},
        {"another study announced", unchanged, ct, sopUid, FailureReason::DoesNotMatchAnnouncement,
         QStringLiteral("1.2.826.0.1.3680043.2.1125.9.2.9")},
        {"no SOP Instance UID", remove(DCM_SOPInstanceUID), QString(), QString(), FailureReason::CannotUnderstand},
        {"no SOP Class UID", remove(DCM_SOPClassUID), QString(), QString(), FailureReason::CannotUnderstand},
        {"letters in the Study Instance UID", put(DCM_StudyInstanceUID, "1.2.826.0.1.abc"), ct, sopUid,
         FailureReason::CannotUnderstand},
        {"SOP Instance UID climbing out of the storage", put(DCM_SOPInstanceUID, ".."), QString(), QString(),
         FailureReason::CannotUnderstand},
        // The request can only announce it cut at the NUL: the UID is refused, not the announcement.
        {"a NUL inside the SOP Instance UID",
         [](DcmDataset& dataset) {
             // The 32 characters before the NUL equal the announced UID; with the NUL and the two
             // characters after it they make 35. A comparison that stopped at the NUL would find a
             // match, so the refusal has to come from the check of the UID.
             dataset.putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.1\0.7", Uint32(35));
         },
         ct, sopUid, FailureReason::CannotUnderstand},
    };
    for (const ContentCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::unique_ptr<DcmDataset> dataset = TestDatasets::ct();
        test.change(*dataset);
        const ItemResult result = storeReceived(receive(*dataset), test.announcedSopClassUid,
                                                test.announcedSopInstanceUid, test.announcedStudyInstanceUid);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.reason, test.reason);
    }
    // Counted once after all cases: none of them may leave a row or a file.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // Announced as it is, the same data set is taken.
    std::unique_ptr<DcmDataset> dataset = TestDatasets::ct();
    EXPECT_TRUE(storeReceived(receive(*dataset), ct, sopUid).succeeded);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
}

// Small files are read whole and parsed in memory, larger ones (beyond 64 KiB) streamed from the
// file: both roads refuse the same faults.
TEST_P(StorePipelineTest, FilesThatAreNoDataSetAreNotUnderstood)
{
    // 256 x 256 pixels of two bytes make 128 KiB, beyond the 64 KiB up to which files are read
    // whole.
    const std::pair<const char*, std::unique_ptr<DcmDataset>> objects[] = {
        {"read whole", TestDatasets::ct()},
        {"streamed", TestDatasets::image({UID_CTImageStorage, "CT", 256, 256}, "1.2.826.0.1.3680043.2.1125.9.1.1")},
    };
    for (const auto& [road, ct] : objects) {
        SCOPED_TRACE(road);
        const QString wholeFile = dir.filePath(QStringLiteral("whole.dcm"));
        ASSERT_TRUE(TestDatasets::save(*ct, wholeFile));
        const QByteArray whole = contentOf(wholeFile);
        QByteArray lyingLength = whole;
        // The Patient ID's length (explicit VR little endian: tag, VR, 16-bit length, value) claims far
        // more bytes than the file holds.
        const int patientId = lyingLength.indexOf("PID0001");
        // Also catches the -1 of a text that was not found, before the two bytes in front of it
        // are written to.
        ASSERT_GT(patientId, 2);
        // The length is stored low byte first, so f0 ff reads as 0xfff0, 65520 bytes for a value
        // of seven.
        lyingLength[patientId - 2] = char(0xf0);
        lyingLength[patientId - 1] = char(0xff);
        // Garbage reads as an element where an item belongs: refused on its structure before the
        // parse, answered as the parse's faults are (0xC000), naming the fault.
        const std::vector<std::tuple<const char*, QByteArray, FailureReason>> files{
            {"garbage after the preamble", QByteArray(128, '\0') + "DICM" + QByteArray(40, '\xff'),
             FailureReason::StructureRefused},
            {"lying element length", lyingLength, FailureReason::CannotUnderstand},
            {"cut off in the patient attributes", whole.left(patientId + 3), FailureReason::CannotUnderstand},
            {"cut off in the pixel data", whole.left(whole.size() - 100), FailureReason::CannotUnderstand},
        };
        for (const auto& [name, content, reason] : files) {
            SCOPED_TRACE(name);
            // A new file for each case, because the pipeline removes the received file when it
            // refuses it.
            const QString path = temporaryFolder() + QLatin1Char('/') + QUuid::createUuid().toString();
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            const ItemResult result = storeReceived(path);
            EXPECT_FALSE(result.succeeded);
            EXPECT_EQ(result.reason, reason);
        }
    }
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_TRUE(filesUnder(storageRoot()).isEmpty());
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());

    // The object beyond the limit, whole, is stored and indexed from the streamed read.
    ASSERT_TRUE(store(receive(*objects[1].second)));
    // The row count of the image is read from the index, which shows that the attributes of a
    // streamed file reach it as well.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT DCM_ROWS FROM DICOM_OBJECTS")).toInt(), 256);
}

// Two failures that lie with the server and not with the data set: a storage without room, and a
// database that refuses the row. Both have to give OutOfResources.
TEST_P(StorePipelineTest, FailuresThatMayPassAreForWantOfResources)
{
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 2048"));
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ItemResult result = storeReceived(receive(*ct));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.reason, FailureReason::OutOfResources);

    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 100000"));
    refuseObjectRows("INSERT");
    // The same data set once more, now with room, so the refused row is the only thing that can
    // fail it.
    result = storeReceived(receive(*ct));
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.reason, FailureReason::OutOfResources);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_STUDIES")), 0);
}

TEST_P(StorePipelineTest, NewObjectOfAKnownSeriesClearsItsMaintenanceFlags)
{
    ASSERT_TRUE(storeCt());
    // Sets both flags as if the maintenance work on the series had been done; the new object makes
    // that untrue again.
    db.exec(QStringLiteral("UPDATE SERIES_STATUSES SET UPLOADED = 1, COMPRESSED = 1"));
    std::unique_ptr<DcmDataset> second = TestDatasets::ct();
    second->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.2");
    ASSERT_TRUE(store(receive(*second)));
    // The sum of the two flags is 0 only when both were cleared.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT UPLOADED + COMPRESSED FROM SERIES_STATUSES")).toInt(), 0);
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 2);
}

// Once an object of a series is stored, the next objects of the series are taken for new ones of
// it without a look-up; whatever the index holds by then still decides where and how they go.
TEST_P(StorePipelineTest, ObjectOfASeriesSeenIndexedFollowsWhatTheIndexHoldsNow)
{
    const QString secondSop = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.2");
    const QString otherRoot = dir.filePath(QStringLiteral("other"));
    // The path under the date that the second case writes into the index, 2023-04-05, although the
    // data set itself still says 2024-01-02.
    const QString redatedPath
        = storageRoot() + QStringLiteral("/2023/04/05/P/PID0001/") + studyUid + QStringLiteral("/CT.") + secondSop;
    // The same path below the other storage's root: the first root is cut off the stored path and
    // the rest is kept.
    const QString movedPath = otherRoot + storedPath().mid(storageRoot().size());
    struct Case {
        const char* name;
        std::function<void()> change;
        QString sop;  // of the object sent after the change
        bool stored;
        QStringList files;  // under both storages afterwards
        int objectRows;
        QString objectNumber;  // of the first object's row
        std::vector<EventType> events;
    };
    // The refusing case has to stay last: its trigger is not dropped between the cases and would
    // refuse the first object of any case after it. In the first case the index alone is emptied,
    // so the first object's file stays and is listed beside the new one.
    const Case cases[] = {
        {"the study was removed from the index: a new study again",
         [&] { db.exec(QStringLiteral("DELETE FROM DICOM_STUDIES")); },
         secondSop,
         true,
         {storedPath(), storedPath(secondSop)},
         1,
         QString(),
         {EventType::NewStudyReceived, EventType::NewSeriesReceived}},
        {"the study's date was changed in the index: the object goes where the index puts the study",
         [&] { db.exec(QStringLiteral("UPDATE DICOM_STUDIES SET STUDY_DATE = '20230405'")); },
         secondSop,
         true,
         {redatedPath, storedPath()},
         2,
         QStringLiteral("7"),
         {}},
        {"a copy of an object stored on another storage: nothing changes",
         [&] {
             // Moves the file and its row to the second storage together, so index and disk agree
             // and a copy has to be recognised by the row, not by a file at the usual path.
             const int other = addStorage(otherRoot, 100000);
             ASSERT_TRUE(QDir().mkpath(QFileInfo(movedPath).path()));
             ASSERT_TRUE(QFile::rename(storedPath(), movedPath));
             db.exec(QStringLiteral("UPDATE DICOM_OBJECTS SET STORAGE_DEVICE_ID = ?"), {other});
         },
         sopUid,
         true,
         {movedPath},
         1,
         QStringLiteral("7"),
         {}},
        {"the object row is refused: no row and no file",
         [&] { refuseObjectRows("INSERT"); },
         secondSop,
         false,
         {storedPath()},
         1,
         QStringLiteral("7"),
         {EventType::SaveFileFailed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a new pipeline, an empty index, one storage and empty folders;
        // storing the first object then makes the series known to this pipeline before the index
        // changes under it.
        buildPipeline();
        // The series and object rows go with their study; the first case relies on this too when
        // it expects one object row at the end.
        db.exec(QStringLiteral("DELETE FROM DICOM_STUDIES"));
        db.exec(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES WHERE ID <> ?"), {storageId});
        QDir(storageRoot()).removeRecursively();
        QDir(otherRoot).removeRecursively();
        ASSERT_TRUE(storeCt("7"));
        c.change();
        // Cleared after the change, so the events compared are those of the second object alone.
        raised.clear();

        std::unique_ptr<DcmDataset> next = TestDatasets::ct();
        next->putAndInsertString(DCM_SOPInstanceUID, c.sop.toLatin1().constData());
        next->putAndInsertString(DCM_InstanceNumber, "8");
        EXPECT_EQ(store(receive(*next)), c.stored);
        QStringList files = filesUnder(storageRoot()) + filesUnder(otherRoot);
        // Both lists are sorted, because the order in which files are found follows the folders
        // and not the order of the case.
        files.sort();
        QStringList expected = c.files;
        expected.sort();
        EXPECT_EQ(files, expected);
        EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
        EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), c.objectRows);
        // Empty in the first case, where the first object's row went away with its study.
        if (!c.objectNumber.isEmpty()) {
            EXPECT_EQ(db.scalar(QStringLiteral("SELECT OBJECT_NUMBER FROM DICOM_OBJECTS WHERE SOP_INSTANCE_UID = ?"),
                                {sopUid})
                          .toString(),
                      c.objectNumber);
        }
        // Counted through the joins, so an object row without its series or study would make the
        // two counts differ.
        EXPECT_EQ(db.scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS o JOIN DICOM_SERIES s ON s.ID = "
                                           "o.SERIES_ID JOIN DICOM_STUDIES t ON t.ID = s.STUDY_ID"))
                      .toInt(),
                  c.objectRows);
        QMutexLocker locker(&raisedMutex);
        std::vector<EventType> events;
        for (const RaisedEvent& event : raised)
            events.push_back(event.type);
        EXPECT_EQ(events, c.events);
    }
}

TEST_P(StorePipelineTest, RelayedObjectStaysInTheTemporaryFolderOnceTheRegionalCheckIsOn)
{
    // Registered before the file arrives: the pipeline knows a relayed object by its UID being
    // listed here.
    retrieved.add(sopUid);
    // Switched on while the pipeline exists: the rebuild that the settings write causes takes it up.
    RegionalArchiveSettings* regional = RegionalArchiveSettings::instance();
    // Two settings writes and so two rebuilds; the object is stored by the pipeline that has seen
    // both values.
    ASSERT_TRUE(regional->setEnabled(true));
    ASSERT_TRUE(regional->setExtendedSearchEnabled(true));

    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    const QString received = receive(*ct);
    EXPECT_TRUE(store(received));
    // The item succeeds without a row: the file stays where it was received and the registry now
    // holds its path.
    EXPECT_EQ(retrieved.path(sopUid), received);
    EXPECT_TRUE(QFile::exists(received));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    // The UID was added once, so this release is the last one and deletes the file.
    EXPECT_TRUE(retrieved.release(sopUid));
    EXPECT_FALSE(QFile::exists(received));
}

TEST_P(StorePipelineTest, CopiesOfOneObjectArrivingTogetherStoreItOnce)
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    QStringList copies;
    // Eight files of equal content under different names, so the threads compete for the object
    // and not for a received file.
    for (int i = 0; i < 8; ++i)
        copies << receive(*ct);
    // Every copy reports success, the ones that found the object already stored as well.
    EXPECT_EQ(storeTogether(copies), copies.size());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(filesUnder(storageRoot()), QStringList{storedPath()});
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

TEST_P(StorePipelineTest, CopiesOfANewObjectOfASeriesSeenIndexedArrivingTogetherStoreItOnce)
{
    // Makes the series known to the pipeline first, so the eight copies are taken for new objects
    // and meet only when the object itself is stored.
    ASSERT_TRUE(storeCt());
    const QString secondSop = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.2");
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ct->putAndInsertString(DCM_SOPInstanceUID, secondSop.toLatin1().constData());
    QStringList copies;
    for (int i = 0; i < 8; ++i)
        copies << receive(*ct);
    EXPECT_EQ(storeTogether(copies), copies.size());
    // The object stored first and one row for the eight copies.
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 2);
    QStringList files = filesUnder(storageRoot());
    files.sort();
    EXPECT_EQ(files, (QStringList{storedPath(), storedPath(secondSop)}));
    EXPECT_TRUE(filesUnder(temporaryFolder()).isEmpty());
}

TEST_P(StorePipelineTest, ObjectsOfOneNewStudyArrivingTogetherAnnounceItOnce)
{
    QStringList received;
    for (int i = 0; i < 16; ++i) {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        // Gives the sixteen objects the UIDs <sopUid>.1 to <sopUid>.16, all within one study and
        // one series.
        ct->putAndInsertString(DCM_SOPInstanceUID,
                               QStringLiteral("%1.%2").arg(sopUid).arg(i + 1).toLatin1().constData());
        received << receive(*ct);
    }
    EXPECT_EQ(storeTogether(received), received.size());
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), received.size());
    // The storing threads have been joined by now; the lock keeps to the rule that `raised` is
    // read under its mutex.
    QMutexLocker locker(&raisedMutex);
    const auto count = [this](EventType type) {
        return std::count_if(raised.begin(), raised.end(),
                             [type](const RaisedEvent& event) { return event.type == type; });
    };
    // Sixteen items may try to write the study at the same time, but only the one that made it new
    // may announce it, and likewise for the series.
    EXPECT_EQ(count(EventType::NewStudyReceived), 1);
    EXPECT_EQ(count(EventType::NewSeriesReceived), 1);
}

TEST_P(StorePipelineTest, FirstStorageWithRoomBeyondTheReserveIsChosen)
{
    // The storage from SetUp has so much room that it would be chosen ahead of the two compared
    // here.
    db.exec(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES"));
    const int roomy = addStorage(dir.filePath(QStringLiteral("a")), 3000);
    addStorage(dir.filePath(QStringLiteral("b")), 2000);
    StorageDevicesCache storages;
    // 3000 less the reserve of 2048 leaves 952, too little for 1500; the storage with 2000 lies
    // below the reserve and can take nothing.
    EXPECT_EQ(storages.choose(1500), nullptr);
    const std::unique_ptr<StorageDevice> chosen = storages.choose(900);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, roomy);
    // The 952 handed out has the reserve taken off, but not yet the 900 that were asked for.
    EXPECT_EQ(chosen->freeSpace, 3000 - 2048);
}

TEST_P(StorePipelineTest, StoragesWithRoomAreTriedInIdOrderWhateverTheTablesRowOrder)
{
    db.exec(QStringLiteral("DELETE FROM DICOM_STORAGE_DEVICES"));
    const int first = addStorage(dir.filePath(QStringLiteral("a")), 3000);
    addStorage(dir.filePath(QStringLiteral("b")), 3000);
    // PostgreSQL writes the updated row after the other one, so an unordered read meets it last.
    db.exec(QStringLiteral("UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = 3100 WHERE ID = ?"), {first});
    StorageDevicesCache storages;
    // Both storages have room for 100, with 1052 and 952 beyond the reserve, so the order of the
    // ids alone decides.
    const std::unique_ptr<StorageDevice> chosen = storages.choose(100);
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->id, first);
}

// What a run killed between moving files into the storage and indexing them leaves behind: the
// notes of those moves. The next start follows them, and nothing else, to the files to clear.
TEST_P(StorePipelineTest, NotesOfInterruptedMovesClearUnindexedFilesAndKeepIndexedOnes)
{
    std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
    ASSERT_TRUE(store(receive(*ct)));
    // Taken from the settings as the server would take it, since recover below is given the same
    // work folder.
    const QString notesFolder
        = QDir(ServicesSettings::instance()->workFolder()).filePath(QLatin1String(InFlightFiles::folderName));
    ASSERT_TRUE(filesUnder(notesFolder).isEmpty()) << "a finished item leaves no note";

    const QString unindexed = storedPath(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.2"));
    // No row exists for this UID, so this file has to go just like the first one.
    const QString replacedButNotIndexed = storedPath(QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.3"));
    // Carries the UID of an object that is not indexed, so only its place outside the storages can
    // save it from being removed.
    const QString outside = dir.filePath(QStringLiteral("elsewhere/CT.1.2.826.0.1.3680043.2.1125.9.1.2"));
    // Named after the stored file with a suffix, in the same folder; recovery has to find it there
    // with the note naming just the stored path.
    const QString backup = storedPath() + QStringLiteral(".replaced-1234");
    for (const QString& path : {unindexed, replacedButNotIndexed, outside})
        ASSERT_TRUE(writeStrayFile(path));
    // The indexed object's file was set aside for its replacement, which never arrived.
    ASSERT_TRUE(QFile::rename(storedPath(), backup));

    ASSERT_TRUE(ServicesSettings::instance()->setTemporaryFolder(temporaryFolder()));
    // Four notes, each giving a stored path and the UID it was meant for: two files without a row,
    // one indexed object whose file is set aside, and one path outside the storages.
    const std::pair<QString, QString> notes[] = {
        {unindexed, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.2")},
        {replacedButNotIndexed, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.3")},
        {storedPath(), sopUid},
        {outside, QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.2")},
    };
    int received = 0;
    for (const auto& [path, uid] : notes) {
        const QString receivedPath = QDir(temporaryFolder()).filePath(QStringLiteral("received-%1").arg(++received));
        // The number gives every note a received name of its own, as a note's file is named after
        // it; an empty result means that the note was not written.
        ASSERT_FALSE(InFlightFiles::note(folders, receivedPath, path, uid).isEmpty());
    }

    InFlightFiles::recover(ServicesSettings::instance()->workFolder());
    EXPECT_FALSE(QFileInfo::exists(unindexed));
    EXPECT_FALSE(QFileInfo::exists(replacedButNotIndexed));
    EXPECT_TRUE(QFileInfo::exists(outside)) << "a note never reaches outside the storages";
    EXPECT_TRUE(QFileInfo::exists(storedPath())) << "the indexed object's file is put back";
    // The set-aside file was moved back and not copied, so nothing is left under its temporary
    // name.
    EXPECT_FALSE(QFileInfo::exists(backup));
    EXPECT_EQ(db.rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    // Notes are removed once followed, even the one whose file was left alone, so a later start
    // does not follow them again.
    EXPECT_TRUE(filesUnder(notesFolder).isEmpty());

    // An earlier version wrote its notes into the temporary folder itself: they are followed too,
    // and a file there that is no note stays.
    ASSERT_TRUE(writeStrayFile(unindexed));
    const QString earlierNotes = QDir(temporaryFolder()).filePath(QLatin1String(InFlightFiles::folderName));
    ASSERT_TRUE(QDir().mkpath(earlierNotes));
    // The earlier note is written by hand: its name joins the received name and the UID with an
    // underscore, and its two lines hold the stored path and the UID.
    QFile earlierNote(earlierNotes + QStringLiteral("/received-9_1.2.826.0.1.3680043.2.1125.9.1.2"));
    ASSERT_TRUE(earlierNote.open(QIODevice::WriteOnly));
    earlierNote.write((unindexed + QStringLiteral("\n1.2.826.0.1.3680043.2.1125.9.1.2")).toUtf8());
    earlierNote.close();
    ASSERT_TRUE(writeStrayFile(earlierNotes + QStringLiteral("/someone-elses.txt")));
    // Followed like the current notes, but the folder may hold files of others, so only what is
    // recognised as a note may be removed.
    InFlightFiles::recover(temporaryFolder(), InFlightFiles::Writer::EarlierVersion);
    EXPECT_FALSE(QFileInfo::exists(unindexed));
    EXPECT_EQ(QDir(earlierNotes).entryList(QDir::Files), QStringList{QStringLiteral("someone-elses.txt")});
}

// Each test above runs once against MySQL and once against PostgreSQL, with GetParam() telling
// which.
INSTANTIATE_FOR_BOTH_DIALECTS(StorePipelineTest);
