/*
 * Runs a server process against a sandbox folder and a database of its own, and gives tests the
 * means to configure, feed, watch and stop it. Configuration travels through database rows: SetUp
 * writes the common ones, a test adds its own settings and schedule, and startServer writes the
 * store service's rows just before the launch. Objects then go in through storescu and requests
 * through curl, and results are read from the log, the index and the storage folder. The ports and
 * the master cookie written to the settings are the ones the client helpers use later.
 */
#include "MaintenanceServer.h"

#include "dimse/DcmtkTool.h"

#include "support/FreePort.h"
#include "support/HttpClient.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QStringList>
#include <QTime>

#include <csignal>

namespace {

const QString toolsTitle = QStringLiteral("LOCAL_SCU");
// The title the server runs under and the one storeServicePeer calls; the two must stay equal.
const QString serverTitle = QStringLiteral("MAINT_PACS");
const QString masterCookie = QStringLiteral("maintenance-secret");

}  // namespace

void MaintenanceServer::SetUp()
{
    ASSERT_TRUE(sandbox.isValid());
    db = std::make_unique<TestDatabase>(GetParam());
    ASSERT_TRUE(QDir().mkpath(storage()));
    ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
    // Chosen before the settings are written, since both the server and postJson have to use the
    // same port.
    httpPort = freeTcpPort();
    const QList<QPair<QString, QString>> settings{
        {QStringLiteral("LoggingsSettings/log-level"), QStringLiteral("TRACE")},
        {QStringLiteral("LoggingsSettings/dir-path"), sandbox.filePath(QStringLiteral("logs"))},
        {QStringLiteral("HttpServiceSettings/http-port"), QString::number(httpPort)},
        {QStringLiteral("HttpServiceSettings/web-mastercookie"), masterCookie},
        {QStringLiteral("dicom/temporary_folder"), temporaryFolder()},
        {QStringLiteral("dicom/ae_title"), serverTitle},
        {QStringLiteral("workers/delay"), QStringLiteral("200")},
    };
    for (const auto& setting : settings)
        setSetting(setting.first, setting.second);
    db->exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
             {storage(), 1000000});
    // Registers the title that storeServicePeer sends as the calling one, which makes the tools a
    // known peer.
    db->exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) "
                            "VALUES (?, 'tools', '127.0.0.1', 11113, 15, 1)"),
             {toolsTitle});
}

void MaintenanceServer::TearDown()
{
    // Reached with a live server when a test ended before stopCleanly. Waiting after the kill
    // makes sure the process is gone before the sandbox and the database are destroyed.
    if (server && server->isRunning()) {
        server->sendSignal(SIGKILL);
        server->waitForExit();
    }
}

void MaintenanceServer::setSetting(const QString& key, const QString& value) const
{
    // Adds a row and never updates one, so a test should set a key once and leave alone those that
    // SetUp and startServer write.
    db->exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value});
}

void MaintenanceServer::scheduleAllWeek(ScheduleItem::TaskType type) const
{
    // One statement: the running scheduler rereads the table only while it holds no rows, so it
    // must never see some days without the others.
    QStringList rows;
    QVariantList values;
    // Each day adds one group of four placeholders and four values in the column order of the
    // INSERT, 7 groups and 28 values in total. Groups and values must grow together.
    for (int day = 0; day < 7; ++day) {
        rows << QStringLiteral("(?, ?, ?, ?)");
        values << int(type) << day << QTime(0, 0) << QTime(23, 59, 59);
    }
    db->exec(QStringLiteral("INSERT INTO TASKS_SCHEDULE (TASK_TYPE, DAY_OF_WEEK, START_TIME, END_TIME) VALUES ")
                 + rows.join(QStringLiteral(", ")),
             values);
}

void MaintenanceServer::startServer(bool storeService)
{
    storePort = freeTcpPort();
    setSetting(QStringLiteral("dicom/store_service/unsecure/enabled"),
               storeService ? QStringLiteral("true") : QStringLiteral("false"));
    // The port is written even when the service is disabled; only the enabled flag decides whether
    // it is used.
    setSetting(QStringLiteral("dicom/store_service/unsecure/port"), QString::number(storePort));
    server = std::make_unique<ServerProcess>(sandbox.filePath(QStringLiteral("sandbox")));
    server->start();
    ASSERT_TRUE(server->waitForOutput(QStringLiteral("Successfully started service class HttpService")))
        << server->output().toStdString();
}

void MaintenanceServer::stopCleanly() const
{
    // SIGTERM asks for an orderly shutdown. The exit code alone is not enough: the log must also
    // show the shutdown message and no thread that was destroyed while running or failed to stop
    // in time.
    server->sendSignal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_EQ(server->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server->exitCode(), 0);
    const QString output = server->output();
    EXPECT_TRUE(output.contains(QStringLiteral("Shutting down the server")));
    EXPECT_FALSE(output.contains(QStringLiteral("QThread: Destroyed while thread")));
    EXPECT_FALSE(output.contains(QStringLiteral("did not stop in time")));
}

QStringList MaintenanceServer::storeServicePeer() const
{
    // Callers append the options and files of their own tool to this list.
    return {QStringLiteral("-aet"),    toolsTitle, QStringLiteral("-aec"), serverTitle, QStringLiteral("127.0.0.1"),
            QString::number(storePort)};
}

void MaintenanceServer::store(const std::vector<StoredObject>& objects) const
{
    QStringList arguments = storeServicePeer();
    for (const StoredObject& object : objects) {
        // The generated image only supplies valid content; its study and series UIDs are replaced
        // by the requested ones, so several objects can share a series.
        const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, object.object.toLatin1().constData());
        dataset->putAndInsertString(DCM_StudyInstanceUID, object.study.toLatin1().constData());
        dataset->putAndInsertString(DCM_SeriesInstanceUID, object.series.toLatin1().constData());
        // The file is named after the object UID, so two objects with the same UID would overwrite
        // each other before sending.
        const QString path = sandbox.filePath(object.object + QStringLiteral(".dcm"));
        ASSERT_TRUE(TestDatasets::save(*dataset, path));
        arguments << path;
    }
    const ToolResult result = runTool(QStringLiteral("storescu"), arguments);
    ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output.toStdString();
}

int MaintenanceServer::postJson(const QString& path, const QString& body) const
{
    // The path is joined directly to the port and must begin with a slash.
    return curl({QStringLiteral("-X"), QStringLiteral("POST"), QStringLiteral("-H"),
                 QStringLiteral("Cookie: master=") + masterCookie, QStringLiteral("-H"),
                 QStringLiteral("Content-Type: application/json"), QStringLiteral("--data-binary"), body,
                 QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path)})
        .status;
}

int MaintenanceServer::seriesId(const QString& seriesUid) const
{
    // Here count only reads a single value as an int, so the result is the row id and not a number
    // of rows.
    return count(QStringLiteral("SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = ?"), {seriesUid});
}

int MaintenanceServer::storedFiles() const
{
    int files = 0;
    QDirIterator iterator(storage(), QDir::Files, QDirIterator::Subdirectories);
    while (iterator.hasNext()) {
        iterator.next();
        ++files;
    }
    return files;
}

QStringList MaintenanceServer::collectedBatches() const
{
    QStringList batches;
    // The multiline option lets $ match at the end of every log line. From "MaintenanceWorker:
    // collect 0 number of upload tasks" the second group keeps "of upload tasks".
    const QRegularExpression batch(QStringLiteral("MaintenanceWorker: collect (\\d+) number (.*)$"),
                                   QRegularExpression::MultilineOption);
    QRegularExpressionMatchIterator matches = batch.globalMatch(server->output());
    while (matches.hasNext())
        batches << matches.next().captured(2);
    return batches;
}
