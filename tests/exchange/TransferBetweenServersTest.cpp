/*
 * Runs real server processes and moves studies out of and into them as a client would. Each node
 * gets its own database, folders and ports; DICOM tools store and query objects, while curl drives
 * the sender, receiver and archiver sessions over HTTP. A sender delivers either to a second
 * node's receiver or to a small Python sink that logs what it read. The tests follow a session
 * from creation through its states to its removal, and check refused input, cancelling, expiry and
 * restarts on the way. A node has to be started before anything is stored on it or asked of it.
 */
#include "dimse/DcmtkTool.h"
#include "dimse/FindscuRun.h"
#include "settings/ServicesSettings.h"

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestPaths.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <set>

namespace {

const QString toolsTitle = QStringLiteral("LOCAL_SCU");
// The UIDs nest by prefix: object 1.2.9.7.1.1 belongs to series 1.2.9.7.1. storeStudy relies on
// this to choose the modality and series of each object.
const QString studyUid = QStringLiteral("1.2.9.7");
const QString ctSeries = QStringLiteral("1.2.9.7.1");
const QString mrSeries = QStringLiteral("1.2.9.7.2");
// Ascending order with the CT objects first; the tests take slices and indexes of this list, so a
// new object must keep that order.
const QStringList studyObjects{QStringLiteral("1.2.9.7.1.1"), QStringLiteral("1.2.9.7.1.2"),
                               QStringLiteral("1.2.9.7.2.1")};
// What a DELETE of a sender session may take while its destination hangs.
constexpr qint64 cancelBoundMs = 3000;

QJsonObject jsonObject(const QByteArray& body)
{
    // A body that isn't a JSON object gives an empty one, so later lookups yield 0 or an empty
    // string and the comparison fails instead of the test crashing.
    return QJsonDocument::fromJson(body).object();
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// One server process with a database, folders and ports of its own.
struct Node {
    QString title;
    QString base;
    quint16 httpPort = 0;
    quint16 storePort = 0;
    QString cookie;
    std::unique_ptr<TestDatabase> db;
    // Declared after db, so the process object is destroyed first and the database outlives it.
    std::unique_ptr<ServerProcess> process;

    // The path is filled in last, so a percent sequence inside it isn't mistaken for a
    // placeholder.
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path); }
    QString temporaryFolder() const { return base + QStringLiteral("/tmp"); }
    QString storage() const { return base + QStringLiteral("/store"); }

    // curl against the node's administration port with its master cookie.
    HttpAnswer request(const QString& method, const QString& path, const QStringList& more = {}) const
    {
        // The empty Expect header stops curl from announcing larger bodies with "Expect:
        // 100-continue" and waiting for an interim answer.
        return curl(QStringList{QStringLiteral("-X"), method, QStringLiteral("-H"),
                                QStringLiteral("Cookie: master=") + cookie, QStringLiteral("-H"),
                                QStringLiteral("Expect:")}
                    + more + QStringList{url(path)});
    }

    HttpAnswer postJson(const QString& path, const QJsonObject& body) const
    {
        // With --data-binary curl sends the text unchanged. A leading @ would name a file to read,
        // but serialized JSON objects start with a brace.
        return request(QStringLiteral("POST"), path,
                       {QStringLiteral("-H"), QStringLiteral("Content-Type: application/json"),
                        QStringLiteral("--data-binary"), QString::fromUtf8(json(body))});
    }

    // Files of the storage, by content digest.
    std::multiset<QByteArray> storedDigests() const
    {
        // A multiset keeps equal files apart, so comparing two nodes checks the number of files as
        // well as their content, while folder and file names may differ.
        std::multiset<QByteArray> digests;
        QDirIterator files(storage(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            file.open(QIODevice::ReadOnly);
            digests.insert(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
        }
        return digests;
    }
};

class TransferBetweenServersTest : public testing::TestWithParam<SqlDialect> {
protected:
    // Prepares the node's database through the server's own tables, then starts its process.
    void startNode(Node& node, const QString& title, const QString& sessionTimeout = QString())
    {
        // The title also names the node's folder in the sandbox, so two nodes of one test need
        // different titles. Failures in here are fatal only to this function, which is why the
        // tests wrap the call in ASSERT_NO_FATAL_FAILURE.
        node.title = title;
        node.base = sandbox.filePath(title);
        node.httpPort = freeTcpPort();
        node.storePort = freeTcpPort();
        node.cookie = title + QStringLiteral("-secret");
        QDir().mkpath(node.temporaryFolder());
        QDir().mkpath(node.storage());
        node.db = std::make_unique<TestDatabase>(GetParam());
        // These rows have to be in place before the process starts: launch() waits for the two
        // ports given here, and request() sends the cookie given here.
        const QList<QPair<QString, QString>> settings{
            {QStringLiteral("dicom/ae_title"), title},
            {QStringLiteral("dicom/temporary_folder"), node.temporaryFolder()},
            {QStringLiteral("dicom/store_service/unsecure/enabled"), QStringLiteral("true")},
            {QStringLiteral("dicom/store_service/unsecure/port"), QString::number(node.storePort)},
            {QStringLiteral("HttpServiceSettings/http-port"), QString::number(node.httpPort)},
            {QStringLiteral("HttpServiceSettings/web-mastercookie"), node.cookie},
            {QStringLiteral("LoggingsSettings/dir-path"), node.base + QStringLiteral("/logs")},
        };
        for (const auto& setting : settings)
            node.db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"),
                          {setting.first, setting.second});
        // Without a value no row is written; only the expiry test passes one.
        if (!sessionTimeout.isEmpty())
            node.db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"),
                          {QStringLiteral("HttpServiceSettings/import/session-timeout"), sessionTimeout});
        // Registers the folder that storedDigests() later reads as the node's storage.
        node.db->exec(
            QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {node.storage(), 1000000});
        // Makes the title known under which both storescu and findscu call the node.
        node.db->exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                                     "VALUES (?, 'tools', '127.0.0.1', 11113, 15, 1)"),
                      {toolsTitle});
        node.process = std::make_unique<ServerProcess>(node.base + QStringLiteral("/sandbox"));
        launch(node);
    }

    // Starts the node's process and waits for its services.
    static void launch(Node& node)
    {
        // Also used on its own to restart a node after its process ended; database, folders and
        // ports stay as they were.
        node.process->start();
        // Filled in with name and port, for example "Successfully started service class
        // HttpService on port 8080". Both services must have reported before a test sends its
        // first request.
        const QString started = QStringLiteral("Successfully started service class %1 on port %2");
        ASSERT_TRUE(node.process->waitForOutput(started.arg(QStringLiteral("HttpService")).arg(node.httpPort)))
            << node.process->output().toStdString();
        ASSERT_TRUE(node.process->waitForOutput(started.arg(QStringLiteral("StoreService")).arg(node.storePort)))
            << node.process->output().toStdString();
    }

    // The study (a CT series of two objects and an MR series of one) stored on the node by storescu.
    void storeStudy(const Node& node) const
    {
        // Options, address and port come first and the file paths are appended in the loop, so a
        // single storescu run sends the three objects.
        QStringList arguments{QStringLiteral("-aet"),      toolsTitle,
                              QStringLiteral("-aec"),      node.title,
                              QStringLiteral("127.0.0.1"), QString::number(node.storePort)};
        for (const QString& uid : studyObjects) {
            const bool ct = uid.startsWith(ctSeries);
            // Kept in a variable because image() is given a bare pointer into it, which is used
            // again for no other object.
            const QByteArray sop = uid.toLatin1();
            const auto dataset = TestDatasets::image({ct ? UID_CTImageStorage : UID_MRImageStorage, ct ? "CT" : "MR"},
                                                     sop.constData());
            // Puts the object into the shared study and the series matching its modality; this has
            // to happen before the dataset is saved.
            dataset->putAndInsertString(DCM_StudyInstanceUID, studyUid.toLatin1().constData());
            dataset->putAndInsertString(DCM_SeriesInstanceUID, (ct ? ctSeries : mrSeries).toLatin1().constData());
            const QString path = sandbox.filePath(uid + QStringLiteral(".dcm"));
            ASSERT_TRUE(TestDatasets::save(*dataset, path));
            arguments << path;
        }
        const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
    }

    // The SOP Instance UIDs that a C-FIND at image level finds in the series on the node.
    static QStringList foundObjects(const Node& node, const QString& seriesUid)
    {
        const FindAnswer answer
            = runFindscu(toolsTitle, node.title, node.storePort, {QStringLiteral("-S")},
                         {QStringLiteral("QueryRetrieveLevel=IMAGE"), QStringLiteral("StudyInstanceUID=") + studyUid,
                          QStringLiteral("SeriesInstanceUID=") + seriesUid, QStringLiteral("SOPInstanceUID")});
        EXPECT_TRUE(answer.finalStatusIs("Success")) << answer.tool.output.toStdString();
        QStringList uids = answer.values(DCM_SOPInstanceUID).values();
        // The order of C-FIND matches isn't fixed, so sorting makes the list comparable with the
        // ascending studyObjects.
        uids.sort();
        return uids;
    }

    // Opens a receiver session on the node; its id.
    static qint64 openReceiver(const Node& node)
    {
        // Failed expectations don't end the helper: without an id in the answer it returns 0, and
        // the test goes on to fail at its next step.
        const HttpAnswer answer
            = node.postJson(QStringLiteral("/v2/receiver"), {{QStringLiteral("expectedSize"), 1000}});
        EXPECT_EQ(answer.status, 201) << answer.body.toStdString();
        return jsonObject(answer.body).value(QStringLiteral("id")).toVariant().toLongLong();
    }

    // Starts a sender session on the node; its id.
    static qint64 startSender(const Node& node, const QString& dataType, const QJsonObject& body, int objectsCount)
    {
        const HttpAnswer answer = node.postJson(QStringLiteral("/v2/sender?data-type=") + dataType, body);
        EXPECT_EQ(answer.status, 201) << answer.body.toStdString();
        const QJsonObject created = jsonObject(answer.body);
        // The count is already in the answer that creates the session, before the transfer has
        // finished.
        EXPECT_EQ(created.value(QStringLiteral("objectsCount")).toInt(), objectsCount);
        return created.value(QStringLiteral("id")).toVariant().toLongLong();
    }

    // The kind is the route's segment, such as "sender" or "archiver". An answer without a state
    // gives an empty string, which matches none of the awaited states.
    static QString stateOf(const Node& node, const QString& kind, qint64 id)
    {
        const HttpAnswer answer = node.request(QStringLiteral("GET"), QStringLiteral("/v2/%1/%2").arg(kind).arg(id));
        return jsonObject(answer.body).value(QStringLiteral("state")).toString();
    }

    // A session that ends in a different state isn't noticed early; the call then returns false
    // after the full 30 seconds.
    static bool waitForState(const Node& node, const QString& kind, qint64 id, const QString& state)
    {
        return waitUntil([&] { return stateOf(node, kind, id) == state; }, 30000);
    }

    // A sink of the Python standard library on a free port; the requests it read go to its log.
    struct Sink {
        QProcess process;
        QString log;
        quint16 port = 0;
        ~Sink()
        {
            // The sink is killed rather than asked to end, because in "hang" mode it may be stuck
            // in a request. Being a local of the test, it goes before the sandbox that holds its
            // log.
            process.kill();
            process.waitForFinished(5000);
        }
        QList<QJsonObject> requests() const
        {
            QFile file(log);
            QList<QJsonObject> lines;
            // A log that doesn't exist yet counts as no requests, which lets a test poll this
            // method. Each line holds one JSON object; the empty piece after the last newline is
            // skipped.
            if (file.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : file.readAll().split('\n'))
                    if (!line.isEmpty())
                        lines << jsonObject(line);
            }
            return lines;
        }
    };

    void startSink(Sink& sink, const QString& mode) const
    {
        // Both file names derive from the mode, so two sinks of the same mode in one test would
        // share their files.
        const QString portFile = sandbox.filePath(mode + QStringLiteral(".port"));
        sink.log = sandbox.filePath(mode + QStringLiteral(".log"));
        sink.process.start(QStringLiteral("/usr/bin/python3"),
                           {QString::fromUtf8(TestPaths::sourceDir) + QStringLiteral("/tests/exchange/http_sink.py"),
                            portFile, sink.log, mode});
        // The script reports its port through this file, so its appearance tells that the port can
        // be read. Destination URLs can be built only after this function has returned.
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(portFile); }, 10000));
        QFile file(portFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        sink.port = quint16(file.readAll().toUInt());
    }

    // Declared before the nodes, so the folder is removed only after their processes and databases
    // are gone.
    QTemporaryDir sandbox;
    Node a;
    Node b;
};

}  // namespace

TEST_P(TransferBetweenServersTest, DicomModeSendsTheStudyWhichTheReceiverImportsAndFinds)
{
    ASSERT_NO_FATAL_FAILURE(startNode(a, QStringLiteral("NODE_A")));
    ASSERT_NO_FATAL_FAILURE(startNode(b, QStringLiteral("NODE_B")));
    ASSERT_NO_FATAL_FAILURE(storeStudy(a));

    // The receiver comes first because its id is part of the URL the sender delivers to.
    const qint64 receiver = openReceiver(b);
    // The receiver routes stay behind the access control; the sender carries B's master cookie.
    EXPECT_EQ(
        curl({QStringLiteral("-X"), QStringLiteral("GET"), b.url(QStringLiteral("/v2/receiver/%1").arg(receiver))})
            .status,
        401);
    const QJsonObject destination{{QStringLiteral("url"), b.url(QStringLiteral("/v2/receiver/%1").arg(receiver))},
                                  {QStringLiteral("masterCookie"), b.cookie}};
    // The study decides what is sent: naming the MR series beside it doesn't narrow the session,
    // which still counts 3 objects. The data type is accepted in either case, "DICOM" here and
    // "dicom" in the cancelling test.
    const qint64 sender = startSender(a, QStringLiteral("DICOM"),
                                      {{QStringLiteral("destination"), destination},
                                       {QStringLiteral("studyUid"), studyUid},
                                       {QStringLiteral("seriesUid"), mrSeries}},
                                      3);
    ASSERT_TRUE(waitForState(a, QStringLiteral("sender"), sender, QStringLiteral("finished")));
    const QJsonObject progress
        = jsonObject(a.request(QStringLiteral("GET"), QStringLiteral("/v2/sender/%1?last-image=1").arg(sender)).body);
    EXPECT_EQ(progress.value(QStringLiteral("objectsProcessed")).toInt(), 3);
    EXPECT_EQ(progress.value(QStringLiteral("objectUids")).toArray().size(), 3);

    // Without a type the receiver lists the files that wait for a commit; with type=committed it
    // lists the imported studies, here one study with two series.
    const HttpAnswer pending = b.request(QStringLiteral("GET"), QStringLiteral("/v2/receiver/%1").arg(receiver));
    EXPECT_EQ(QJsonDocument::fromJson(pending.body).array().size(), 3) << pending.body.toStdString();
    ASSERT_EQ(b.request(QStringLiteral("POST"), QStringLiteral("/v2/receiver/%1/commit").arg(receiver)).status, 204);
    const QJsonArray committed
        = QJsonDocument::fromJson(
              b.request(QStringLiteral("GET"), QStringLiteral("/v2/receiver/%1?type=committed").arg(receiver)).body)
              .array();
    ASSERT_EQ(committed.size(), 1);
    EXPECT_EQ(committed[0][QStringLiteral("series")].toArray().size(), 2);

    EXPECT_EQ(foundObjects(b, ctSeries), studyObjects.mid(0, 2));
    EXPECT_EQ(foundObjects(b, mrSeries), studyObjects.mid(2, 1));
    // Equal digests show that the files arrived and were stored byte for byte.
    EXPECT_EQ(b.storedDigests(), a.storedDigests());

    EXPECT_EQ(a.request(QStringLiteral("DELETE"), QStringLiteral("/v2/sender/%1").arg(sender)).status, 204);
    // The first DELETE removed the session, so repeating it must find nothing.
    EXPECT_EQ(a.request(QStringLiteral("DELETE"), QStringLiteral("/v2/sender/%1").arg(sender)).status, 404);
    EXPECT_EQ(b.request(QStringLiteral("DELETE"), QStringLiteral("/v2/receiver/%1").arg(receiver)).status, 204);
    EXPECT_EQ(b.request(QStringLiteral("GET"), QStringLiteral("/v2/receiver/%1").arg(receiver)).status, 404);
}

TEST_P(TransferBetweenServersTest, RawModeDescribesTheSeriesThenSendsEachFirstFrame)
{
    ASSERT_NO_FATAL_FAILURE(startNode(a, QStringLiteral("NODE_A")));
    ASSERT_NO_FATAL_FAILURE(storeStudy(a));
    Sink sink;
    ASSERT_NO_FATAL_FAILURE(startSink(sink, QStringLiteral("answer")));

    const QJsonObject destination{
        {QStringLiteral("url"), QStringLiteral("http://127.0.0.1:%1/in?node=7").arg(sink.port)},
        {QStringLiteral("headers"), QJsonObject{{QStringLiteral("X-Node"), QStringLiteral("seven")}}}};
    // Raw mode needs a series, so a request without one is refused. It also reaches no sink: the
    // exact count of requests below would show it.
    EXPECT_EQ(
        a.postJson(QStringLiteral("/v2/sender?data-type=RAW"), {{QStringLiteral("destination"), destination}}).status,
        400);
    const qint64 sender
        = startSender(a, QStringLiteral("raw"),
                      {{QStringLiteral("destination"), destination}, {QStringLiteral("seriesUid"), ctSeries}}, 2);
    ASSERT_TRUE(waitForState(a, QStringLiteral("sender"), sender, QStringLiteral("finished")));

    const QList<QJsonObject> requests = sink.requests();
    // One JSON description of the series, then one request for each of the two CT objects.
    ASSERT_EQ(requests.size(), 3);
    const auto header = [](const QJsonObject& request, const char* name) {
        return request[QStringLiteral("headers")][QString::fromLatin1(name)].toString();
    };
    EXPECT_TRUE(requests[0][QStringLiteral("path")].toString().startsWith(QStringLiteral("/in?node=7&forward=")));
    EXPECT_EQ(header(requests[0], "Content-Type"), QStringLiteral("application/json"));
    // Request 0 is the description, so request i carries object i - 1. The sender keeps the
    // destination's own query and appends to it, as in
    // /in?node=7&uid=1.2.9.7.1.1&frame=0&forward=; the value after that is left open by comparing
    // only the start.
    for (int i = 1; i < 3; ++i) {
        EXPECT_TRUE(requests[i][QStringLiteral("path")].toString().startsWith(
            QStringLiteral("/in?node=7&uid=%1&frame=0&forward=").arg(studyObjects[i - 1])))
            << requests[i][QStringLiteral("path")].toString().toStdString();
        EXPECT_EQ(header(requests[i], "Content-Type"), QStringLiteral("application/octet-stream"));
        EXPECT_EQ(header(requests[i], "X-Node"), QStringLiteral("seven"));
        // The body is the bare frame of 64 * 64 * 2 = 8192 bytes, without any DICOM header.
        EXPECT_EQ(requests[i][QStringLiteral("length")].toInt(), 64 * 64 * 2);
    }
}

TEST_P(TransferBetweenServersTest, DeleteCancelsAnUploadToAHungSinkWithinTheBound)
{
    ASSERT_NO_FATAL_FAILURE(startNode(a, QStringLiteral("NODE_A")));
    ASSERT_NO_FATAL_FAILURE(storeStudy(a));
    Sink sink;
    ASSERT_NO_FATAL_FAILURE(startSink(sink, QStringLiteral("hang")));
    const qint64 sender
        = startSender(a, QStringLiteral("dicom"),
                      {{QStringLiteral("destination"),
                        QJsonObject{{QStringLiteral("url"), QStringLiteral("http://127.0.0.1:%1/in").arg(sink.port)}}},
                       {QStringLiteral("studyUid"), studyUid}},
                      3);
    // Waits until the sink has read a request, so that the DELETE hits an upload in progress and
    // not a session that has yet to connect.
    ASSERT_TRUE(waitUntil([&] { return sink.requests().size() == 1; }, 10000));
    EXPECT_EQ(stateOf(a, QStringLiteral("sender"), sender), QStringLiteral("uploading"));

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(a.request(QStringLiteral("DELETE"), QStringLiteral("/v2/sender/%1").arg(sender)).status, 204);
    // The DELETE has to return within the bound although the sink never answers, and the 404 below
    // shows that the session is really gone by then.
    EXPECT_LT(timer.elapsed(), cancelBoundMs);
    EXPECT_EQ(a.request(QStringLiteral("GET"), QStringLiteral("/v2/sender/%1").arg(sender)).status, 404);
}

TEST_P(TransferBetweenServersTest, ReceiverRefusesEscapingNamesRepeatedChunksAndEmptyCommits)
{
    ASSERT_NO_FATAL_FAILURE(startNode(b, QStringLiteral("NODE_B")));
    const qint64 receiver = openReceiver(b);
    const QString path = QStringLiteral("/v2/receiver/%1").arg(receiver);
    // An empty file id or range leaves out its header, which lets one helper send both chunks and
    // whole files. The @ makes curl take the body from the file.
    const auto postChunk = [&](const QString& fileId, const QString& range, const QString& bodyFile) {
        QStringList more{QStringLiteral("--data-binary"), QLatin1Char('@') + bodyFile};
        if (!fileId.isEmpty())
            more << QStringLiteral("-H") << QStringLiteral("File-Id: ") + fileId;
        if (!range.isEmpty())
            more << QStringLiteral("-H") << QStringLiteral("Content-Range: ") + range;
        return b.request(QStringLiteral("POST"), path, more).status;
    };
    const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, "1.2.9.8.1.1");
    const QString whole = sandbox.filePath(QStringLiteral("whole.dcm"));
    ASSERT_TRUE(TestDatasets::save(*dataset, whole));
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Rounds down, and the second part takes the rest. For 1001 bytes the ranges are 0-499 and
    // 500-1000 of 1001, since both ends of a range are inclusive.
    const qint64 half = bytes.size() / 2;
    const QString first = sandbox.filePath(QStringLiteral("first.part"));
    const QString second = sandbox.filePath(QStringLiteral("second.part"));
    {
        // The inner scope closes the file, so its content is on disk before curl reads it.
        QFile out(first);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(int(half)));
    }
    {
        QFile out(second);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.mid(int(half)));
    }

    EXPECT_EQ(postChunk(QStringLiteral("../x"), QStringLiteral("bytes 0-%1/%2").arg(half - 1).arg(bytes.size()), first),
              400);
    EXPECT_EQ(postChunk(QStringLiteral("../x"), QString(), whole), 400);
    // Searches the node's whole folder and not just its temporary one, because a name with ../
    // would land outside the session's folder.
    QDirIterator everything(b.base, QDir::Files, QDirIterator::Subdirectories);
    while (everything.hasNext())
        EXPECT_NE(QFileInfo(everything.next()).fileName(), QStringLiteral("x"));

    const QString range1 = QStringLiteral("bytes 0-%1/%2").arg(half - 1).arg(bytes.size());
    const QString range2 = QStringLiteral("bytes %1-%2/%3").arg(half).arg(bytes.size() - 1).arg(bytes.size());
    // Chunks must continue where the file ends: repeating the first one gets 416, and so does
    // repeating the last one after the file is complete. Between the two chunks the file isn't
    // listed, as only complete files are ready for a commit.
    EXPECT_EQ(postChunk(QStringLiteral("ct.dcm"), range1, first), 200);
    EXPECT_EQ(postChunk(QStringLiteral("ct.dcm"), range1, first), 416);
    EXPECT_EQ(QJsonDocument::fromJson(b.request(QStringLiteral("GET"), path).body).array().size(), 0);
    EXPECT_EQ(postChunk(QStringLiteral("ct.dcm"), range2, second), 200);
    EXPECT_EQ(postChunk(QStringLiteral("ct.dcm"), range2, second), 416);
    EXPECT_EQ(QJsonDocument::fromJson(b.request(QStringLiteral("GET"), path).body).array(),
              QJsonArray{QStringLiteral("ct.dcm")});

    EXPECT_EQ(b.request(QStringLiteral("POST"), path + QStringLiteral("/commit")).status, 204);
    // The first commit used up the only file, so the second has nothing to import and fails. The
    // single row in the table shows that it added nothing.
    EXPECT_EQ(b.request(QStringLiteral("POST"), path + QStringLiteral("/commit")).status, 500);
    EXPECT_EQ(b.db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), 1);
}

// A receiver session cut by a kill or a stop, a file whole and another half sent, leaves nothing a
// later run trips over: a stop removes its files, a start removes what a kill left, and the next
// run's sessions, of ids no earlier run gave, take the same files and commit them as before.
TEST_P(TransferBetweenServersTest, ReceiverSessionsWorkAfterAKillOrAStopCutOne)
{
    ASSERT_NO_FATAL_FAILURE(startNode(b, QStringLiteral("NODE_B")));
    // Numbers the SOP Instance UIDs across both rounds, 1.2.9.9.1.1 to 1.2.9.9.1.4. The second
    // round overwrites the files of the first under the same names but with new objects, so its
    // commit adds rows.
    int made = 0;
    const auto fileOf = [&](const QString& name) {
        const QByteArray sopUid = QByteArrayLiteral("1.2.9.9.1.") + QByteArray::number(++made);
        const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, sopUid.constData());
        const QString path = sandbox.filePath(name);
        EXPECT_TRUE(TestDatasets::save(*dataset, path));
        return path;
    };
    const auto post = [&](qint64 session, const QString& fileId, const QString& path, qint64 first, qint64 count) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString part = sandbox.filePath(QStringLiteral("part"));
        QFile out(part);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes.mid(int(first), int(count)));
        // Closed explicitly because the request below reads the file while this object is still in
        // scope.
        out.close();
        // The end of the range is inclusive: 1000 bytes from offset 0 of a 2000-byte file give
        // "bytes 0-999/2000".
        const QString range
            = QStringLiteral("Content-Range: bytes %1-%2/%3").arg(first).arg(first + count - 1).arg(bytes.size());
        return b
            .request(QStringLiteral("POST"), QStringLiteral("/v2/receiver/%1").arg(session),
                     {QStringLiteral("-H"), QStringLiteral("File-Id: ") + fileId, QStringLiteral("-H"), range,
                      QStringLiteral("--data-binary"), QLatin1Char('@') + part})
            .status;
    };
    const auto fileSize = [](const QString& path) { return QFileInfo(path).size(); };
    const QString receiverFolder
        = b.temporaryFolder() + QLatin1Char('/') + ServicesSettings::workFolderName + QStringLiteral("/Receiver");
    // Running total over both rounds, as the database survives the restarts: 2 objects after the
    // first, 4 after the second.
    int committed = 0;
    for (const int signal : {SIGKILL, SIGTERM}) {
        const QString whole = fileOf(QStringLiteral("whole.dcm"));
        const QString half = fileOf(QStringLiteral("half.dcm"));
        const qint64 cut = openReceiver(b);
        ASSERT_EQ(post(cut, QStringLiteral("ct.dcm"), whole, 0, fileSize(whole)), 200);
        // Half a file leaves the session with one complete and one unfinished file, and the folder
        // must hold both before the process is cut.
        ASSERT_EQ(post(cut, QStringLiteral("next.dcm"), half, 0, fileSize(half) / 2), 200);
        const QString cutFolder = receiverFolder + QStringLiteral("/%1").arg(cut);
        ASSERT_EQ(QDir(cutFolder).entryList(QDir::Files).size(), 2);
        b.process->sendSignal(signal);
        ASSERT_TRUE(b.process->waitForExit());
        // SIGKILL gives the process no chance to clean up, so the folder remains; after SIGTERM
        // the stopping server has removed it itself.
        EXPECT_EQ(QFileInfo::exists(cutFolder), signal == SIGKILL) << signal;

        ASSERT_NO_FATAL_FAILURE(launch(b));
        // Has to be checked before the next session is opened, since it concerns what the start
        // itself cleans up.
        EXPECT_FALSE(QFileInfo::exists(cutFolder)) << signal;
        EXPECT_EQ(b.request(QStringLiteral("GET"), QStringLiteral("/v2/receiver/%1").arg(cut)).status, 404);
        const qint64 next = openReceiver(b);
        // Ids keep rising over a restart, so the id of a cut session can't come to mean a new one.
        EXPECT_GT(next, cut);
        for (const QString& path : {whole, half})
            EXPECT_EQ(post(next, QFileInfo(path).fileName(), path, 0, fileSize(path)), 200) << signal;
        EXPECT_EQ(b.request(QStringLiteral("POST"), QStringLiteral("/v2/receiver/%1/commit").arg(next)).status, 204)
            << signal;
        committed += 2;
        EXPECT_EQ(b.db->scalar(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")).toInt(), committed);
    }
}

TEST_P(TransferBetweenServersTest, IdleReceiverSessionExpires)
{
    // Sets the session timeout to 1, which is one second, as the 1000 ms expected below show.
    ASSERT_NO_FATAL_FAILURE(startNode(b, QStringLiteral("NODE_B"), QStringLiteral("1")));
    QElapsedTimer idle;
    // Started before the session is opened, so the time measured can't come out shorter than the
    // idle time.
    idle.start();
    const qint64 receiver = openReceiver(b);
    // Watches the server's output, so no request touches the session while it is meant to be idle.
    ASSERT_TRUE(b.process->waitForOutput(QStringLiteral("Transfer session #%1 expired").arg(receiver), 10000))
        << b.process->output().toStdString();
    EXPECT_GE(idle.elapsed(), 1000);
    EXPECT_EQ(b.request(QStringLiteral("GET"), QStringLiteral("/v2/receiver/%1").arg(receiver)).status, 404);
}

TEST_P(TransferBetweenServersTest, ArchiverZipPassesUnzipAndDownloadsByRange)
{
    ASSERT_NO_FATAL_FAILURE(startNode(a, QStringLiteral("NODE_A")));
    ASSERT_NO_FATAL_FAILURE(storeStudy(a));
    const QJsonDocument noSessions
        = QJsonDocument::fromJson(a.request(QStringLiteral("GET"), QStringLiteral("/v2/archiver")).body);
    // Without sessions the answer is an empty object. Both checks are needed, because object() is
    // empty for an array too.
    EXPECT_TRUE(noSessions.isObject() && noSessions.object().isEmpty());
    const HttpAnswer created = a.postJson(QStringLiteral("/v2/archiver"), {{QStringLiteral("studyUid"), studyUid}});
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(jsonObject(created.body).value(QStringLiteral("filesCount")).toInt(), 3);
    const qint64 id = jsonObject(created.body).value(QStringLiteral("id")).toVariant().toLongLong();
    ASSERT_TRUE(waitForState(a, QStringLiteral("archiver"), id, QStringLiteral("finished")));

    const QString result = QStringLiteral("/v2/archiver/%1/result").arg(id);
    const HttpAnswer whole = a.request(QStringLiteral("GET"), result);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header(QStringLiteral("content-range")), QStringLiteral("bytes */%1").arg(whole.body.size()));
    const QString zipPath = sandbox.filePath(QStringLiteral("download.zip"));
    {
        QFile zip(zipPath);
        ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
        zip.write(whole.body);
    }
    QProcess unzip;
    // With -t unzip reads every entry and checks its CRC without extracting anything; a damaged
    // archive gives a non-zero exit code.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), zipPath});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    EXPECT_EQ(unzip.exitCode(), 0) << unzip.readAll().toStdString();
    // -Z1 prints only the entry names, one per line. Three names mean that folders have no entries
    // of their own, and two of them lie in a folder named after the CT series.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), zipPath});
    ASSERT_TRUE(unzip.waitForFinished(30000));
    const QStringList entries
        = QString::fromUtf8(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    EXPECT_EQ(entries.size(), 3);
    EXPECT_EQ(entries.filter(ctSeries + QLatin1Char('/')).size(), 2) << entries.join(QLatin1Char(' ')).toStdString();

    // Both ends count, so 0-99 is the first 100 bytes.
    const HttpAnswer part
        = a.request(QStringLiteral("GET"), result, {QStringLiteral("-H"), QStringLiteral("Range: bytes=0-99")});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.header(QStringLiteral("content-range")), QStringLiteral("bytes 0-99/%1").arg(whole.body.size()));
    EXPECT_EQ(part.body, whole.body.left(100));
    // Offsets start at 0, so a range starting at the size begins one byte past the last and can't
    // be satisfied.
    const HttpAnswer pastTheEnd
        = a.request(QStringLiteral("GET"), result,
                    {QStringLiteral("-H"), QStringLiteral("Range: bytes=%1-").arg(whole.body.size())});
    EXPECT_EQ(pastTheEnd.status, 416);
    EXPECT_EQ(pastTheEnd.header(QStringLiteral("content-range")), QStringLiteral("bytes */%1").arg(whole.body.size()));
    // A range in a unit other than bytes is refused too, instead of being ignored and answered
    // with the whole file.
    EXPECT_EQ(
        a.request(QStringLiteral("GET"), result, {QStringLiteral("-H"), QStringLiteral("Range: items=0-9")}).status,
        416);

    const QString folder = a.temporaryFolder() + QLatin1Char('/') + ServicesSettings::workFolderName
        + QStringLiteral("/Archiver/%1").arg(id);
    // Checked before the DELETE as well, so that the folder's absence afterwards proves a removal
    // and not a wrong path.
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(a.request(QStringLiteral("DELETE"), QStringLiteral("/v2/archiver/%1").arg(id)).status, 204);
    EXPECT_FALSE(QDir(folder).exists());
    EXPECT_EQ(a.request(QStringLiteral("GET"), QStringLiteral("/v2/archiver/%1").arg(id)).status, 404);
}

INSTANTIATE_FOR_BOTH_DIALECTS(TransferBetweenServersTest);
