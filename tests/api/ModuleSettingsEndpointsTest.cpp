/*
 * Drives the module settings endpoints over HTTP: database, DICOM, HTTP, WADO and maintenance. A
 * typical test reads the defaults with GET, sends a PUT, and compares the answer with a second
 * GET, the stored text and the settings singletons. Refusals are checked against a snapshot of the
 * whole table, so that a partial write shows. The DICOM tests share one table of members, from
 * which both the request body and the expected rows are made; the needRestart flag and the reload
 * signal tell whether a change was real.
 */
#include "SettingsEndpointsFixture.h"

#include "db/DatabaseSettings.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LoggingSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "support/SignalCounter.h"

#include <QDir>
#include <QJsonDocument>

namespace {

const QString dicomPath = QStringLiteral("/v2/modules/dicom");
const QString wadoPath = QStringLiteral("/v2/modules/wado");
const QString httpPath = QStringLiteral("/v2/modules/http");
const QString maintenancePath = QStringLiteral("/v2/modules/maintenance");

using S = ServicesSettings;
using A = ArchivingAndStorageSettings;

class ModuleSettingsEndpointsTest : public SettingsEndpointsFixture {
protected:
    // A value other than the default for every member, with the key it is stored under and the
    // stored text.
    struct Member {
        const char* name;
        QJsonValue value;
        QString key;
        QString text;
    };

    std::vector<Member> dicomMembers() const
    {
        // Several values sit on the edge of what is accepted: port 65535, timeouts of 1 and 10, a
        // task count of 0. The refused table below takes the other side of most of them. The ports
        // all differ, so two members swapped on the way to the table would show. The blanks around
        // NEW_AE must be stored as sent. A new member of the endpoint needs a row here, or the
        // round trip test fails.
        return {
            {"aeTitle", " NEW_AE ", S::aeTitleKey, " NEW_AE "},
            {"activateStoreService", true, S::storeServiceUnsecureEnabledKey, "true"},
            {"storeServicePort", 11112, S::storeServiceUnsecurePortKey, "11112"},
            {"activateSecureStoreService", true, S::storeServiceSecureEnabledKey, "true"},
            {"secureStoreServicePort", 11113, S::storeServiceSecurePortKey, "11113"},
            {"freeDiskSpaceLimit", 512, S::freeDiskSpaceLimitKey, "512"},
            {"dcmTemporaryFolder", temporaryFolder(), S::temporaryFolderKey, temporaryFolder()},
            {"activateMwlService", true, S::mwlServiceUnsecureEnabledKey, "true"},
            {"mwlServicePort", 11114, S::mwlServiceUnsecurePortKey, "11114"},
            {"activateSecureMwlService", true, S::mwlServiceSecureEnabledKey, "true"},
            {"secureMwlServicePort", 65535, S::mwlServiceSecurePortKey, "65535"},
            {"acceptAssociationFromAny", true, S::acceptUnknownKey, "true"},
            {"cropTagsValueToStandard", true, S::cutAccessionAndStudyIdToStandardKey, "true"},
            {"garbageCollectorTimeout", 1, A::garbageCollectorStartFrequencyKey, "1"},
            {"diskFreeSpaceCheckTimeout", 10, A::diskFreeSpaceCheckFrequencyKey, "10"},
            {"overwriteExistExam", true, A::overwriteImageKey, "true"},
            {"autoremoveByStorageTaskCount", 0, A::autoremoveByStorageTaskCountKey, "0"},
        };
    }

    // Lies in the test's own folder beside the storage folder that a test below creates, not
    // inside it. The clash test relies on that for its last, accepted PUT.
    QString temporaryFolder() const { return m_folder.filePath(QStringLiteral("tmp")); }

    // Gives a complete and valid body. Tests insert over one member, which replaces its value, or
    // remove one, so that a refusal can have one cause only.
    QJsonObject dicomBody() const
    {
        QJsonObject body;
        for (const Member& member : dicomMembers())
            body.insert(member.name, member.value);
        return body;
    }

    // The PUT answer must be the status with the reason (none: an empty body) and the table as it was.
    void expectUnwritten(const QString& path, const QJsonObject& body, const char* label, int status,
                         const QByteArray& reason)
    {
        // The snapshot is taken right before the PUT, so earlier accepted writes in the same test
        // don't disturb the comparison.
        const Rows before = rows();
        const HttpAnswer answer = m_session->sendJson("PUT", path, body);
        EXPECT_EQ(answer.status, status) << label;
        EXPECT_EQ(answer.body, reason) << label;
        EXPECT_EQ(rows(), before) << label;
    }

    // A value the client sent is refused: 400 naming its member.
    void expectRefused(const QString& path, const QJsonObject& body, const char* member)
    {
        expectUnwritten(path, body, member, 400, QByteArray("request json has an invalid ") + member);
    }
};

}  // namespace

TEST_P(ModuleSettingsEndpointsTest, TheDatabaseConnectionIsShownWithoutItsPassword)
{
    const HttpAnswer answer = m_session->ask("GET", "/v2/modules/database");
    ASSERT_EQ(answer.status, 200);
    const DatabaseSettings& database = *DatabaseSettings::instance();
    // The password member holds a fixed text in place of the real password, and canChange is false
    // because this module is read-only: the PUT below is answered with 405.
    const QJsonObject expected{{"address", database.address()},
                               {"canChange", false},
                               {"dbSettingsLocation", database.settingsFilePath()},
                               {"driverType", GetParam() == SqlDialect::MySql ? "QMYSQL" : "QPSQL"},
                               {"maxConnectionNumber", database.maxConnections()},
                               {"name", m_db.name()},
                               {"password", "kuoc"},
                               {"port", database.port()},
                               {"user", database.user()}};
    EXPECT_EQ(jsonOf(answer), expected);
    // Searches the raw bytes, so the password would be found in any member. This needs a test
    // database whose password is not empty and not part of another value shown, as contains() is
    // true for an empty text.
    EXPECT_FALSE(answer.body.contains(database.password().toUtf8()));
    EXPECT_EQ(m_session->sendJson("PUT", "/v2/modules/database", expected).status, 405);
}

TEST_P(ModuleSettingsEndpointsTest, DicomSettingsRoundTripEveryMemberAndMarkOnlyRealChanges)
{
    const QJsonObject defaults = jsonOf(m_session->ask("GET", dicomPath));
    EXPECT_EQ(defaults.value("aeTitle").toString(), QStringLiteral("PACS_Marvessa"));
    EXPECT_EQ(defaults.value("storeServicePort").toInt(), 3000);
    EXPECT_EQ(defaults.value("freeDiskSpaceLimit").toInt(), 2048);
    EXPECT_EQ(defaults.value("autoremoveByStorageTaskCount").toInt(), 100);
    EXPECT_TRUE(defaults.value("canChange").toBool());
    // The default of true makes the check fail when the member is absent, where a plain toBool()
    // would give false and pass.
    EXPECT_FALSE(defaults.value("needRestart").toBool(true));
    // The 17 members of the table plus canChange and needRestart.
    EXPECT_EQ(defaults.size(), 19);

    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    const HttpAnswer changed = m_session->sendJson("PUT", dicomPath, dicomBody());
    ASSERT_EQ(changed.status, 200) << changed.body.constData();
    // The answer must be the sent values plus the two members that only the server sets. Comparing
    // whole objects also catches a member too many.
    QJsonObject expected = dicomBody();
    expected.insert("canChange", true);
    expected.insert("needRestart", true);
    EXPECT_EQ(jsonOf(changed), expected);
    EXPECT_EQ(jsonOf(m_session->ask("GET", dicomPath)), expected);
    for (const Member& member : dicomMembers())
        EXPECT_EQ(stored(member.key), member.text) << member.name;
    EXPECT_TRUE(m_session->state().needRestart());
    // The members belong to two settings groups, but one PUT signals a single reload.
    EXPECT_EQ(reload.count(), 1);

    // The same values again change nothing.
    reloadAllSettings(false);
    const Rows before = rows();
    // needRestart is compared with what is already stored, so a repeated PUT succeeds without
    // marking a restart.
    const HttpAnswer same = m_session->sendJson("PUT", dicomPath, dicomBody());
    ASSERT_EQ(same.status, 200);
    EXPECT_FALSE(jsonOf(same).value("needRestart").toBool(true));
    EXPECT_EQ(rows(), before);

    // A limit of 0 is stored and answered as the default.
    QJsonObject noLimit = dicomBody();
    noLimit.insert("freeDiskSpaceLimit", 0);
    ASSERT_EQ(m_session->sendJson("PUT", dicomPath, noLimit).status, 200);
    // The table keeps the 0 that was sent; the default of 2048 is put in only when the value is
    // read.
    EXPECT_EQ(stored(S::freeDiskSpaceLimitKey), QStringLiteral("0"));
    EXPECT_EQ(jsonOf(m_session->ask("GET", dicomPath)).value("freeDiskSpaceLimit").toInt(), 2048);
}

TEST_P(ModuleSettingsEndpointsTest, RefusedDicomValuesWriteNothing)
{
    // The first title has 17 characters, one more than DICOM allows for an AE title; a title of
    // blanks only, a backslash and a control character are refused as well. Ports must be whole
    // numbers from 1 to 65535 and not text. 9 is just below the shortest disk check interval of
    // 10, and a switch takes neither 1 nor "true".
    const std::pair<const char*, QJsonValue> refused[] = {
        {"aeTitle", "SEVENTEEN_LETTERS"},
        {"aeTitle", "   "},
        {"aeTitle", "BACK\\SLASH"},
        {"aeTitle", "TAB\tBED"},
        {"aeTitle", 12},
        {"activateStoreService", 1},
        {"storeServicePort", 65536},
        {"storeServicePort", 3000.5},
        {"storeServicePort", "3000"},
        {"secureMwlServicePort", 0},
        {"freeDiskSpaceLimit", -1},
        {"dcmTemporaryFolder", ""},
        {"dcmTemporaryFolder", 5},
        {"garbageCollectorTimeout", 0},
        {"diskFreeSpaceCheckTimeout", 9},
        {"autoremoveByStorageTaskCount", -1},
        {"overwriteExistExam", "true"},
    };
    for (const auto& [name, value] : refused) {
        // Each round starts from a fresh valid body, so the value under test is the only one wrong
        // and the answer must name it.
        QJsonObject body = dicomBody();
        body.insert(name, value);
        expectRefused(dicomPath, body, name);
    }
    EXPECT_EQ(jsonOf(m_session->ask("GET", dicomPath)).value("aeTitle").toString(), QStringLiteral("PACS_Marvessa"));

    QJsonObject incomplete = dicomBody();
    incomplete.remove("overwriteExistExam");
    const HttpAnswer missing = m_session->sendJson("PUT", dicomPath, incomplete);
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, QByteArray("request json has no overwriteExistExam"));
    const QByteArray json = QJsonDocument(dicomBody()).toJson();
    // The JSON is complete and valid, so only the content type can cause the 415.
    EXPECT_EQ(m_session->sendBytes("PUT", dicomPath, "text/plain", json).status, 415);
    EXPECT_EQ(m_session->sendBytes("PUT", dicomPath, "application/json", "{broken").status, 400);
    EXPECT_FALSE(settingsChanged());
}

// A temporary folder that is, holds or lies inside a storage or the log folder would share the
// server's work folder with what it keeps: refused, naming the clash.
TEST_P(ModuleSettingsEndpointsTest, ATemporaryFolderSharingItsPlaceWithAStorageOrTheLogIsRefused)
{
    const QString storage = m_folder.filePath(QStringLiteral("storage"));
    ASSERT_TRUE(QDir().mkpath(storage));
    // The storage is registered straight in the table, so the PUT has to compare the folder with
    // the storages found there.
    m_db.exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED) VALUES (?, 1)"), {storage});
    const QString logs = LoggingSettings::instance()->dirPath();
    // One row for each kind of clash: the same folder, a parent of the storage, a folder below the
    // storage and one below the log folder. The text has to name the relation and the path it
    // clashes with.
    const std::pair<QString, QString> clashes[] = {
        {storage, QStringLiteral("is the storage ") + storage},
        {m_folder.path(), QStringLiteral("holds the storage ") + storage},
        {storage + QStringLiteral("/tmp"), QStringLiteral("lies inside the storage ") + storage},
        {logs + QStringLiteral("/tmp"), QStringLiteral("lies inside the log folder ") + logs},
    };
    for (const auto& [folder, clash] : clashes) {
        QJsonObject body = dicomBody();
        body.insert("dcmTemporaryFolder", folder);
        // Both texts go into one arg() call, which fills the two places in a single pass. With
        // chained calls a %1 or %2 within a path would be taken as a place to fill.
        const QByteArray reason = QStringLiteral("The temporary folder %1 %2: name a folder apart from the storages "
                                                 "and the log folder")
                                      .arg(folder, clash)
                                      .toUtf8();
        expectUnwritten(dicomPath, body, folder.toUtf8().constData(), 400, reason);
    }
    // The folder tmp next to the storage is accepted, so a common parent alone is no clash.
    EXPECT_EQ(m_session->sendJson("PUT", dicomPath, dicomBody()).status, 200);
}

TEST_P(ModuleSettingsEndpointsTest, AFailedWriteLeavesEveryCacheEqualToTheTable)
{
    // The storage group is written second: by then the services group has written and reloaded.
    refuseUpdatesOf(A::overwriteImageKey);
    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    expectUnwritten(dicomPath, dicomBody(), "refused by the database", 500,
                    "The settings were not saved: the database did not take the change");
    // The caches are read directly. Rolling back the table does not undo the reload that the
    // services group has already done, so its cache has to be loaded again to show the old title
    // and port.
    EXPECT_EQ(ServicesSettings::instance()->aeTitle(), QStringLiteral("PACS_Marvessa"));
    EXPECT_EQ(ServicesSettings::instance()->storeServiceUnsecurePort(), 3000);
    EXPECT_FALSE(ArchivingAndStorageSettings::instance()->overwriteImage());
    EXPECT_FALSE(settingsChanged());
    EXPECT_FALSE(m_session->state().needRestart());
    // The reload signal must wait until both groups are written; a failed PUT sends none.
    EXPECT_EQ(reload.count(), 0);
}

TEST_P(ModuleSettingsEndpointsTest, HttpPortIsCheckedAndStored)
{
    const HttpAnswer before = m_session->ask("GET", httpPath);
    ASSERT_EQ(before.status, 200);
    EXPECT_TRUE(jsonOf(before).value("activateHttpService").toBool());

    struct Case {
        const char* body;
        int status;
        const char* text;
    };
    // This endpoint words its refusals in its own way: a wrong kind gives only the member's name
    // and a port out of range a fixed sentence. So expectRefused, which expects "has an invalid",
    // can't be used here.
    const Case refused[] = {
        {R"({"activateHttpService": true, "httpPort": "8080"})", 400, "httpPort"},
        {R"({"activateHttpService": true, "httpPort": 0})", 400, "Invalid port range"},
        {R"({"activateHttpService": true, "httpPort": 65536})", 400, "Invalid port range"},
        {R"({"httpPort": 8080})", 400, "request json has no activateHttpService"},
    };
    const Rows rowsBefore = rows();
    for (const Case& c : refused) {
        const HttpAnswer answer = m_session->sendBytes("PUT", httpPath, "application/json", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(answer.body, QByteArray(c.text)) << c.body;
    }
    EXPECT_EQ(rows(), rowsBefore);

    // The PUT sends activateHttpService as false, yet the answer keeps it true: the member is
    // required, but only the port is changed.
    const HttpAnswer changed
        = m_session->sendJson("PUT", httpPath, {{"activateHttpService", false}, {"httpPort", 8123}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(compactJson(changed),
              QByteArray(R"({"activateHttpService":true,"canChange":true,"httpPort":8123,"needRestart":true})"));
    EXPECT_EQ(stored(HttpServiceSettings::httpPortKey), QStringLiteral("8123"));

    // Puts text that is no number into the table behind the endpoint's back. After loadSettings()
    // the port reads as the default 8000, neither 0 nor the 8123 stored before.
    m_db.exec(QStringLiteral("UPDATE SETTINGS SET VALUE = 'abc' WHERE PARAM = ?"), {HttpServiceSettings::httpPortKey});
    ASSERT_TRUE(HttpServiceSettings::instance()->loadSettings());
    EXPECT_EQ(jsonOf(m_session->ask("GET", httpPath)).value("httpPort").toInt(), 8000);
}

TEST_P(ModuleSettingsEndpointsTest, WadoSettingsRoundTripAndRefuseWrongKinds)
{
    EXPECT_EQ(compactJson(m_session->ask("GET", wadoPath)),
              QByteArray(R"({"activateWado":false,"canChange":true,"needRestart":false,"wadoStudyServicePort":8010})"));
    const HttpAnswer changed
        = m_session->sendJson("PUT", wadoPath, {{"activateWado", true}, {"wadoStudyServicePort", 8042}});
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(compactJson(changed),
              QByteArray(R"({"activateWado":true,"canChange":true,"needRestart":true,"wadoStudyServicePort":8042})"));
    EXPECT_EQ(stored(S::wadoStudyWebServiceEnabledKey), QStringLiteral("true"));
    EXPECT_EQ(stored(S::wadoStudyWebServicePortKey), QStringLiteral("8042"));

    // In both refused bodies the other member is valid and differs from what is stored: port 8043
    // against 8042, then false against true. If the members were written one by one as they are
    // checked, the table comparison would show it.
    expectRefused(wadoPath, {{"activateWado", "yes"}, {"wadoStudyServicePort", 8043}}, "activateWado");
    expectRefused(wadoPath, {{"activateWado", false}, {"wadoStudyServicePort", 70000}}, "wadoStudyServicePort");
    const HttpAnswer missing = m_session->sendJson("PUT", wadoPath, {{"activateWado", false}});
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, QByteArray("request json has no wadoStudyServicePort"));
}

TEST_P(ModuleSettingsEndpointsTest, MaintenanceNamesSwitchedOnTasksWithoutAWindow)
{
    // With an empty schedule no task has a window, but none is switched on either, so no flag is
    // set.
    m_session->state().currentExistedTaskTypes({});
    EXPECT_EQ(compactJson(m_session->ask("GET", maintenancePath)),
              QByteArray(R"({"stopCompressionTasks":false,"stopRemoveTasks":false,"stopUploadTasks":false})"));

    // Switches on upload and, by store days above 0, removal. Neither has a window in the
    // schedule, so exactly these two flags turn true.
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setEnabled(true));
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->setAutoremoveStoreDays(30));
    EXPECT_EQ(compactJson(m_session->ask("GET", maintenancePath)),
              QByteArray(R"({"stopCompressionTasks":false,"stopRemoveTasks":true,"stopUploadTasks":true})"));

    // Upload and removal windows exist; compression stays off, whatever the schedule.
    m_session->state().currentExistedTaskTypes({0, 1, 2});
    SignalCounter reload(&m_session->state(), &ServerState::updateServerState);
    // POST reads neither the body nor its type: text/plain is not refused with 415 here. It
    // signals one reload and answers with the same members as GET.
    const HttpAnswer refreshed = m_session->sendBytes("POST", maintenancePath, "text/plain", "ignored");
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(compactJson(refreshed),
              QByteArray(R"({"stopCompressionTasks":false,"stopRemoveTasks":false,"stopUploadTasks":false})"));
    EXPECT_EQ(reload.count(), 1);
    m_session->state().currentExistedTaskTypes({});
}

// Runs each test above once for each SQL dialect. The database test reads the dialect with
// GetParam() to know which driver name to expect.
INSTANTIATE_FOR_BOTH_DIALECTS(ModuleSettingsEndpointsTest);
