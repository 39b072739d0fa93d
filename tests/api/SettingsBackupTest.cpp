/*
 * Runs the administration service on a test database and checks that its settings can be exported,
 * restored and imported as a whole or not at all. A GET of /v2/settings gives flat JSON; a PUT
 * takes that JSON back, or an older ini file when the content type is text/plain. The tests
 * compare two views of the result: the rows of the SETTINGS table and the values the settings
 * groups hold. Both must change together, and a refused or failed PUT must leave both as they
 * were. Tests start from the values SetUp wrote.
 */
#include "AdminServer.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LoggingSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsBackup.h"
#include "settings/SettingsRegistry.h"
#include "settings/SmtpSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

const QString settingsBackupTestPassword = QStringLiteral("Kopel864!");
// These three texts occur nowhere else in the settings, so finding one in an exported body means
// that a credential got out.
const QString masterCookie = QStringLiteral("master-cookie-value-1");
const QString smtpSecret = QStringLiteral("smtp-secret-1");
const QString exchangeSecret = QStringLiteral("amqp-secret-1");

using Rows = QMap<QString, QString>;

// Takes the text between "sid=" and the first semicolon, and only if the cookie header begins with
// it. Without a match the result is empty, which the callers read as a login that failed.
QString settingsBackupTestSidOf(const HttpAnswer& answer)
{
    static const QRegularExpression cookie(QStringLiteral("^sid=([^;]+);"));
    return cookie.match(answer.header(QStringLiteral("set-cookie"))).captured(1);
}

QByteArray jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Fields not named here keep the defaults of the struct. Tests compare whole hosts with what this
// returns, so a field set here must also survive saving, export and restore.
Hl7HostSettings host(int id, const QString& description, quint16 port)
{
    Hl7HostSettings h;
    h.id = id;
    h.description = description;
    h.port = port;
    h.inAdt = true;
    return h;
}

// The administration service on a test database whose settings groups have all loaded, with a
// session, distinctive values in every group, stored credentials and two HL7 hosts (3 and 4).
class SettingsBackupTest : public testing::TestWithParam<SqlDialect> {
protected:
    // The order matters: the settings are loaded before values are set, the values are in place
    // before the server starts, and the login comes last because it needs the server and the
    // client address. A failed ASSERT leaves SetUp, and the test body is then not run.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(loadAllSettingsNow());
        HttpServiceSettings& http = *HttpServiceSettings::instance();
        ASSERT_TRUE(http.set(HttpServiceSettings::httpPortKey, freeTcpPort(), false));
        ASSERT_TRUE(http.set(HttpServiceSettings::trustedProxiesKey, QStringLiteral("127.0.0.1"), false));
        ASSERT_TRUE(http.setWebMasterCookie(masterCookie));
        ASSERT_TRUE(SmtpSettings::instance()->setSmtpPassword(smtpSecret));
        ASSERT_TRUE(ExchangeSettings::instance()->setPassword(exchangeSecret));
        // Creates certs as well as certs/trusted, since mkpath makes the missing parents too.
        // applyValues then names certs as the certificates folder.
        ASSERT_TRUE(QDir(m_dir.path()).mkpath(QStringLiteral("certs/trusted")));
        // An ASSERT that fails inside applyValues only returns from applyValues; this wrapper
        // carries the failure on and stops SetUp as well.
        ASSERT_NO_FATAL_FAILURE(applyValues(1));
        // Host 3 has an empty description, which gives the export an empty value to leave out;
        // host 4 has every field that host() can set.
        ASSERT_TRUE(HL7Settings::instance()->saveHost(host(3, QString(), 2303)));
        ASSERT_TRUE(HL7Settings::instance()->saveHost(host(4, QStringLiteral("lab"), 2304)));
        m_server = std::make_unique<AdminServer>(m_dir.path(), m_peers);
        ASSERT_TRUE(m_server->isListening());
        // Must be set before the first call of ask, which sends it with each request. m_sid is
        // still empty at this point, so the login itself goes out without a cookie.
        m_address = freshClientAddress();
        const HttpAnswer login
            = ask(QStringLiteral("POST"), QStringLiteral("/v2/login?login=admin&password=Kopel864%21"), {});
        m_sid = settingsBackupTestSidOf(login);
        ASSERT_FALSE(m_sid.isEmpty()) << login.status;
        // What the preparation changed is the starting point, not a change of the test.
        reloadAllSettings(false);
    }

    QString path(const QString& name) const { return QDir::toNativeSeparators(m_dir.filePath(name)); }

    // One set of values in every group; the variant makes each set differ from the others.
    void applyValues(int variant) const
    {
        // The tests use variants 1 and 2. Numbers are a base plus the variant, so the regional
        // archive port is 3301 or 3302, and texts end in the variant. Flags follow its parity:
        // true for 1 and false for 2, so going from one variant to the other flips each of them.
        const QString n = QString::number(variant);
        ServicesSettings& services = *ServicesSettings::instance();
        ASSERT_TRUE(services.setAeTitle(QStringLiteral("BACKUP_AE_") + n));
        ASSERT_TRUE(services.setMwlServiceSecurePort(quint16(4100 + variant)));
        ASSERT_TRUE(services.setAcceptUnknown(variant % 2 == 1));
        ASSERT_TRUE(services.setTemporaryFolder(path(QStringLiteral("tmp") + n)));
        ASSERT_TRUE(CertSettings::instance()->setCertsPath(path(QStringLiteral("certs"))));
        // The key lies below the certificates folder set in the step before. Both kinds of import
        // refuse a key outside that folder, so an export of these values could not be restored if
        // the two paths were apart.
        ASSERT_TRUE(CertSettings::instance()->setScpPrivateKey(path(QStringLiteral("certs/server") + n + ".key")));
        ASSERT_TRUE(LoggingSettings::instance()->setLogLevel(variant % 2 == 1 ? "DEBUG" : "WARN"));
        ASSERT_TRUE(LoggingSettings::instance()->setMaxFileSize(10 + variant));
        ASSERT_TRUE(EventsSettings::instance()->setEventLifetime(40 + variant));
        ArchivingAndStorageSettings& storage = *ArchivingAndStorageSettings::instance();
        ASSERT_TRUE(storage.setWorkerDelay(700 + variant));
        ASSERT_TRUE(storage.setOverwriteImage(variant % 2 == 1));
        // Gives 0 for variant 1 and 1 for variant 2, both within the range that the import
        // accepts; -2 is refused further down.
        ASSERT_TRUE(storage.setAutoremoveThreshold(-1 + variant));
        ASSERT_TRUE(ExchangeSettings::instance()->setUrl(QStringLiteral("/vhost") + n));
        ASSERT_TRUE(ExchangeSettings::instance()->setPort(5600 + variant));
        ASSERT_TRUE(HttpServiceSettings::instance()->setWebLifetime(1800 + variant));
        ASSERT_TRUE(HttpServiceSettings::instance()->setWebAcceptAddress(QStringLiteral("10.1.2.") + n));
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setPort(3300 + variant));
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setAeTitle(QStringLiteral("UPSTREAM_") + n));
        ASSERT_TRUE(RegionalArchiveSettings::instance()->setUseTls(variant % 2 == 1));
        ASSERT_TRUE(SmtpSettings::instance()->setSmtpHost(QStringLiteral("mail") + n + ".local"));
        ASSERT_TRUE(SmtpSettings::instance()->setNotifyTargetEmail(QStringLiteral("ops") + n + "@example.org"));
    }

    // Sends a request as the client of this test: its address first, then the extra arguments,
    // then the session cookie once there is one. Requests that must not use the session go to
    // m_server directly, as in loginWorks.
    HttpAnswer ask(const QString& method, const QString& pathAndQuery, const QStringList& more) const
    {
        QStringList arguments = fromAddress(m_address) + more;
        if (!m_sid.isEmpty())
            arguments += withCookie(QStringLiteral("sid=") + m_sid);
        return m_server->request(method, pathAndQuery, arguments);
    }

    // An empty accept sends no Accept header.
    HttpAnswer exportBackup(const QString& accept = QStringLiteral("application/json")) const
    {
        // The arguments have the form curl takes, where a header name with nothing after the colon
        // removes the header that would be sent by default.
        const QString header = accept.isEmpty() ? QStringLiteral("Accept:") : "Accept: " + accept;
        return ask(QStringLiteral("GET"), QStringLiteral("/v2/settings"), {"-H", header});
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. When the body
    // is not valid JSON the object comes back empty, and the comparisons of the calling test fail
    // in turn.
    QJsonObject backup() const
    {
        const HttpAnswer answer = exportBackup();
        EXPECT_EQ(answer.status, 200);
        return QJsonDocument::fromJson(answer.body).object();
    }

    // The body travels as one text argument, so it has to be valid UTF-8. The binary form of the
    // option keeps line breaks, without which an ini file would run together into one line.
    HttpAnswer put(const QString& contentType, const QByteArray& body) const
    {
        return ask(QStringLiteral("PUT"), QStringLiteral("/v2/settings"),
                   {"-H", "Content-Type: " + contentType, "--data-binary", QString::fromUtf8(body)});
    }

    // Reads the table itself and not the settings groups, so a change that reached only the groups
    // shows up as a difference between this and cached(). The map is sorted by key, so two results
    // can be compared whole, whatever order the database returns the rows in.
    Rows rows() const
    {
        Rows result;
        QSqlQuery query = m_db.exec(QStringLiteral("SELECT PARAM, VALUE FROM SETTINGS"));
        while (query.next())
            result.insert(query.value(0).toString(), query.value(1).toString());
        return result;
    }

    // What the groups hold, as text.
    static Rows cached()
    {
        Rows result;
        // The hash has no fixed order and holds typed values. Copied into a sorted map as text, a
        // flag reads "true" or "false" and can be compared with the same expected text as a row.
        const QHash<QString, QVariant> all = collectAllSettings();
        for (auto it = all.cbegin(); it != all.cend(); ++it)
            result.insert(it.key(), it.value().toString());
        return result;
    }

    // Logs in from a fresh address and without the session cookie, so the result depends on the
    // stored login and password and not on the session of the test. The %21 in the query is the
    // exclamation mark of the password.
    bool loginWorks() const
    {
        const QString address = freshClientAddress();
        return !settingsBackupTestSidOf(m_server->request(QStringLiteral("POST"),
                                                          "/v2/login?login=admin&password=Kopel864%21",
                                                          fromAddress(address)))
                    .isEmpty();
    }

    // Members are destroyed in reverse order, so the server goes first and the database last; the
    // server is thus gone before the folder, the peers and the database it works with. Keep
    // m_server below them. It is a pointer because it can be made only after SetUp has stored the
    // port.
    TestDatabase m_db{GetParam()};
    QTemporaryDir m_dir;
    AETitlesCache m_peers;
    std::unique_ptr<AdminServer> m_server;
    QString m_address;
    QString m_sid;
};

TEST_P(SettingsBackupTest, TheBackupIsFlatJsonWithoutCredentialsOrEmptyValues)
{
    const HttpAnswer answer = exportBackup();
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("content-type"), QStringLiteral("application/json; charset=UTF-8"));
    const QJsonObject exported = QJsonDocument::fromJson(answer.body).object();
    // The expected mark is the same on whichever platform the test runs.
    EXPECT_EQ(exported.value("os").toString(), QStringLiteral("windows"));
    // Flat means that each value is a text, a number or a flag. The empty description of host 3
    // must be absent altogether, not present as an empty text.
    for (auto it = exported.constBegin(); it != exported.constEnd(); ++it) {
        EXPECT_FALSE(it->isObject() || it->isArray() || it->isNull()) << it.key().toStdString();
        EXPECT_FALSE(it->isString() && it->toString().isEmpty()) << it.key().toStdString();
    }
    EXPECT_EQ(exported.value(ServicesSettings::aeTitleKey).toString(), QStringLiteral("BACKUP_AE_1"));
    EXPECT_EQ(exported.value(RegionalArchiveSettings::portKey).toInt(), 3301);
    EXPECT_EQ(exported.value(ArchivingAndStorageSettings::overwriteImageKey), QJsonValue(true));
    EXPECT_EQ(exported.value(HL7Settings::hostIdListKey).toString(), QStringLiteral("3,4"));
    EXPECT_EQ(exported.value(HL7Settings::hostKey(4, "port")).toInt(), 2304);
    EXPECT_EQ(exported.value(HL7Settings::hostKey(4, "in/adt")), QJsonValue(true));
    // The first check looks for the credentials by key, the next one by value, in case one is
    // exported under another key.
    for (const QString& key :
         {HttpServiceSettings::webLoginKey, HttpServiceSettings::webPasswordKey,
          HttpServiceSettings::webMasterCookieKey, SmtpSettings::smtpPasswordKey, ExchangeSettings::passwordKey})
        EXPECT_FALSE(exported.contains(key)) << key.toStdString();
    const Rows stored = rows();
    // Looks for the secrets both as they were set and as their rows hold them. A missing row would
    // give an empty text, which every body contains, so this also fails if a credential was never
    // stored.
    for (const QString& secret : {masterCookie, stored.value(HttpServiceSettings::webPasswordKey),
                                  stored.value(SmtpSettings::smtpPasswordKey), smtpSecret, exchangeSecret})
        EXPECT_FALSE(answer.body.contains(secret.toUtf8())) << secret.toStdString();

    // Any Accept that admits JSON gets it; one that admits no JSON is refused with its reason.
    const std::pair<const char*, int> accepts[] = {
        {"*/*", 200},
        {"application/*", 200},
        {"", 200},
        {"application/json, text/html", 200},
        {"text/html, APPLICATION/JSON; q=0.9", 200},
        {"text/html", 415},
        {"text/*, image/png", 415},
    };
    // Each accepted header must give the same object as the first export, and each refused one the
    // full explanation. The cases cover wildcards, no header, a list, upper case and a quality
    // value.
    for (const auto& [accept, status] : accepts) {
        const HttpAnswer answered = exportBackup(QString::fromLatin1(accept));
        EXPECT_EQ(answered.status, status) << accept;
        if (status == 200)
            EXPECT_EQ(QJsonDocument::fromJson(answered.body).object(), exported) << accept;
        else
            EXPECT_EQ(answered.body,
                      QByteArray("The Accept header admits no type of this resource: it answers "
                                 "application/json"))
                << accept;
    }
}

// Takes a backup of variant 1, moves everything to variant 2, restores the backup and expects the
// first state again. The credentials are part of the compared rows although the backup lacks them,
// so restoring must not clear what it does not name.
TEST_P(SettingsBackupTest, ARestoredExportGivesBackEverySettingAndHost)
{
    const QJsonObject exported = backup();
    const Rows rowsBefore = rows();
    const Rows cachedBefore = cached();

    ASSERT_NO_FATAL_FAILURE(applyValues(2));
    ASSERT_TRUE(HL7Settings::instance()->saveHost(host(4, QStringLiteral("changed"), 2404)));
    // Host 9 is not in the backup, whose id list is "3,4". The restore must therefore delete the
    // rows of host 9 and not just overwrite the hosts it knows.
    ASSERT_TRUE(HL7Settings::instance()->saveHost(host(9, QStringLiteral("new"), 2309)));
    // Makes sure there is something to restore; if the new values had not reached the table, the
    // comparisons after the PUT would pass without proving anything.
    ASSERT_NE(rows(), rowsBefore);

    const HttpAnswer answer = put(QStringLiteral("application/json"), jsonText(exported));
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_TRUE(answer.body.isEmpty());
    EXPECT_EQ(rows(), rowsBefore);
    EXPECT_EQ(cached(), cachedBefore);
    EXPECT_EQ(ServicesSettings::instance()->aeTitle(), QStringLiteral("BACKUP_AE_1"));
    EXPECT_EQ(RegionalArchiveSettings::instance()->port(), 3301);
    EXPECT_TRUE(ArchivingAndStorageSettings::instance()->overwriteImage());
    EXPECT_EQ(LoggingSettings::instance()->logLevel(), QStringLiteral("DEBUG"));
    QList<int> ids;
    for (const Hl7HostSettings& restored : HL7Settings::instance()->hosts())
        ids << restored.id;
    EXPECT_EQ(ids, (QList<int>{3, 4}));
    // The second host in the list is number 4. value() gives a default host when the list is too
    // short, so a missing host fails the comparison and does not crash the test.
    EXPECT_EQ(HL7Settings::instance()->hosts().value(1), host(4, QStringLiteral("lab"), 2304));
}

TEST_P(SettingsBackupTest, CheckedMembersRefuseTheWholeBackupAndUncheckedOnesPass)
{
    const QJsonObject exported = backup();
    struct Case {
        const char* name;
        std::function<void(QJsonObject&)> edit;
        int status;
        QString answer;
    };
    // Returns an edit that sets one member. The returned function keeps its own copy of the value,
    // so it can run later in the loop, after the argument given here is gone.
    const auto member = [](const char* key, const QJsonValue& value) {
        return [key, value](QJsonObject& o) { o.insert(QLatin1String(key), value); };
    };
    const QString outside = QDir::tempPath() + QStringLiteral("/elsewhere/server.key");
    // A temporary folder that would share its place with a storage or the backup's log folder.
    const QString storage = m_dir.filePath(QStringLiteral("storage"));
    // Lies directly below the test's folder. Naming that folder as the temporary folder therefore
    // takes in the storage, while the exported temporary folder, tmp1 beside it, stays valid for
    // the other cases.
    m_db.exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED) VALUES (?, 1)"), {storage});
    const QString logs = m_dir.filePath(QStringLiteral("logs"));
    // Both folders are changed in the same backup, so the check has to compare the new temporary
    // folder with the new log folder and not with the one in use now.
    const auto inLogs = [logs](QJsonObject& o) {
        o.insert(QStringLiteral("LoggingsSettings/dir-path"), logs);
        o.insert(QStringLiteral("dicom/temporary_folder"), logs + QStringLiteral("/tmp"));
    };
    // A refusal usually answers with just the key of the member; the system mark and clashing
    // folders get a sentence. Many cases sit right at a limit: ports 0 and 65536, an AE title of
    // 17 characters, compression level 10. Members of host 7, which does not exist yet, are
    // checked too, while a key no group knows is ignored whatever its type.
    const Case cases[] = {
        {"temporary folder holding a storage", member("dicom/temporary_folder", m_dir.path()), 400,
         QStringLiteral("The temporary folder %1 holds the storage %2: name a folder apart from the storages and "
                        "the log folder")
             .arg(m_dir.path(), storage)},
        {"temporary folder in the log folder", inLogs, 400,
         QStringLiteral("The temporary folder %1/tmp lies inside the log folder %1: name a folder apart from the "
                        "storages and the log folder")
             .arg(logs)},
        {"no os", [](QJsonObject& o) { o.remove("os"); }, 400, "no info about operating system"},
        {"other os", member("os", "macos"), 400, "Configuration file for servers on other operating systems"},
        {"os not text", member("os", 1), 400, "os"},
        {"port as text", member("regional_pacs/port", "3000"), 400, "regional_pacs/port"},
        {"port 0", member("regional_pacs/port", 0), 400, "regional_pacs/port"},
        {"SMTP port 0", member("smtp/smtpPort", 0), 400, "smtp/smtpPort"},
        {"port 65536", member("dicom/mwl_service/secure/port", 65536), 400, "dicom/mwl_service/secure/port"},
        {"AE title of 17", member("dicom/ae_title", "ABCDEFGHIJKLMNOPQ"), 400, "dicom/ae_title"},
        {"AE title with backslash", member("dicom/ae_title", "A\\B"), 400, "dicom/ae_title"},
        {"log level in lower case", member("LoggingsSettings/log-level", "info"), 400, "LoggingsSettings/log-level"},
        {"host with blank", member("smtp/smtpHost", "mail host"), 400, "smtp/smtpHost"},
        {"empty e-mail", member("smtp/notifyTargetEmail", ""), 400, "smtp/notifyTargetEmail"},
        {"compression level 10", member("archiving/compression/level", 10), 400, "archiving/compression/level"},
        {"fraction", member("workers/delay", 1.5), 200, ""},
        {"threshold -2", member("autoremove/threshold", -2), 400, "autoremove/threshold"},
        {"flag as text", member("regional_pacs/use_tls", "true"), 400, "regional_pacs/use_tls"},
        {"system folder", member("dicom/temporary_folder", "/proc"), 400, "dicom/temporary_folder"},
        {"key outside the certificates folder", member("CERT/tls/scp_private_key", outside), 400,
         "CERT/tls/scp_private_key"},
        {"HL7 port out of range", member("hl7/host/4/port", 70000), 400, "hl7/host/4/port"},
        {"HL7 host id not a number", member("hl7/host/x/port", 1), 400, "hl7/host/x/port"},
        {"HL7 field of a new host of the wrong type", member("hl7/host/7/enabled", "yes"), 400, "hl7/host/7/enabled"},
        {"HL7 id list not text", member("hl7/host/hostIdStringList", 3), 400, "hl7/host/hostIdStringList"},
        {"os linux", member("os", "linux"), 200, ""},
        {"os with blanks", member("os", " windows "), 200, ""},
        {"unknown key", member("nobody/knows", QJsonObject()), 200, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from the untouched export each time, so that a refusal comes from this case's
        // edit and not from an earlier one.
        QJsonObject edited = exported;
        // A valid change beside the checked member, which must not be written either.
        edited.insert(ArchivingAndStorageSettings::compressAfterKey, 12345);
        c.edit(edited);
        // Taken anew for each case, because the cases that pass do write their values, among them
        // the 12345 above. Comparing with a state from before the loop would fail after the first
        // of them.
        const Rows before = rows();
        const Rows cachedBefore = cached();
        const HttpAnswer answer = put(QStringLiteral("application/json; charset=utf-8"), jsonText(edited));
        ASSERT_EQ(answer.status, c.status) << answer.body.toStdString();
        if (c.status != 400)
            continue;
        EXPECT_EQ(QString::fromUtf8(answer.body), c.answer);
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(cached(), cachedBefore);
    }
    // The case with the unknown key was accepted; this shows that it was passed over and not
    // stored.
    EXPECT_FALSE(rows().contains(QStringLiteral("nobody/knows")));
    // A JSON text that breaks off is refused with a message of its own, before any member can be
    // named. A content type that is neither JSON nor plain text is refused without one.
    EXPECT_EQ(put(QStringLiteral("application/json"), "{\"os\": ").body, QByteArray("Invalid JSON format"));
    const HttpAnswer otherType = put(QStringLiteral("application/xml"), jsonText(exported));
    EXPECT_EQ(otherType.status, 400);
    EXPECT_TRUE(otherType.body.isEmpty());
}

// The backup is the current state plus five credentials, so if those are ignored the rows must
// stay exactly the same. The request still succeeds: naming a credential is no reason to refuse
// the rest.
TEST_P(SettingsBackupTest, CredentialsNamedInABackupStayAsTheyAre)
{
    QJsonObject edited = backup();
    edited.insert(HttpServiceSettings::webLoginKey, "intruder");
    // A digest made the proper way, so that its form gives no reason to pass over it; only the key
    // does.
    edited.insert(HttpServiceSettings::webPasswordKey, webPasswordDigest(QStringLiteral("Other-Pass-1")));
    edited.insert(HttpServiceSettings::webMasterCookieKey, "guessed");
    edited.insert(SmtpSettings::smtpPasswordKey, "plain");
    edited.insert(ExchangeSettings::passwordKey, "plain");
    const Rows before = rows();
    ASSERT_EQ(put(QStringLiteral("application/json"), jsonText(edited)).status, 200);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(HttpServiceSettings::instance()->webMasterCookie(), masterCookie);
    EXPECT_EQ(SmtpSettings::instance()->smtpPassword(), smtpSecret);
    EXPECT_EQ(ExchangeSettings::instance()->password(), exchangeSecret);
    // Shows by an actual login that neither the login name nor the password was replaced.
    EXPECT_TRUE(loginWorks());
}

// Lets the database refuse one late write and checks that all earlier writes of the same request
// are undone, in the table and in the groups, for both kinds of body.
TEST_P(SettingsBackupTest, AFailedWriteLeavesTheDatabaseAndTheGroupsAsTheyWere)
{
    QJsonObject edited = backup();
    // Runs after the backup was taken: the table now holds variant 2 and the body variant 1. Each
    // group therefore has something to write before the failure, and the SMTP host really changes,
    // from mail2.local to mail1.local.
    ASSERT_NO_FATAL_FAILURE(applyValues(2));
    // Drops host 3 and adds host 8, so the failure must undo a deletion and an insertion as well
    // as plain updates.
    edited.insert(HL7Settings::hostIdListKey, "4,8");
    edited.insert(HL7Settings::hostKey(8, "port"), 2308);
    // The SMTP group is written last: by then every other group and the hosts are written.
    const QString refused = SmtpSettings::smtpHostKey;
    // Postgres needs a function that the trigger calls, while the other dialect takes the
    // condition in the trigger itself. Both fire before an update, which is enough because the
    // SMTP host already has a row.
    if (GetParam() == SqlDialect::Postgres) {
        m_db.exec("CREATE FUNCTION refuse_setting() RETURNS trigger AS $$ BEGIN IF NEW.PARAM = '" + refused
                  + "' THEN RAISE EXCEPTION 'refused'; END IF; RETURN NEW; END $$ LANGUAGE plpgsql");
        m_db.exec("CREATE TRIGGER refuse_setting BEFORE UPDATE ON SETTINGS FOR EACH ROW EXECUTE FUNCTION "
                  "refuse_setting()");
    } else {
        m_db.exec("CREATE TRIGGER refuse_setting BEFORE UPDATE ON SETTINGS FOR EACH ROW BEGIN IF NEW.PARAM = '"
                  + refused + "' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END");
    }
    // The flag that records changed settings must also come through a failed request as it was, or
    // it would report a change that never took place.
    const bool changedBefore = settingsChanged();
    const Rows before = rows();
    const Rows cachedBefore = cached();
    const QByteArray ini = "[dicom]\nae_title=INI_AE\n[smtp]\nhost=mail9.local\n";
    const std::pair<QString, QByteArray> bodies[]
        = {{QStringLiteral("application/json"), jsonText(edited)}, {QStringLiteral("text/plain"), ini}};
    for (const auto& [type, body] : bodies) {
        SCOPED_TRACE(type.toStdString());
        const HttpAnswer answer = put(type, body);
        EXPECT_EQ(answer.status, 500);
        EXPECT_EQ(answer.body, QByteArray("The settings were not saved: the database did not take the change"));
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(cached(), cachedBefore);
        EXPECT_EQ(settingsChanged(), changedBefore);
    }
    // The group still holds hosts 3 and 4. Their number would be 2 with "4,8" as well, so the
    // comparisons of the rows and of the cached values in the loop are what tell the two apart.
    EXPECT_EQ(HL7Settings::instance()->hosts().size(), 2);
}

// An older installation's file that sets every key the import knows, some under older names too.
QByteArray legacyFile(const QString& folder)
{
    // Each %1 becomes the given folder, so the paths lie inside the test's own directory. Several
    // settings appear twice under different names, with values that differ, so the result shows
    // which name wins: port 8123 over 9999, legacy-tmp over not-this-one, overwrite_image over
    // ovewrite-image. Lines before the first section are keys without a section. The AE title is
    // quoted to keep its outer blanks, which the import must trim.
    return QString::fromLatin1(R"(; written by an older installation
http/port=9999
master_cookie=top-level-cookie
[http_server]
port=8123
master_cookie=legacy-cookie
acceptable_address=10.9.9.9
[web_admin]
login=legacy
password=Legacy-Pass-1
session_timeout=900
[import]
chunk_size=64
session_timeout=240
[wado]
study_web_service/enabled=true
study_web_service/port=8090
[dicom]
ae_title=" LEGACY_AE "
accept_unknown=1
store_service/unsecure/enabled=TRUE
store_service/unsecure/port=11112
mwl_service/unsecure/enabled=false
mwl_service/unsecure/port=11113
cut_accession_and_studyid_to_standard=0
ups_service/unsecure/enabled=true
ups_service/unsecure/port=11114
store_service/secure/enabled=true
store_service/secure/port=11115
mwl_service/secure/enabled=true
mwl_service/secure/port=11116
ups_service/secure/enabled=true
ups_service/secure/port=11117
tls/certs_path=%1/legacy-certs
tls/trusted_certs_path=%1/legacy-certs/trusted
tls/scu_private_key=%1/legacy-certs/client.key
tls/scu_public_cert=%1/legacy-certs/client.crt
tls/scp_private_key=%1/legacy-certs/server.key
tls/scp_public_cert=%1/legacy-certs/server.crt
temporary_folder=%1/not-this-one
[storage]
overwrite_image=true
ovewrite-image=false
free_disk_space_limit=1024
dcm_temporary_folder=%1/legacy-tmp
garbage_collector_start_frequency=7200
disk_free_space_check_frequency=45
[workers]
thread_count=4
delay=2500
compression_task_count=11
autoremove_task_count=12
regional_pacs_task_count=13
autoremove_by_storage_task_count=14
[compression]
level=5
compress_after=30
[autoremove]
store_days=90
threshold=500
by_storage_enabled=true
by_storage_confirmed=true
remove_not_uploaded_enabled=true
[notifications]
storage_free_space_limit=4096
target_email=admin@example.org
[regional_pacs]
enabled=true
address=upstream.local
ae_title=UPSTREAM
port=104
use_tls=false
extended_search_enabled=true
preferred_ts=1.2.840.10008.1.2.1
storage_commitment_enabled=true
storage_commitment_interval=30000
connection_timeout=20000
tcp_connection_timeout=5000
upload_timeout=9000
association_timeout=5
cert_filename=
[logger]
level=WARN
max_file_size=10485760
max_file_count=7
files_path=%1/legacy-logs
[events]
event_lifetime=12
check_interval=20
attempts_process_event=3
[smtp]
host=smtp.local
port=0
user=mailer
password=mail-pass
connection_type=2
[exchange]
enabled=true
host=amqp.local
name=Legacy
port=5673
channel=2
url=/legacy
user=guest2
password=amqp-pass
[ris]
notifications_enabled=true
address=1.2.3.4
port=5700
)")
        .arg(folder)
        .toUtf8();
}

TEST_P(SettingsBackupTest, ALegacyFileSetsTheMappedKeysThroughTheSetters)
{
    const Rows before = rows();
    const HttpAnswer answer = put(QStringLiteral("text/plain; charset=utf-8"), legacyFile(m_dir.path()));
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    // The keys are the stored names, not those of the file. Some values differ from the file as
    // well: flags written as 1, 0 or TRUE are stored as true or false, 7200 becomes 120 and
    // 10485760 becomes 10.
    const std::pair<const char*, QString> expected[] = {
        {"HttpServiceSettings/http-port", "8123"},
        {"HttpServiceSettings/web-accept-address", "10.9.9.9"},
        {"HttpServiceSettings/web-lifetime", "900"},
        {"HttpServiceSettings/import/max-http-payload-size", "64"},
        {"HttpServiceSettings/import/session-timeout", "240"},
        {"wado/study_web_service/enabled", "true"},
        {"wado/study_web_service/port", "8090"},
        {"dicom/ae_title", "LEGACY_AE"},
        {"dicom/accept_unknown", "true"},
        {"dicom/store_service/unsecure/enabled", "true"},
        {"dicom/store_service/unsecure/port", "11112"},
        {"dicom/mwl_service/unsecure/enabled", "false"},
        {"dicom/mwl_service/unsecure/port", "11113"},
        {"dicom/cut_accession_and_studyid_to_standard", "false"},
        {"dicom/ups_service/unsecure/enabled", "true"},
        {"dicom/ups_service/unsecure/port", "11114"},
        {"dicom/store_service/secure/enabled", "true"},
        {"dicom/store_service/secure/port", "11115"},
        {"dicom/mwl_service/secure/enabled", "true"},
        {"dicom/mwl_service/secure/port", "11116"},
        {"CERT/tls/certs-path", m_dir.path() + "/legacy-certs"},
        {"CERT/tls/trusted-certs-path", m_dir.path() + "/legacy-certs/trusted"},
        {"CERT/tls/scu_private_key", m_dir.path() + "/legacy-certs/client.key"},
        {"CERT/tls/scu_public_cert", m_dir.path() + "/legacy-certs/client.crt"},
        {"CERT/tls/scp_private_key", m_dir.path() + "/legacy-certs/server.key"},
        {"CERT/tls/scp_public_cert", m_dir.path() + "/legacy-certs/server.crt"},
        {"storage/ovewrite-image", "true"},
        {"dicom/free_disk_space_limit", "1024"},
        {"dicom/temporary_folder", QDir::toNativeSeparators(m_dir.path() + "/legacy-tmp")},
        {"storage/garbage_collector_start_frequency", "120"},
        {"storage/disk_free_space_check_frequency", "45"},
        {"workers/thread_count", "4"},
        {"workers/delay", "2500"},
        {"workers/compression_task_count", "11"},
        {"workers/autoremove_task_count", "12"},
        {"workers/regional_pacs_task_count", "13"},
        {"workers/autoremove_by_storage_task_count", "14"},
        {"archiving/compression/level", "5"},
        {"archiving/compression/compress_after", "30"},
        {"archiving/autoremove/store_days", "90"},
        {"autoremove/threshold", "500"},
        {"autoremove/by_storage_enabled", "true"},
        {"autoremove/remove_not_uploaded_enabled", "true"},
        {"storage/notifyFreeSpaceLimit", "4096"},
        {"smtp/notifyTargetEmail", "admin@example.org"},
        {"regional_pacs/enabled", "true"},
        {"regional_pacs/address", "upstream.local"},
        {"regional_pacs/ae_title", "UPSTREAM"},
        {"regional_pacs/port", "104"},
        {"regional_pacs/use_tls", "false"},
        {"regional_pacs/extended_search_enabled", "true"},
        {"regional_pacs/preferred_ts", "1.2.840.10008.1.2.1"},
        {"regional_pacs/storage_commitment_enabled", "true"},
        {"regional_pacs/storage_commitment_interval", "30000"},
        {"regional_pacs/dcm_connection_timeout", "20000"},
        {"regional_pacs/tcp_connection_timeout", "5000"},
        {"regional_pacs/upload_timeout", "9000"},
        {"regional_pacs/association_timeout", "5"},
        {"LoggingsSettings/log-level", "WARN"},
        {"LoggingsSettings/max-file-size", "10"},
        {"LoggingsSettings/max-file-count", "7"},
        {"LoggingsSettings/dir-path", QDir::toNativeSeparators(m_dir.path() + "/legacy-logs")},
        {"EventsSettings/lifetime", "12"},
        {"EventsSettings/check_interval", "20"},
        {"EventsSettings/attempts_process_event", "3"},
        {"smtp/smtpHost", "smtp.local"},
        {"smtp/smtpUser", "mailer"},
        {"smtp/smtpConType", "2"},
        {"exchange/enabled", "true"},
        {"exchange/host", "amqp.local"},
        {"exchange/name", "Legacy"},
        {"exchange/port", "5673"},
        {"exchange/channel", "2"},
        {"exchange/url", "/legacy"},
        {"exchange/user", "guest2"},
    };
    const Rows after = rows();
    const Rows groups = cached();
    // Begins as all earlier rows and loses each key that is expected to change. What remains at
    // the end must still have its old value.
    Rows untouched = before;
    for (const auto& [key, value] : expected) {
        EXPECT_EQ(after.value(key), value) << key;
        EXPECT_EQ(groups.value(key), value) << key;
        untouched.remove(key);
    }
    // Unlike a JSON backup, the older file does set these two passwords. They are read through the
    // groups, and their rows are taken out of the comparison that follows.
    EXPECT_EQ(SmtpSettings::instance()->smtpPassword(), QStringLiteral("mail-pass"));
    EXPECT_EQ(ExchangeSettings::instance()->password(), QStringLiteral("amqp-pass"));
    untouched.remove(SmtpSettings::smtpPasswordKey);
    untouched.remove(ExchangeSettings::passwordKey);
    // Skipped: the secure UPS service, the confirmation flag, an SMTP port of 0, older key names
    // and the credentials.
    for (auto it = untouched.cbegin(); it != untouched.cend(); ++it)
        EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString();
    EXPECT_EQ(HttpServiceSettings::instance()->webMasterCookie(), masterCookie);
    // The file names another login and password; the login used by the tests must work all the
    // same.
    EXPECT_TRUE(loginWorks());
}

TEST_P(SettingsBackupTest, LegacyValuesAreConvertedToTheUnitsOfTheSettings)
{
    // Start frequencies come in seconds and are stored in whole minutes: 90 gives 1 and 7200 gives
    // 120. File sizes come in bytes and are stored in units of 1048576: 10485760 gives 10, and
    // 1000 is raised to 1 where dividing would give 0. The last case shows that a key before the
    // first section wins over the same key inside its section.
    const struct {
        const char* ini;
        QString key;
        const char* stored;
    } cases[] = {
        {"[storage]\ngarbage_collector_start_frequency=90",
         ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey, "1"},
        {"[storage]\ngarbage_collector_start_frequency=7200",
         ArchivingAndStorageSettings::garbageCollectorStartFrequencyKey, "120"},
        {"[logger]\nmax_file_size=1000", LoggingSettings::maxFileSizeKey, "1"},
        {"[logger]\nmax_file_size=10485760", LoggingSettings::maxFileSizeKey, "10"},
        {"[storage]\noverwrite_image=FALSE", ArchivingAndStorageSettings::overwriteImageKey, "false"},
        {"overwrite_image=1\n[storage]\noverwrite_image=false", ArchivingAndStorageSettings::overwriteImageKey, "true"},
    };
    // The cases share one database and run in order. Neighbouring cases for the same key expect
    // different values, so a value left over from the case before cannot pass for a new one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        ASSERT_EQ(put(QStringLiteral("text/plain"), c.ini).status, 200);
        EXPECT_EQ(rows().value(c.key), QLatin1String(c.stored));
    }
}

TEST_P(SettingsBackupTest, OlderLegacyKeyNamesSetTheirSettingsWhenTheCurrentOnesAreAbsent)
{
    // In native form from the start, because the stored folder is compared with the same text that
    // goes into the file.
    const QString folder = QDir::toNativeSeparators(m_dir.path() + "/old-tmp");
    // Each file holds a single line, so no current name is there to take precedence and the older
    // one has to supply the value.
    const struct {
        QByteArray ini;
        QString key;
        QString stored;
    } cases[] = {
        {"[http]\nport=8124", HttpServiceSettings::httpPortKey, "8124"},
        {"acceptable_address=10.1.1.1", HttpServiceSettings::webAcceptAddressKey, "10.1.1.1"},
        {"enable_wado_study_web_service=true", ServicesSettings::wadoStudyWebServiceEnabledKey, "true"},
        {"wado_study_service_port=8091", ServicesSettings::wadoStudyWebServicePortKey, "8091"},
        {"[storage]\novewrite-image=true", ArchivingAndStorageSettings::overwriteImageKey, "true"},
        {"[dicom]\ntemporary_folder=" + folder.toUtf8(), ServicesSettings::temporaryFolderKey, folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini.toStdString());
        ASSERT_EQ(put(QStringLiteral("text/plain"), c.ini).status, 200);
        EXPECT_EQ(rows().value(c.key), c.stored);
    }
    // The master cookie stays as it is under its older name too.
    const QString masterCookie = HttpServiceSettings::instance()->webMasterCookie();
    // The request is accepted and the line has no effect, just as with the cookie in the
    // [http_server] section of the full file.
    ASSERT_EQ(put(QStringLiteral("text/plain"), "master_cookie=top-level-cookie").status, 200);
    EXPECT_EQ(HttpServiceSettings::instance()->webMasterCookie(), masterCookie);
}

// Each refusal must name the key as the file writes it, section first, together with the rule that
// was broken, and must leave nothing of the file behind.
TEST_P(SettingsBackupTest, AnInvalidLegacyValueRefusesTheWholeFile)
{
    // Each line opens its section again at the end of the file, which is allowed; the later value
    // counts. A start frequency of 0 is refused, and not raised to 1 as a small file size is.
    const struct {
        const char* line;
        const char* answer;
    } cases[] = {
        {"[compression]\nlevel=-1", "Invalid value for setting 'compression/level': must be 0..9"},
        {"[smtp]\nport=70000", "Invalid value for setting 'smtp/port': invalid port"},
        {"[smtp]\nconnection_type=-1", "Invalid value for setting 'smtp/connection_type': must be 0..3"},
        {"[storage]\noverwrite_image=maybe", "Invalid value for setting 'storage/overwrite_image': invalid bool"},
        {"[dicom]\nae_title=ABCDEFGHIJKLMNOPQ", "Invalid value for setting 'dicom/ae_title': invalid AE title"},
        {"[storage]\ngarbage_collector_start_frequency=0",
         "Invalid value for setting 'storage/garbage_collector_start_frequency': must be >= 1 minute"},
        {"[logger]\nmax_file_size=big", "Invalid value for setting 'logger/max_file_size': invalid integer"},
        {"[dicom]\ntls/scp_private_key=/tmp/elsewhere/server.key",
         "Invalid value for setting 'dicom/tls/scp_private_key': invalid path"},
        {"[regional_pacs]\nassociation_timeout=-5",
         "Invalid value for setting 'regional_pacs/association_timeout': must be >= 0"},
        {"[notifications]\ntarget_email=nobody",
         "Invalid value for setting 'notifications/target_email': invalid email"},
    };
    const bool changedBefore = settingsChanged();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const Rows before = rows();
        const Rows cachedBefore = cached();
        // A later line replaces the file's valid value, after every other key is set.
        const HttpAnswer answer = put(QStringLiteral("text/plain"), legacyFile(m_dir.path()) + c.line + "\n");
        // The file without the added line is accepted in an earlier test, so the refusal comes
        // from that line alone. The many valid values before it must not show in the rows, the
        // groups or the changed flag.
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, QByteArray(c.answer));
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(cached(), cachedBefore);
        EXPECT_EQ(settingsChanged(), changedBefore);
    }
}

// Tests written with TEST_P run only once they are given parameters. This supplies the dialects
// that GetParam returns, so each test runs against both kinds of database.
INSTANTIATE_FOR_BOTH_DIALECTS(SettingsBackupTest);

}  // namespace
