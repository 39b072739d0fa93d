/*
 * Adds, reads, changes and removes HL7 hosts through /v2/hl7/settings and checks that refused
 * requests write nothing. Tests start from the valid body of hostBody and alter single members, or
 * put a host straight into HL7Settings and then look at it through the endpoints. Results are
 * compared on three levels: the JSON answer, the hosts HL7Settings holds, and the rows of the
 * SETTINGS table, which hostRows takes as a snapshot. One test also runs a live Hl7Interface to
 * see that listening ports follow the changes.
 */
#include "AdminTestSession.h"

#include "hl7/net/Hl7Interface.h"
#include "settings/HL7Settings.h"
#include "settings/SettingsRegistry.h"
#include "support/FreePort.h"
#include "support/LogCapture.h"
#include "support/TestDatabase.h"
#include "support/WaitFor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

namespace {

const QString hostsPath = QStringLiteral("/v2/hl7/settings");

QString hostPath(int id)
{
    return hostsPath + QLatin1Char('/') + QString::number(id);
}

// A complete request body, as the front-end sends it.
QJsonObject hostBody()
{
    // The body carries no id, because a POST is given one and a PUT takes it from the path. Only
    // some direction flags are named; for a new host the others come out false. The member names
    // are matched literally, so their odd spellings must stay.
    return {{"enabled", true},
            {"description", "laboratory"},
            {"serviceIdentificator", "PACS-LAB"},
            {"externalClientsIdentificators", QJsonArray{"LIS1", "LIS2"}},
            {"encoding", "ISO-8859-1"},
            {"startBlock", 11},
            {"endBlock", QJsonArray{28, 13}},
            {"segmentSeparator", 13},
            {"hl7Version", "2.5.1"},
            {"connectionType", "TCP/IP Server"},
            {"incoming", QJsonObject{{"adt", true}, {"orm", true}}},
            {"outgoing", QJsonObject{{"oru", true}}},
            {"timeoutSendDoneAftreLastReceivingDicom", 45},
            {"ip", "127.0.0.1"},
            {"port", 2601}};
}

// Sets the id and the connection type and leaves the other members at the defaults of
// Hl7HostSettings; the description, for one, is then empty.
Hl7HostSettings storedHost(int id)
{
    Hl7HostSettings host;
    host.id = id;
    host.ConnectionType = Hl7HostSettings::TcpClient;
    return host;
}

// Each test starts with an empty host list in a database of the dialect given by GetParam().
class Hl7HostEndpointsTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        // The settings are loaded before the session is created; m_db already exists by then, as
        // members are built before SetUp runs.
        ASSERT_TRUE(loadAllSettingsNow());
        m_session = std::make_unique<AdminTestSession>();
        ASSERT_TRUE(m_session->ready());
        reloadAllSettings(false);
    }

    // The map is ordered by key, so two snapshots compare equal whatever order the database
    // returns the rows in.
    QMap<QString, QString> hostRows() const
    {
        QMap<QString, QString> rows;
        QSqlQuery query = m_db.exec(QStringLiteral("SELECT PARAM, VALUE FROM SETTINGS WHERE PARAM LIKE 'hl7/host/%'"));
        while (query.next())
            rows.insert(query.value(0).toString(), query.value(1).toString());
        return rows;
    }

    QJsonObject host(int id) const { return jsonOf(m_session->ask("GET", hostPath(id))); }

    // Declared before m_session, so the database is built first and is still there when the
    // session is destroyed.
    TestDatabase m_db{GetParam()};
    std::unique_ptr<AdminTestSession> m_session;
};

}  // namespace

TEST_P(Hl7HostEndpointsTest, HostsAreAddedReadChangedAndRemoved)
{
    EXPECT_EQ(compactJson(m_session->ask("GET", hostsPath)),
              QByteArray(R"({"canChange":true,"hl7hosts":[],"hostCount":0,"needRestart":false})"));

    const HttpAnswer added = m_session->sendJson("POST", hostsPath, hostBody());
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(compactJson(added), QByteArray(R"({"id":1})"));
    // The answer is the sent body plus what the server fills in: the id, a default for
    // unicodeInterpritation, and the unnamed direction flags as false. There are six incoming
    // flags but three outgoing ones.
    QJsonObject expected = hostBody();
    expected.insert("id", 1);
    expected.insert("unicodeInterpritation", "UTF-8");
    expected.insert(
        "incoming",
        QJsonObject{{"adt", true}, {"omg", false}, {"omi", false}, {"orm", true}, {"oru", false}, {"siu", false}});
    expected.insert("outgoing", QJsonObject{{"omg", false}, {"omi", false}, {"oru", true}});
    EXPECT_EQ(host(1), expected);

    // Defaults of the optional members, the end bytes of an empty array and bytes shown signed.
    QJsonObject sparse = hostBody();
    sparse.remove("ip");
    sparse.remove("port");
    sparse.insert("endBlock", QJsonArray());
    sparse.insert("startBlock", 255);
    ASSERT_EQ(compactJson(m_session->sendJson("POST", hostsPath, sparse)), QByteArray(R"({"id":2})"));
    const QJsonObject second = host(2);
    // 2575 is the port a host gets when the body names none.
    EXPECT_EQ(second.value("port").toInt(), 2575);
    EXPECT_EQ(second.value("ip").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(second.value("endBlock").toArray(), (QJsonArray{28, 13}));
    // The start byte is kept as a signed 8-bit value, so 255 comes back as 255 - 256 = -1.
    EXPECT_EQ(second.value("startBlock").toInt(), -1);

    // A change names only some direction flags: the others stay as they were.
    QJsonObject change = hostBody();
    change.insert("description", "changed");
    // adt and orm were on and the change names omg alone, so afterwards all three are on. The
    // empty outgoing object in the same way leaves oru on.
    change.insert("incoming", QJsonObject{{"omg", true}});
    change.insert("outgoing", QJsonObject());
    const HttpAnswer changed = m_session->sendJson("PUT", hostPath(1), change);
    EXPECT_EQ(changed.status, 200);
    EXPECT_TRUE(changed.body.isEmpty());
    const QJsonObject after = host(1);
    EXPECT_EQ(after.value("description").toString(), QStringLiteral("changed"));
    EXPECT_EQ(
        after.value("incoming").toObject(),
        (QJsonObject{{"adt", true}, {"omg", true}, {"omi", false}, {"orm", true}, {"oru", false}, {"siu", false}}));
    EXPECT_EQ(after.value("outgoing").toObject().value("oru"), QJsonValue(true));

    const QJsonObject list = jsonOf(m_session->ask("GET", hostsPath));
    EXPECT_EQ(list.value("hostCount").toInt(), 2);
    // The list shows a host exactly as the single request does, with host 1 ahead of host 2.
    EXPECT_EQ(list.value("hl7hosts").toArray().first().toObject(), after);
    EXPECT_FALSE(list.value("needRestart").toBool());

    // Removing is repeatable: id 99 never existed and still gives 200, while reading a removed
    // host gives 404 and an id that is no number gives 400. Host 2 is what remains for the count
    // of 1.
    EXPECT_EQ(m_session->ask("DELETE", hostPath(1)).status, 200);
    EXPECT_EQ(m_session->ask("GET", hostPath(1)).status, 404);
    EXPECT_EQ(m_session->ask("DELETE", hostPath(99)).status, 200);
    EXPECT_EQ(m_session->ask("DELETE", hostsPath + "/abc").status, 400);
    EXPECT_EQ(m_session->ask("GET", hostsPath + "/abc").status, 400);
    EXPECT_EQ(jsonOf(m_session->ask("GET", hostsPath)).value("hostCount").toInt(), 1);
    // Host changes count as applied at once, so they must not raise the mark that asks for a
    // restart.
    EXPECT_FALSE(settingsChanged());
}

// The running HL7 interface follows the endpoints: a host moved to another port and then removed
// leaves neither port listening.
TEST_P(Hl7HostEndpointsTest, AHostMovedAndRemovedThroughTheEndpointsStopsListening)
{
    Hl7v2Manager::Options options;
    options.worker.sendIntervalMs = 200;
    Hl7Interface hl7(options);
    // The temporary server is destroyed when the expression ends, so the probe itself does not
    // keep the port taken.
    const auto portFree = [](quint16 port) { return QTcpServer().listen(QHostAddress::Any, port); };
    // Repeating the cycle shows whether a listener left over from one round disturbs the next.
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        QJsonObject body = hostBody();
        const quint16 firstPort = freeTcpPort();
        body.insert("port", firstPort);
        const QJsonObject added = jsonOf(m_session->sendJson("POST", hostsPath, body));
        const int id = added.value("id").toInt();
        // toInt() gives 0 when the answer has no id, so a refused addition stops the test here.
        ASSERT_GT(id, 0);
        // The interface opens the port some time after the POST has been answered, hence the wait.
        // Once the port is in use, the next call of freeTcpPort has to find a different one.
        ASSERT_TRUE(waitUntilPortTaken(firstPort));
        const quint16 secondPort = freeTcpPort();
        body.insert("port", secondPort);
        ASSERT_EQ(m_session->sendJson("PUT", hostPath(id), body).status, 200);
        // The removal follows the move without waiting for the second port to open, so it may
        // arrive while the move is still in progress. Neither port may stay open even then.
        ASSERT_EQ(m_session->ask("DELETE", hostPath(id)).status, 200);
        EXPECT_TRUE(waitUntil([&] { return portFree(firstPort) && portFree(secondPort); }, 5000));
    }
    hl7.stop();
}

TEST_P(Hl7HostEndpointsTest, AHostReadAndSentBackChangesNothing)
{
    Hl7HostSettings stored = storedHost(4);
    // Bytes above 127 test the signed form in both directions: 0x80 is shown as 128 - 256 = -128
    // and has to be stored as 0x80 again. The explicit length of 2 fixes the size of the end
    // sequence.
    stored.startByte = static_cast<qint8>(0xFF);
    stored.endByte = QByteArray("\x80\x0D", 2);
    stored.inSiu = true;
    stored.outOru = true;
    stored.externalClientsIdentificators = QStringList{QStringLiteral("A"), QStringLiteral("B")};
    ASSERT_TRUE(HL7Settings::instance()->saveHost(stored));
    const QMap<QString, QString> before = hostRows();

    const QJsonObject shown = host(4);
    EXPECT_EQ(shown.value("endBlock").toArray(), (QJsonArray{-128, 13}));
    EXPECT_EQ(m_session->sendJson("PUT", hostPath(4), shown).status, 200);
    // Comparing the raw rows also catches a value that means the same but is written differently.
    EXPECT_EQ(hostRows(), before);
    EXPECT_EQ(HL7Settings::instance()->hosts().value(0), stored);
}

TEST_P(Hl7HostEndpointsTest, ThePathNamesTheHostAndNewIdsFollowTheLargest)
{
    // The ids are saved out of order, so the next id must come from the largest, not from the host
    // saved last.
    for (int id : {1, 4, 2})
        ASSERT_TRUE(HL7Settings::instance()->saveHost(storedHost(id)));
    QJsonObject other = hostBody();
    // A body id that contradicts the path is refused. The checks below show that neither host was
    // touched: 7 was not created and the description of 2 is still empty.
    other.insert("id", 7);
    const HttpAnswer mismatch = m_session->sendJson("PUT", hostPath(2), other);
    EXPECT_EQ(mismatch.status, 400);
    EXPECT_FALSE(mismatch.body.isEmpty());
    EXPECT_EQ(m_session->ask("GET", hostPath(7)).status, 404);
    EXPECT_EQ(host(2).value("description").toString(), QString());

    // Without a body id the path decides; a host that is not configured yet is created.
    EXPECT_EQ(m_session->sendJson("PUT", hostPath(3), hostBody()).status, 200);
    EXPECT_EQ(host(3).value("description").toString(), QStringLiteral("laboratory"));
    // Hosts 1, 2, 3 and 4 exist now, so the new one gets 4 + 1 = 5.
    EXPECT_EQ(compactJson(m_session->sendJson("POST", hostsPath, hostBody())), QByteArray(R"({"id":5})"));
}

TEST_P(Hl7HostEndpointsTest, RefusedRequestsNameTheirFaultAndWriteNothing)
{
    ASSERT_TRUE(HL7Settings::instance()->saveHost(storedHost(1)));
    const QMap<QString, QString> before = hostRows();
    const LogCapture log;
    // One altered member of an otherwise valid body; an undefined value stands for leaving the
    // member out. There are two texts because updating and adding word some refusals differently.
    struct Case {
        const char* member;
        QJsonValue value;
        const char* updateText;
        const char* addText;
    };
    // A value of the wrong JSON type is answered with the bare member name, nested ones with a
    // dot, as in incoming.adt. The ports 0 and 65536 lie just outside the valid range of 1 to
    // 65535.
    const Case cases[] = {
        {"connectionType", "TCP", "Invalid HL7 connection type value", "Unknown HL7 connection type"},
        {"connectionType", 2, "connectionType", "connectionType"},
        {"endBlock", QJsonArray{28, "x"}, "Invalid value in END_BYTE array", "Invalid byte value in END_BYTE array"},
        {"endBlock", 28, "endBlock", "endBlock"},
        {"port", 0, "Invalid HL7 port range", "Invalid HL7 port range"},
        {"port", 65536, "Invalid HL7 port range", "Invalid HL7 port range"},
        {"incoming", QJsonArray(), "incoming", "incoming"},
        {"incoming", QJsonObject{{"adt", "yes"}}, "incoming.adt", "incoming.adt"},
        {"description", 5, "description", "description"},
        {"startBlock", "11", "startBlock", "startBlock"},
        {"encoding", "NO-SUCH-CODEC", "encoding \"NO-SUCH-CODEC\" names no known text codec",
         "encoding \"NO-SUCH-CODEC\" names no known text codec"},
        {"encoding", "", "encoding \"\" names no known text codec", "encoding \"\" names no known text codec"},
        {"enabled", QJsonValue::Undefined, "request json has no enabled", "request json has no enabled"},
    };
    // Each case as an update, then as an addition.
    std::vector<AdminServer::Request> requests;
    for (const Case& c : cases) {
        QJsonObject body = hostBody();
        if (c.value.isUndefined())
            body.remove(c.member);
        else
            body.insert(c.member, c.value);
        // Two requests per case, so case i is answered at 2 * i for the update and at 2 * i + 1
        // for the addition.
        requests.push_back(m_session->jsonRequest("PUT", hostPath(1), body));
        requests.push_back(m_session->jsonRequest("POST", hostsPath, body));
    }
    const std::vector<HttpAnswer> answers = m_session->askEach(requests);
    ASSERT_EQ(answers.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const HttpAnswer& update = answers[2 * i];
        EXPECT_EQ(update.status, 400) << c.member;
        EXPECT_EQ(update.body, QByteArray(c.updateText)) << c.member;
        const HttpAnswer& add = answers[2 * i + 1];
        EXPECT_EQ(add.status, 400) << c.member;
        EXPECT_EQ(add.body, QByteArray(c.addText)) << c.member;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("Bad json hl7 settings request: {")));
    EXPECT_EQ(m_session->sendBytes("PUT", hostPath(1), "text/plain", "{}").status, 415);
    EXPECT_EQ(m_session->sendBytes("POST", hostsPath, "application/json", "not json").status, 400);
    // This covers the additions too: none of the refused POSTs may have left rows of a new host
    // behind.
    EXPECT_EQ(hostRows(), before);

    // Either letter case names a connection type; a port given as text takes the default.
    QJsonObject lenient = hostBody();
    lenient.insert("connectionType", "tcp/ip CLIENT");
    // The text is ignored rather than converted, so the port becomes 2575 and not 2400. A
    // startBlock given as text, by contrast, is refused above.
    lenient.insert("port", "2400");
    EXPECT_EQ(m_session->sendJson("PUT", hostPath(1), lenient).status, 200);
    EXPECT_EQ(host(1).value("connectionType").toString(), QStringLiteral("TCP/IP Client"));
    EXPECT_EQ(host(1).value("port").toInt(), 2575);
}

TEST_P(Hl7HostEndpointsTest, ABackupWhoseHostNamesNoCodecIsRefused)
{
    // The codec check also applies to hosts that arrive in a settings backup. The refusal names
    // the offending settings key, and the host is not created.
    const QJsonObject backup{
        {"os", "windows"}, {HL7Settings::hostIdListKey, "6"}, {HL7Settings::hostKey(6, "encoding"), "NO-SUCH-CODEC"}};
    const HttpAnswer answer = m_session->sendJson("PUT", "/v2/settings", backup);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, HL7Settings::hostKey(6, "encoding").toUtf8());
    EXPECT_TRUE(HL7Settings::instance()->hosts().isEmpty());
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7HostEndpointsTest);
