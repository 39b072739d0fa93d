/*
 * Loads one running server with idle connections on five listening ports, then checks that real
 * requests still get through and that its descriptor count falls back. The order of the steps
 * matters: settings are written before the start, the baseline is counted once the five ports are
 * taken, and the probes run while the floods and idle clients are still held. The vectors in the
 * test own those connections, so they have to outlive the probes and be emptied before the last
 * count.
 */
#include "DcmtkTool.h"
#include "ServerAtFileLimit.h"
#include "SilentConnectionFlood.h"

#include "settings/HttpServiceSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/RawHttpClient.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

namespace {

// Already percent-encoded, because it is pasted into the query of the login URL.
const QString adminPassword = QStringLiteral("Kopel864%21");

// The acknowledgement code (MSA-1) python3-hl7's mllp_send got for a new order.
QByteArray sendOrder(quint16 port)
{
    // Removed when it goes out of scope, so it has to live until mllp_send has finished reading it
    // by name.
    QTemporaryFile message;
    if (!message.open())
        return {};
    // MSH-16 is AL, which asks for an application acknowledgement in every case; that is the
    // answer read below. The segments end in line feeds rather than HL7's carriage returns, hence
    // --loose.
    message.write("MSH|^~\\&|RIS|CLINIC|PACS_HL7|RADIOLOGY|20240305081500||OMG^O19^OMG_O19|budget-1|P|2.5.1||||AL\n"
                  "PID|1||P-BUDGET^^^CLINIC^MR||BUDGET^ANNA||19851224|F\n"
                  "PV1|1|I|WARD1^101^A\n"
                  "ORC|NW|ORD-BUDGET^RIS|||SC||||20240305081500\n"
                  "TQ1|1||||||20240306101530|20240306110000|R\n"
                  "OBR|1|ORD-BUDGET^RIS||XRCHEST^Chest X-ray^L|||||||||||||||ACC-BUDGET|||||CT\n");
    // The sender is another process: what still sat in this object's buffer would be missing from
    // the file it reads.
    message.flush();
    QProcess sender;
    sender.start(QStringLiteral("mllp_send"),
                 {QStringLiteral("--loose"), QStringLiteral("--file"), message.fileName(), QStringLiteral("--port"),
                  QString::number(port), QStringLiteral("127.0.0.1")});
    sender.waitForFinished(60000);
    const QByteArray answer = sender.readAllStandardOutput();
    // An answer holding "MSA|AA|budget-1" gives "AA". Without an MSA segment the whole output is
    // returned, so that a failed comparison shows what came instead.
    const int msa = answer.indexOf("MSA|");
    return msa < 0 ? answer : answer.mid(msa + 4, 2);
}

// Idle keep-alive connections: one GET each from four addresses, then nothing.
std::vector<std::unique_ptr<RawHttpClient>> idleKeepAlive(quint16 port, const QByteArray& request)
{
    std::vector<std::unique_ptr<RawHttpClient>> clients;
    for (int address = 2; address < 6; ++address) {
        for (int i = 0; i < 50; ++i) {
            clients.push_back(
                std::make_unique<RawHttpClient>(port, QHostAddress(QStringLiteral("127.0.0.%1").arg(address))));
            clients.back()->ask(request);
        }
    }
    return clients;
}

using ListenerBudgetTest = ServerAtFileLimit;

}  // namespace

// Started with 1,024 descriptors at most, the server meets silent connections on two DICOM ports
// (six addresses each), then idle keep-alive connections on both HTTP ports (200 each, from four
// addresses) and idle HL7 connections: together far more than the descriptors allow. It stays
// up; the administration login, a QIDO query, an HL7 order and a DICOM echo on each port are
// served meanwhile; and the descriptors come back once the connections go.
TEST_F(ListenerBudgetTest, EveryListenerKeepsToTheDescriptorBudget)
{
    ASSERT_TRUE(SilentConnectionFlood::allowOpenFiles(4096));
    const quint16 dicomPorts[] = {freeTcpPort(), freeTcpPort()};
    const quint16 adminPort = freeTcpPort();
    const quint16 webPort = freeTcpPort();
    const quint16 hl7Port = freeTcpPort();
    setDicomPorts(dicomPorts[0], dicomPorts[1]);
    setSetting(HttpServiceSettings::httpPortKey, adminPort);
    setSetting(ServicesSettings::wadoStudyWebServiceEnabledKey, true);
    setSetting(ServicesSettings::wadoStudyWebServicePortKey, webPort);
    const QString host = QStringLiteral("hl7/host/1/");
    // The one id listed, 1, is the number in the key prefix above; the two have to agree.
    setSetting(QStringLiteral("hl7/host/hostIdStringList"), 1);
    setSetting(host + QStringLiteral("enabled"), true);
    setSetting(host + QStringLiteral("ConnectionType"), 2);
    setSetting(host + QStringLiteral("port"), hl7Port);
    setSetting(host + QStringLiteral("hostIp"), QStringLiteral("127.0.0.1"));
    // This name, the service's below and version 2.5.1 are the ones in MSH-3, MSH-5 and MSH-12 of
    // sendOrder's message, whose OMG type in/omg names. Change them together.
    setSetting(host + QStringLiteral("externalClientsIdentificators"), QStringLiteral("RIS"));
    setSetting(host + QStringLiteral("serviceIdentificator"), QStringLiteral("PACS_HL7"));
    setSetting(host + QStringLiteral("hl7Version"), QStringLiteral("2.5.1"));
    setSetting(host + QStringLiteral("in/omg"), true);
    startAtServiceLimit();
    for (const quint16 port : {dicomPorts[0], dicomPorts[1], adminPort, webPort, hl7Port})
        ASSERT_TRUE(waitUntilPortTaken(port, 30000)) << port << log().toStdString();
    // Counted after the wait for the ports, so that the listening sockets belong to the baseline;
    // an earlier count would be too low for the comparison at the end.
    const int atStart = m_server.openDescriptors();

    std::vector<std::unique_ptr<SilentConnectionFlood>> floods;
    for (const quint16 port : dicomPorts) {
        for (int address = 2; address < 8; ++address)
            floods.push_back(
                std::make_unique<SilentConnectionFlood>(port, QStringLiteral("127.0.0.%1").arg(address), 100));
    }
    // Waits until each of the twelve floods has opened 50 connections, 600 in all. Running out of
    // time fails nothing here: the test goes on with what was opened.
    const QDeadlineTimer flooded(20000);
    while (!flooded.hasExpired()
           && std::any_of(floods.begin(), floods.end(), [](const auto& flood) { return flood->opened() < 50; }))
        QThread::msleep(100);
    ASSERT_TRUE(m_server.isRunning());
    auto idleAdmin = idleKeepAlive(adminPort, "GET /v2/about HTTP/1.1\r\nHost: t\r\n\r\n");
    auto idleWeb = idleKeepAlive(webPort, "GET /studies HTTP/1.1\r\nHost: t\r\nAccept: application/dicom+json\r\n\r\n");
    std::vector<std::unique_ptr<QTcpSocket>> idleHl7;
    for (int i = 0; i < 10; ++i) {
        idleHl7.push_back(std::make_unique<QTcpSocket>());
        idleHl7.back()->connectToHost(QHostAddress::LocalHost, hl7Port);
        // connectToHost only starts the connection, and no event loop runs in this loop to
        // complete it.
        idleHl7.back()->waitForConnected(5000);
    }
    // Idle connections give way to newcomers once they have been idle a second.
    QThread::msleep(1100);
    ASSERT_TRUE(m_server.isRunning()) << log().right(3000).toStdString();
    // Only printed, never compared with a bound.
    const int duringFloods = m_server.openDescriptors();

    // The password goes in with the last arg(): its percent sign and digits would look like a
    // place marker to a later one.
    EXPECT_EQ(
        curlStatus(
            {QStringLiteral("-X"), QStringLiteral("POST"),
             QStringLiteral("http://127.0.0.1:%1/v2/login?login=admin&password=%2").arg(adminPort).arg(adminPassword)}),
        200);
    // No study is stored: the query is answered with none.
    EXPECT_EQ(curlStatus({QStringLiteral("http://127.0.0.1:%1/studies").arg(webPort)}), 204);
    EXPECT_EQ(sendOrder(hl7Port), "AA");
    for (const quint16 port : dicomPorts) {
        const ToolResult echo
            = runTool(QStringLiteral("echoscu"), echoArguments(QStringLiteral("MODALITY"), ownTitle, port));
        EXPECT_EQ(echo.exitCode, 0) << port << ": " << echo.output.toStdString();
    }
    EXPECT_TRUE(m_server.isRunning());

    for (const auto& flood : floods)
        flood->stop();
    idleAdmin.clear();
    idleWeb.clear();
    idleHl7.clear();
    const QDeadlineTimer deadline(30000);
    int afterwards = m_server.openDescriptors();
    // The server closes its ends in its own time, so the count is polled until it is within 16 of
    // the baseline (a start of 60 would allow 76) or 30 s have passed; the expectation below then
    // decides.
    while (afterwards > atStart + 16 && !deadline.hasExpired()) {
        QThread::msleep(200);
        afterwards = m_server.openDescriptors();
    }
    std::cout << "descriptors at start " << atStart << ", during the floods " << duringFloods << ", after them "
              << afterwards << std::endl;
    EXPECT_LE(afterwards, atStart + 16);
    EXPECT_TRUE(m_server.isRunning());
}
