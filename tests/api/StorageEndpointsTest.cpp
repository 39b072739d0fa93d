/*
 * Takes the storages resource through adding, listing, changing and removing over HTTP, and checks
 * the answers against the database and the files on disk. The session already brings a first
 * storage. The removal tests fill it with two objects sent by storescu, then delete it with and
 * without its files. Refused requests must leave the first storage where it was.
 */
#include "AdminDataSession.h"
#include "dimse/DcmtkTool.h"

#include "dicom/records/AETitle.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>

namespace {

class StorageEndpointsTest : public AdminDataSession {
protected:
    StorageEndpointsTest() : AdminDataSession(AERights::Store) { }

    // Two objects of one study, received by the store service into the first storage.
    void storeTwoObjects() const
    {
        QStringList arguments{QStringLiteral("-aet"),      senderTitle,
                              QStringLiteral("-aec"),      ownTitle,
                              QStringLiteral("127.0.0.1"), QString::number(storePort())};
        // Only the object UIDs differ. Both files belong to one series of one study, so removing
        // the storage that holds them has to empty the series and study tables too.
        for (const char* uid : {"1.2.7.1.1.1", "1.2.7.1.1.2"}) {
            const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, uid);
            dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.7.1");
            dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.7.1.1");
            const QString path = dir.filePath(QString::fromLatin1(uid) + QStringLiteral(".dcm"));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arguments << path;
        }
        const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
        ASSERT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 2);
    }

    // The lowest id is taken to be the storage the session came with. With no storages left, the
    // minimum is null and this gives 0.
    int firstStorageId() const
    {
        return db->scalar(QStringLiteral("SELECT MIN(ID) FROM DICOM_STORAGE_DEVICES")).toInt();
    }

    static QString storagePath(int id) { return QStringLiteral("/v2/storages/%1").arg(id); }
};

}  // namespace

// Ids come from the server: the 7777 sent in the body must not be used, and the location header
// must point to the id given instead.
TEST_P(StorageEndpointsTest, StoragesAreAddedListedAndChanged)
{
    // Cleaned first, because the answer is compared with this exact text.
    const QString second = QDir::cleanPath(dir.filePath(QStringLiteral("second")));
    // The folder exists before it is added, as the answer has to report free space for it.
    QDir().mkpath(second);
    const HttpAnswer enabled = sendJson(QStringLiteral("POST"), QStringLiteral("/v2/storages"),
                                        {{"storagePath", second}, {"enabled", true}, {"id", 7777}});
    ASSERT_EQ(enabled.status, 201) << enabled.body.toStdString();
    const QJsonObject added = jsonObjectOf(enabled.body);
    const int id = added["id"].toInt();
    EXPECT_NE(id, 7777);
    EXPECT_EQ(enabled.header(QStringLiteral("location")), storagePath(id));
    EXPECT_EQ(added["storagePath"].toString(), second);
    EXPECT_TRUE(added["enabled"].toBool());
    EXPECT_GT(added["freeSpace"].toInt(), 0);

    // The folder "off" is not created by the test, and a disabled storage reports a free space of
    // 0. The content type is written in another case and with a charset, neither of which may
    // matter.
    const HttpAnswer disabled
        = send(QStringLiteral("POST"), QStringLiteral("/v2/storages"),
               QJsonDocument(QJsonObject{{"storagePath", second + "/off"}, {"enabled", false}}).toJson(),
               QStringLiteral("Application/JSON; charset=utf-8"));
    ASSERT_EQ(disabled.status, 201);
    EXPECT_EQ(jsonObjectOf(disabled.body)["freeSpace"].toInt(), 0);

    // The range asks for one row, yet all three come back: the session's storage and the two added
    // here. The total stands after the slash.
    const HttpAnswer list = ask(QStringLiteral("GET"), QStringLiteral("/v2/storages"), {"-H", "Range: items=0-0"});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.header(QStringLiteral("content-range")), QStringLiteral("items */3"));
    EXPECT_EQ(jsonArrayOf(list.body).size(), 3);
    EXPECT_EQ(jsonObjectOf(ask(QStringLiteral("GET"), storagePath(id)).body), added);

    const HttpAnswer changed
        = sendJson(QStringLiteral("PUT"), storagePath(id), {{"storagePath", second + "/"}, {"enabled", false}});
    ASSERT_EQ(changed.status, 200);
    // The defaults are the opposite of what is expected, so a member absent from the answer fails
    // the check instead of passing as false or 0.
    EXPECT_EQ(jsonObjectOf(changed.body)["enabled"].toBool(true), false);
    EXPECT_EQ(jsonObjectOf(changed.body)["freeSpace"].toInt(-1), 0);

    const int first = firstStorageId();
    const QString workFolder = ServicesSettings::instance()->workFolder();
    // One arg call fills both places marked %1.
    const QString insideWorkFolder
        = QStringLiteral("The storage %1/store lies inside the server's work folder %1, which is emptied at every "
                         "start and stop")
              .arg(workFolder);
    // Each row gives a request with the status and the complete body it must get. The ids 100
    // above the added one belong to no storage. Used with a wrong content type, such an id must
    // give 415 and not 404, which fixes the order of the two checks.
    const struct {
        const char* what;
        QString method;
        QString path;
        QByteArray body;
        QString contentType;
        int status;
        QString reason;
    } refusals[] = {
        {"other row", "PUT", storagePath(id),
         QJsonDocument(QJsonObject{{"storagePath", "/x"}, {"enabled", true}, {"id", first}}).toJson(),
         "application/json", 400,
         QStringLiteral("The body's id %1 is not the storage %2 of the path").arg(first).arg(id)},
        {"no enabled", "POST", "/v2/storages", R"({"storagePath":"/x"})", "application/json", 400,
         "request json has no enabled"},
        {"not JSON", "POST", "/v2/storages", "{", "application/json", 400,
         "request json is not valid JSON: unterminated object at byte 1"},
        {"wrong type first", "PUT", storagePath(id + 100), "{}", "text/plain", 415,
         "The request body's content type is not one this resource takes"},
        {"unknown", "PUT", storagePath(id + 100), R"({"storagePath":"/x","enabled":true})", "application/json", 404,
         ""},
        {"new inside the work folder", "POST", "/v2/storages",
         QJsonDocument(QJsonObject{{"storagePath", workFolder + "/store"}, {"enabled", true}}).toJson(),
         "application/json", 400, insideWorkFolder},
        {"moved inside the work folder", "PUT", storagePath(first),
         QJsonDocument(QJsonObject{{"storagePath", workFolder + "/store"}, {"enabled", true}}).toJson(),
         "application/json", 400, insideWorkFolder},
    };
    for (const auto& row : refusals) {
        const HttpAnswer answer = send(row.method, row.path, row.body, row.contentType);
        EXPECT_EQ(answer.status, row.status) << row.what;
        EXPECT_EQ(answer.body, row.reason.toUtf8()) << row.what;
    }
    // The refused move into the work folder must not have changed the row.
    EXPECT_EQ(
        db->scalar(QStringLiteral("SELECT STORAGE_PATH FROM DICOM_STORAGE_DEVICES WHERE ID = ?"), {first}).toString(),
        QDir::cleanPath(storageRoot()));
    // An id that is not a number is answered like an unknown storage.
    EXPECT_EQ(ask(QStringLiteral("GET"), QStringLiteral("/v2/storages/abc")).status, 404);
}

TEST_P(StorageEndpointsTest, RemovalTakesTheRowsAtOnceAndTheFilesOnlyWhenAsked)
{
    ASSERT_NO_FATAL_FAILURE(storeTwoObjects());
    const QStringList files = storedFiles();
    ASSERT_EQ(files.size(), 2);
    const int id = firstStorageId();
    // A value other than a boolean word, or an empty one, is refused before anything is removed.
    // The upper-case TRUE below is accepted.
    for (const char* query : {"?remove-files=yes", "?remove-files="}) {
        EXPECT_EQ(ask(QStringLiteral("DELETE"), storagePath(id) + QLatin1String(query)).status, 400) << query;
    }
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 2);

    EXPECT_EQ(ask(QStringLiteral("DELETE"), storagePath(id) + QStringLiteral("?remove-files=TRUE")).status, 204);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_SERIES")), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STUDIES")), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STORAGE_DEVICES")), 0);
    // The rows are gone by the time the answer arrives, but the files may follow later, so the
    // test waits for them.
    EXPECT_TRUE(waitUntil([this] { return storedFiles().isEmpty(); })) << storedFiles().join(' ').toStdString();
    // A second removal finds no such storage.
    EXPECT_EQ(ask(QStringLiteral("DELETE"), storagePath(id)).status, 404);
}

// Without the parameter, the storage and its objects leave the database while both files stay in
// the folder.
TEST_P(StorageEndpointsTest, RemovalWithoutTheFilesLeavesThemOnDisk)
{
    ASSERT_NO_FATAL_FAILURE(storeTwoObjects());
    EXPECT_EQ(ask(QStringLiteral("DELETE"), storagePath(firstStorageId())).status, 204);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 0);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_STORAGE_DEVICES")), 0);
    EXPECT_EQ(storedFiles().size(), 2);
}

INSTANTIATE_FOR_BOTH_DIALECTS(StorageEndpointsTest);
