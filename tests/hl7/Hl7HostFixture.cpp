#include "Hl7HostFixture.h"

#include "dimse/FindscuRun.h"
#include "dimse/StoreServiceSetup.h"
#include "dicom/records/AETitle.h"
#include "hl7/net/Hl7HostWorker.h"
#include "support/FreePort.h"

#include <QCoreApplication>

namespace {

const QString ownTitle = QStringLiteral("PACS_TEST");
const QString peerTitle = QStringLiteral("MODALITY");

}

void Hl7HostFixture::SetUp()
{
    ASSERT_NO_FATAL_FAILURE(prepareServiceDatabase(db, GetParam(), TestServices::shared(), dir, ownTitle, peerTitle,
                                                   AERights::Find | AERights::Mwl | AERights::Store));
    peers.reload();
    worklistPort = freeTcpPort();
    worklist = std::make_unique<MWLService>(peers, worklistEvents, false);
    ASSERT_TRUE(worklist->startListener(worklistPort) && waitUntilPortTaken(worklistPort));
    hl7Port = freeTcpPort();
    workerOptions.sendIntervalMs = 200;
    workerOptions.receiveLimit = 64 * 1024;
    workerOptions.reconnectIntervalMs = 200;
    workerOptions.lateAnswerMs = 300;
    workerThread.start();
}

void Hl7HostFixture::TearDown()
{
    stopWorker();
    workerThread.quit();
    workerThread.wait();
    if (worklist)
        worklist->stop();
}

Hl7HostSettings Hl7HostFixture::serverHost(quint16 port)
{
    Hl7HostSettings host;
    host.id = 7;
    host.enabled = true;
    host.externalClientsIdentificators = QStringList{QStringLiteral("HIS"), QStringLiteral("RIS")};
    host.hl7Version = QStringLiteral("2.5.1");
    host.ConnectionType = Hl7HostSettings::TcpServer;
    host.port = port;
    host.inOmg = host.inOmi = host.inOrm = host.outOmg = host.outOmi = true;
    return host;
}

bool Hl7HostFixture::startWorker(const Hl7HostSettings& host)
{
    worker = startWorkerOn(workerThread, host, workerOptions);
    return host.ConnectionType != Hl7HostSettings::TcpServer || waitUntilPortTaken(host.port);
}

void Hl7HostFixture::stopWorker()
{
    Hl7HostWorker* ending = worker;
    worker = nullptr;
    deleteWorker(ending);
}

Hl7HostWorker* Hl7HostFixture::startWorkerOn(QThread& thread, const Hl7HostSettings& host,
                                             const Hl7WorkerOptions& options)
{
    auto* started = new Hl7HostWorker(host, options);
    started->moveToThread(&thread);
    QCoreApplication::postEvent(started, new QEvent(Hl7HostWorker::startEvent));
    return started;
}

void Hl7HostFixture::deleteWorker(Hl7HostWorker* worker)
{
    if (!worker)
        return;
    QMetaObject::invokeMethod(
        worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
}

QByteArray Hl7HostFixture::newOmgOrder(const QByteArray& controlId)
{
    return "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081500||OMG^O19^OMG_O19|" + controlId
        + "|P|2.5.1||||AL\r"
          "PID|1||P-77^^^CLINIC^MR||MULLER^ANNA||19851224|F\r"
          "PV1|1|I|WARD1^101^A\r"
          "ORC|NW|ORD-9^HIS|||SC||||20240305081500\r"
          "TQ1|1||||||20240306101530.25|20240306110000|R\r"
          "OBR|1|ORD-9^HIS||XRCHEST^Chest X-ray^L|||||||||||||||ACC-9|||||CT";
}

QByteArray Hl7HostFixture::orderChange(const QByteArray& answer, const QByteArray& control, const QByteArray& sender)
{
    QByteArray request = withField(newOmgOrder("ctl-" + control), "ORC", 1, control);
    request = withField(request, "ORC", 3, fieldOf(answer, "ORC", 3));
    request = withField(request, "OBR", 3, fieldOf(answer, "OBR", 3));
    request = withField(request, "OBR", 20, fieldOf(answer, "OBR", 20));
    return withField(request, "MSH", 3, sender);
}

QByteArray Hl7HostFixture::acknowledgementOf(const QByteArray& message, bool bare, const QByteArray& code)
{
    const QByteArray controlId = fieldOf(message, "MSH", 10);
    const QByteArray type = bare ? QByteArray("ACK") : "ACK^" + fieldOf(message, "MSH", 9).split('^').value(1) + "^ACK";
    return "MSH|^~\\&|HIS|CLINIC|PACS-HL7-Service1|RADIOLOGY|20240305081600||" + type + "|ack-" + controlId + "|P|2.5.1"
        + (bare ? QByteArray() : QByteArray("|||AL")) + "\rMSA|" + code + "|" + controlId;
}

QStringList Hl7HostFixture::findWorklist(const QStringList& keys, const DcmTagKey& tag) const
{
    const FindAnswer answer = runFindscu(peerTitle, ownTitle, worklistPort, {QStringLiteral("-W")}, keys);
    EXPECT_TRUE(answer.finalStatusIs("Success")) << answer.tool.output.toStdString();
    QStringList steps;
    for (const QString& step : answer.values(tag, true))
        steps << step;
    return steps;
}
