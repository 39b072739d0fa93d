/*
 * Checks what the administration service does with settings texts too long for a TEXT column of
 * MySQL. Most cases take a complete body for a route, replace one member and compare the answer,
 * and on a refusal the whole SETTINGS table before and after. The same values must be accepted on
 * PostgreSQL. Further tests send whole backups with one such text, and let a database trigger turn
 * down a save that passed the service's own checks.
 */
#include "SettingsEndpointsFixture.h"

#include "settings/ExchangeSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// MySQL and MariaDB keep 65,535 bytes of a TEXT value; PostgreSQL any length.
constexpr int settingsValueLengthKeptBytes = 65535;
// The whole body expected with status 500, when the database itself turns down the write.
const QByteArray settingsValueLengthNotSaved("The settings were not saved: the database did not take the change");

// A route that stores settings, with a body it takes.
struct SettingsValueLengthRoute {
    const char* method;
    QString path;
    QJsonObject body;
};

class SettingsValueLengthTest : public SettingsEndpointsFixture {
protected:
    bool keepsAnyLength() const { return GetParam() == SqlDialect::Postgres; }

    // A folder below the test's own named by a path of at least the length given: the folder
    // checks look at the path made clean, the setting keeps it as written.
    QString folderOfLength(int length) const
    {
        QString path = m_folder.path();
        while (path.size() < length)
            path += QStringLiteral("/x/..");
        return path + QStringLiteral("/kept");
    }

    // Like the other route bodies, this one is complete and acceptable as it stands, so a refusal
    // can only come from the member a test replaces. It is not static because the temporary folder
    // lies under the test's own folder.
    SettingsValueLengthRoute dicom() const
    {
        return {"PUT",
                "/v2/modules/dicom",
                {{"aeTitle", "LENGTH_AE"},
                 {"activateStoreService", false},
                 {"storeServicePort", 3000},
                 {"activateSecureStoreService", false},
                 {"secureStoreServicePort", 3100},
                 {"freeDiskSpaceLimit", 2048},
                 {"dcmTemporaryFolder", m_folder.filePath("tmp")},
                 {"activateMwlService", false},
                 {"mwlServicePort", 3001},
                 {"activateSecureMwlService", false},
                 {"secureMwlServicePort", 3101},
                 {"acceptAssociationFromAny", false},
                 {"cropTagsValueToStandard", false},
                 {"garbageCollectorTimeout", 24},
                 {"diskFreeSpaceCheckTimeout", 30},
                 {"overwriteExistExam", false},
                 {"autoremoveByStorageTaskCount", 100}}};
    }

    static SettingsValueLengthRoute exchange()
    {
        return {"PUT",
                "/v2/modules/exchange",
                {{"enabled", false},
                 {"address", "127.0.0.1"},
                 {"port", 5672},
                 {"url", "/"},
                 {"channel", 1},
                 {"user", "guest"},
                 {"password", "secret"}}};
    }

    static SettingsValueLengthRoute smtp()
    {
        return {"PUT",
                "/v2/modules/smtp",
                {{"address", "mail.local"},
                 {"connectionType", "TCP"},
                 {"port", 25},
                 {"user", "mailer"},
                 {"password", "secret"}}};
    }

    static SettingsValueLengthRoute regionalArchive()
    {
        return {"PUT",
                "/v2/tasks/regional-pacs",
                {{"enabled", false},
                 {"aeTitle", "UPSTREAM"},
                 {"address", "127.0.0.1"},
                 {"port", 104},
                 {"useTlsPort", false},
                 {"preferredTransferSyntax", "As it is"},
                 {"useExtendedSearch", false},
                 {"verificateSend", false},
                 {"storageCommitmentInterval", 500},
                 {"dcmConnectionTimeout", 0},
                 {"tcpConnectionTimeout", 2000},
                 {"dataTransferTimeout", 3000}}};
    }

    SettingsValueLengthRoute logs() const
    {
        return {
            "PUT",
            "/v2/logs/settings",
            {{"logLevel", "INFO"}, {"maxFileCount", 4}, {"maxFileSize", 100}, {"logPath", m_folder.filePath("logs")}}};
    }

    // Covers the member kinds that are stored as text without being plain strings: a list of
    // identifiers and a list of byte values.
    static SettingsValueLengthRoute hl7Host()
    {
        return {"PUT",
                "/v2/hl7/settings/7",
                {{"enabled", false},
                 {"description", "laboratory"},
                 {"serviceIdentificator", "PACS-LAB"},
                 {"externalClientsIdentificators", QJsonArray{"LIS1"}},
                 {"encoding", "UTF-8"},
                 {"startBlock", 11},
                 {"endBlock", QJsonArray{28, 13}},
                 {"segmentSeparator", 13},
                 {"hl7Version", "2.5.1"},
                 {"connectionType", "TCP/IP Server"},
                 {"incoming", QJsonObject{{"orm", true}}},
                 {"outgoing", QJsonObject{{"oru", true}}},
                 {"timeoutSendDoneAftreLastReceivingDicom", 45},
                 {"ip", "127.0.0.1"},
                 {"unicodeInterpritation", "UTF-8"},
                 {"port", 2601}}};
    }

    static SettingsValueLengthRoute acceptableAddress()
    {
        return {"PUT", "/v2/http-access/acceptable-address", {{"address", "10.0.0.1"}}};
    }

    // Where the database keeps any length the value is taken; elsewhere the answer is 400 naming
    // the member, and nothing is written.
    void expectKeptOnlyWhereItFits(const SettingsValueLengthRoute& route, const QString& member,
                                   const QJsonValue& value, bool fits)
    {
        // Inserting under an existing name replaces the value, so the rest of the body stays
        // acceptable.
        QJsonObject body = route.body;
        body.insert(member, value);
        // Read anew for every call, because on PostgreSQL the values accepted earlier in the same
        // test stay in the table.
        const Rows before = rows();
        const HttpAnswer answer = m_session->sendJson(route.method, route.path, body);
        const std::string label = (route.path + QLatin1Char(' ') + member).toStdString();
        if (keepsAnyLength() || fits) {
            // Any 2xx will do, as the routes need not share one success code. The body is cut to
            // 200 bytes to keep a failure message readable.
            EXPECT_GE(answer.status, 200) << label;
            EXPECT_LT(answer.status, 300) << label << ' ' << answer.body.left(200).constData();
            return;
        }
        EXPECT_EQ(answer.status, 400) << label;
        EXPECT_EQ(answer.body,
                  "request json has a " + member.toUtf8() + " longer than the database keeps ("
                      + QByteArray::number(settingsValueLengthKeptBytes) + " bytes as stored)")
            << label;
        // Comparing the whole table also catches a body saved in part, where the members that fit
        // were written before the long one was refused.
        EXPECT_EQ(rows(), before) << label;
    }
};

}  // namespace

// Goes through the text members of the routes, then through values whose stored size differs from
// their length. The euro sign, for instance, takes three bytes in UTF-8, so 22,000 of them make
// 66,000 bytes and are refused although the character count is far below the bound.
TEST_P(SettingsValueLengthTest, TextsTheDatabaseCannotKeepAreRefusedNamingTheirMember)
{
    const QString tooLong(100000, QLatin1Char('a'));
    const QString longFolder = folderOfLength(100000);
    const std::pair<SettingsValueLengthRoute, const char*> routes[] = {
        {dicom(), "dcmTemporaryFolder"},
        {exchange(), "address"},
        {exchange(), "password"},
        {exchange(), "url"},
        {exchange(), "user"},
        {smtp(), "address"},
        {smtp(), "user"},
        {smtp(), "password"},
        {regionalArchive(), "address"},
        {regionalArchive(), "aeTitle"},
        {regionalArchive(), "preferredTransferSyntax"},
        {logs(), "logPath"},
        {hl7Host(), "description"},
        {hl7Host(), "hl7Version"},
        {hl7Host(), "ip"},
        {hl7Host(), "serviceIdentificator"},
        {hl7Host(), "unicodeInterpritation"},
        {acceptableAddress(), "address"},
    };
    for (const auto& [route, member] : routes) {
        // Members whose usual value lies under the test's folder are paths and get the long path.
        // The others get the run of letters, 100,000 bytes in UTF-8.
        const bool folder = route.body.value(member).toString().startsWith(m_folder.path());
        expectKeptOnlyWhereItFits(route, member, folder ? longFolder : tooLong, false);
    }
    // The long text sits inside an array here, and the refusal must still name the member that
    // holds the array.
    expectKeptOnlyWhereItFits(hl7Host(), "externalClientsIdentificators", QJsonArray{tooLong}, false);
    // Two hex digits a byte.
    QJsonArray manyEndBytes;
    // 40,000 byte values become 80,000 digits, over the bound of 65,535, though the number of
    // elements is below it.
    for (int i = 0; i < 40000; ++i)
        manyEndBytes << 13;
    expectKeptOnlyWhereItFits(hl7Host(), "endBlock", manyEndBytes, false);
    expectKeptOnlyWhereItFits({"PUT", "/v2/modules/dicom/tls/certs", {{"certDirPath", m_folder.filePath("certs")}}},
                              "certDirPath", longFolder, false);

    // The bound is in bytes as stored: the UTF-8 of the text, and a password scrambled (two bytes a
    // letter).
    expectKeptOnlyWhereItFits(exchange(), "user", QString(22000, QChar(0x20AC)), false);
    // 40,000 letters would fit as typed, but take 80,000 bytes once scrambled.
    expectKeptOnlyWhereItFits(exchange(), "password", QString(40000, QLatin1Char('p')), false);
    // Exactly 65,535 bytes is the largest text that fits, so both databases must take it. Reading
    // the row back shows that nothing was cut off.
    expectKeptOnlyWhereItFits(exchange(), "user", QString(settingsValueLengthKeptBytes, QLatin1Char('u')), true);
    EXPECT_EQ(stored(ExchangeSettings::userKey), QString(settingsValueLengthKeptBytes, QLatin1Char('u')));
}

// A backup is taken whole or not at all. Three of the cases also carry an acceptable AE title,
// which must not reach the table when the long text next to it is refused.
TEST_P(SettingsValueLengthTest, ABackupOrFileWithSuchATextIsRefusedWhole)
{
    const QString tooLong(100000, QLatin1Char('a'));
    // The refusal is the complete expected answer: a JSON backup is answered with the bare key, a
    // text file with a sentence. It also labels the case in failure messages.
    struct Case {
        QString contentType;
        QByteArray body;
        QByteArray refusal;
    };
    const Case cases[] = {
        {"application/json",
         QJsonDocument(QJsonObject{{"os", "windows"}, {"dicom/ae_title", "RESTORED"}, {"exchange/user", tooLong}})
             .toJson(),
         "exchange/user"},
        {"application/json",
         QJsonDocument(QJsonObject{{"os", "windows"},
                                   {"hl7/host/hostIdStringList", "5"},
                                   {"hl7/host/5/description", tooLong},
                                   {"hl7/host/5/port", 2605}})
             .toJson(),
         "hl7/host/5/description"},
        {"text/plain", "[dicom]\nae_title=RESTORED\n[exchange]\nuser=" + tooLong.toUtf8() + "\n",
         "Invalid value for setting 'exchange/user': longer than the database keeps"},
        {"text/plain", "[dicom]\nae_title=RESTORED\n[exchange]\npassword=" + QByteArray(40000, 'p') + "\n",
         "Invalid value for setting 'exchange/password': longer than the database keeps"},
    };
    for (const Case& c : cases) {
        // An accepted backup stays in force for the next case, so the rows to compare with are
        // read again each time.
        const Rows before = rows();
        const HttpAnswer answer = m_session->sendBytes("PUT", "/v2/settings", c.contentType, c.body);
        if (keepsAnyLength()) {
            EXPECT_EQ(answer.status, 200) << c.refusal.constData() << ' ' << answer.body.left(200).constData();
            continue;
        }
        EXPECT_EQ(answer.status, 400) << c.refusal.constData();
        EXPECT_EQ(answer.body, c.refusal);
        EXPECT_EQ(rows(), before) << c.refusal.constData();
    }
}

// The values here are short, so only the trigger can stop them. Both the change and the removal of
// the address must end in 500 rather than report a success that was not stored.
TEST_P(SettingsValueLengthTest, ASaveTheDatabaseRefusesIsNeverASuccess)
{
    // The row has to exist before the trigger is made, since the trigger refuses updates and not
    // inserts.
    ASSERT_TRUE(HttpServiceSettings::instance()->setWebAcceptAddress(QStringLiteral("10.0.0.9")));
    refuseUpdatesOf(HttpServiceSettings::webAcceptAddressKey);
    // The removal must fail as well, which means that it too is saved as an update of the row.
    for (const auto& [method, body] : {std::pair<const char*, QJsonObject>{"PUT", {{"address", "10.0.0.1"}}},
                                       std::pair<const char*, QJsonObject>{"DELETE", {}}}) {
        const HttpAnswer answer = m_session->sendJson(method, "/v2/http-access/acceptable-address", body);
        EXPECT_EQ(answer.status, 500) << method;
        EXPECT_EQ(answer.body, settingsValueLengthNotSaved) << method;
    }
    EXPECT_EQ(stored(HttpServiceSettings::webAcceptAddressKey), QStringLiteral("10.0.0.9"));
    // The service's own answer must still give the old address, as the table does: a value held in
    // memory may not run ahead of a save that failed.
    EXPECT_EQ(jsonOf(m_session->ask("GET", "/v2/http-access/acceptable-address")).value("address").toString(),
              QStringLiteral("10.0.0.9"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(SettingsValueLengthTest);
