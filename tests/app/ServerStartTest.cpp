#include "dicom/datasets/UpsStoredDataset.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TestDatabase.h"

#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

const QString enterpriseMode = QStringLiteral("[INFO] Main: Marvessa DICOM server is running in enterprise mode now");
const QString subsidiaryMode = QStringLiteral("[INFO] Main: Marvessa DICOM server is running in subsidiary mode now");
const QString settingsBanner = QStringLiteral("******* Server started (settings is loaded from DB) *********");
const QString versionMismatch = QStringLiteral("[ERROR] Main: The version of database and executable do not match.");

// The status code of one curl request.
int curlStatus(const QStringList& arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               QStringList{"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30"} + arguments);
    curl.waitForFinished(40000);
    return curl.readAllStandardOutput().toInt();
}

// Stops the server with SIGTERM and checks it went in order.
void stopInOrder(ServerProcess& server)
{
    server.sendSignal(SIGTERM);
    ASSERT_TRUE(server.waitForExit());
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    EXPECT_TRUE(server.output().contains(QStringLiteral("Shutting down the server")));
    EXPECT_FALSE(server.output().contains(QStringLiteral("QThread: Destroyed while thread")));
}

// A server on a test database of its own, in a sandbox of its own.
class ServerStartTest : public testing::Test {
protected:
    void setSetting(const QString& key, const QString& value) const
    {
        m_db.exec(QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (?, ?)"), {key, value});
    }

    QString sandboxPath(const QString& name) const
    {
        const QString path = m_sandbox.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    TestDatabase m_db{SqlDialect::Postgres};
    QTemporaryDir m_sandbox;
    ServerProcess m_server{m_sandbox.path()};
};

// A server on a database of either server, in a sandbox of its own.
class ServerSchemaTest : public testing::TestWithParam<SqlDialect> {
protected:
    // A workitem whose name row and kept name may differ, as an earlier build could leave them.
    void insertWorkitem(const QString& uid, const char* nameRow, const char* keptName) const
    {
        DcmDataset kept;
        kept.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
        kept.putAndInsertString(DCM_PatientName, keptName);
        m_db.exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PATIENT_NAME) VALUES (?)"),
                  {QString::fromUtf8(nameRow)});
        m_db.exec(QStringLiteral("INSERT INTO UNIFIED_PROCEDURE_STEP (REQUESTED_PROCEDURE_ID, INSTANCE_UID, "
                                 "STEP_STATUS, DATASET) SELECT MAX(ID), ?, 'SCHEDULED', ? FROM DICOM_REQUESTED_PROC"),
                  {uid, UpsStoredDataset::encode(kept)});
    }

    // 2^doublings workitems kept and indexed in UTF-8, each with its own requested procedure.
    void insertUtf8Workitems(int doublings) const
    {
        insertWorkitem(QStringLiteral("1.2.826.0.1.8.171"), "Bulk^Workitem", "Bulk^Workitem");
        for (int round = 0; round < doublings; ++round)
            m_db.exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PATIENT_NAME) SELECT PATIENT_NAME FROM "
                                     "DICOM_REQUESTED_PROC WHERE PATIENT_NAME = 'Bulk^Workitem'"));
        m_db.exec(
            QStringLiteral("INSERT INTO UNIFIED_PROCEDURE_STEP (REQUESTED_PROCEDURE_ID, INSTANCE_UID, STEP_STATUS, "
                           "DATASET) SELECT rp.ID, CONCAT('1.2.826.0.1.8.172.', rp.ID), 'SCHEDULED', ups.DATASET FROM "
                           "DICOM_REQUESTED_PROC rp, UNIFIED_PROCEDURE_STEP ups WHERE rp.PATIENT_NAME = "
                           "'Bulk^Workitem' AND ups.INSTANCE_UID = '1.2.826.0.1.8.171' AND rp.ID <> "
                           "ups.REQUESTED_PROCEDURE_ID"));
    }

    // How many rows of the workitems table the database server has read for this database so far,
    // once the connections of a stopped server are gone (PostgreSQL counts a connection's reads
    // when it ends at the latest).
    qint64 workitemRowsRead() const
    {
        const bool postgres = GetParam() == SqlDialect::Postgres;
        const QString others = postgres ? QStringLiteral("SELECT COUNT(*) FROM pg_stat_activity WHERE datname = "
                                                         "current_database() AND pid <> pg_backend_pid()")
                                        : QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE "
                                                         "DB = DATABASE() AND ID <> CONNECTION_ID()");
        const QDeadlineTimer deadline(30000);
        while (m_db.scalar(others).toInt() > 0 && !deadline.hasExpired())
            QThread::msleep(50);
        EXPECT_EQ(m_db.scalar(others).toInt(), 0);
        return m_db
            .scalar(postgres ? QStringLiteral("SELECT COALESCE(seq_tup_read, 0) + COALESCE(idx_tup_fetch, 0) FROM "
                                              "pg_stat_user_tables WHERE relname = 'unified_procedure_step'")
                             : QStringLiteral("SELECT COALESCE(SUM(ROWS_READ), 0) FROM "
                                              "information_schema.TABLE_STATISTICS WHERE TABLE_SCHEMA = DATABASE() "
                                              "AND UPPER(TABLE_NAME) = 'UNIFIED_PROCEDURE_STEP'"))
            .toLongLong();
    }

    TestDatabase m_db{GetParam()};
    QTemporaryDir m_sandbox;
    ServerProcess m_server{m_sandbox.path()};
};

}  // namespace

TEST_F(ServerStartTest, StartsFromStoredSettingsAndStopsInOrder)
{
    const QString logFolder = sandboxPath(QStringLiteral("stored-logs"));
    const QString temporaryFolder = sandboxPath(QStringLiteral("incoming"));
    QFile(temporaryFolder + QStringLiteral("/left-over.dcm")).open(QIODevice::WriteOnly);
    const QString workFolder = sandboxPath(QStringLiteral("incoming/marvessa-work/Receiver/5")).section('/', 0, -3);
    QFile(workFolder + QStringLiteral("/.marvessa-work")).open(QIODevice::WriteOnly);
    QFile(workFolder + QStringLiteral("/Receiver/5/cut.dcm")).open(QIODevice::WriteOnly);
    setSetting(QStringLiteral("LoggingsSettings/dir-path"), logFolder);
    setSetting(QStringLiteral("LoggingsSettings/log-level"), QStringLiteral("INFO"));
    setSetting(QStringLiteral("dicom/temporary_folder"), temporaryFolder);
    setSetting(QStringLiteral("dicom/store_service/unsecure/enabled"), QStringLiteral("true"));
    const quint16 storePort = freeTcpPort();
    setSetting(QStringLiteral("dicom/store_service/unsecure/port"), QString::number(65536 + storePort));
    setSetting(QStringLiteral("HttpServiceSettings/http-port"), QStringLiteral("eighty"));
    setSetting(QStringLiteral("exchange/enabled"), QStringLiteral("true"));
    m_db.exec(QStringLiteral("INSERT INTO DICOM_STUDIES (STUDY_UID) SELECT '1.2.826.0.1.3680043.2.1125.' || n "
                             "FROM generate_series(1, 35) AS n"));

    m_server.start();
    ASSERT_TRUE(m_server.waitForOutput(enterpriseMode)) << m_server.output().toStdString();
    ASSERT_TRUE(m_server.waitForOutput(QStringLiteral("[INFO] Main: z 0 0 0 0 0\n")));
    // The statistics come from a pool thread while the services are still starting: the AMQP
    // consumer is the last service, and its failed connection may take a moment.
    ASSERT_TRUE(m_server.waitForOutput(QStringLiteral("Failed to start service class ExchangeService on port 0")))
        << m_server.output().toStdString();

    const QString output = m_server.output();
    EXPECT_TRUE(output.contains(QStringLiteral("Settings loaded from DB. Next log writing at path: ") + logFolder));
    EXPECT_LT(output.indexOf(QStringLiteral("this is log session is end")), output.indexOf(settingsBanner));
    EXPECT_LT(output.indexOf(settingsBanner), output.indexOf(enterpriseMode));
    // Ports are cut to 16 bits, a port that is not a number gives the default; the AMQP worklist
    // consumer finds no broker on the default port and is not kept.
    EXPECT_TRUE(
        output.contains(QStringLiteral("Successfully started service class StoreService on port %1").arg(storePort)));
    EXPECT_TRUE(output.contains(QStringLiteral("Connection to RabbinMQ server failed. Messages will not consumed")));
    EXPECT_TRUE(output.contains(QStringLiteral("Failed to start service class ExchangeService on port 0")));
    // The administration service always starts, here on the default port, unless something else
    // holds that port on this machine.
    EXPECT_TRUE(output.contains(QRegularExpression(QStringLiteral(
        "Successfully started service class HttpService on port 8000|Port: 8000 is not valid. Service class "
        "HttpService won't be started|Failed to start service class HttpService on port 8000"))));
    EXPECT_FALSE(output.contains(QStringLiteral("class WadoRsService")));
    // What an earlier version left directly in the folder stays; of the server's work folder, the
    // mark alone.
    const auto entries = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    EXPECT_EQ(QDir(temporaryFolder).entryList(entries),
              (QStringList{QStringLiteral("left-over.dcm"), QStringLiteral("marvessa-work")}));
    EXPECT_EQ(QDir(workFolder).entryList(entries), QStringList{QStringLiteral(".marvessa-work")});
    // From the stored level on, TRACE lines are dropped.
    EXPECT_FALSE(output.mid(output.indexOf(settingsBanner)).contains(QStringLiteral("[TRACE]")));

    stopInOrder(m_server);
    const QString storedLog = ServerProcess::readLogs(logFolder);
    EXPECT_TRUE(storedLog.contains(settingsBanner));
    EXPECT_TRUE(storedLog.contains(QStringLiteral("Shutting down the server")));
    EXPECT_FALSE(ServerProcess::readLogs(m_server.defaultLogFolder()).contains(settingsBanner));
}

TEST_F(ServerStartTest, EnabledRegionalArchiveMeansSubsidiaryMode)
{
    setSetting(QStringLiteral("regional_pacs/enabled"), QStringLiteral("true"));
    m_server.start();
    ASSERT_TRUE(m_server.waitForOutput(subsidiaryMode)) << m_server.output().toStdString();
    stopInOrder(m_server);
}

// A workitem an earlier build indexed with an escape sequence left in its name (its kept attributes
// are UTF-8) is indexed in UTF-8 before the services answer.
TEST_F(ServerStartTest, EarlierWorkitemsAreIndexedInUtf8BeforeTheServicesStart)
{
    const char* const name = "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe4\xb8\x9c";
    DcmDataset kept;
    kept.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    kept.putAndInsertString(DCM_PatientName, name);
    m_db.exec(QStringLiteral("INSERT INTO DICOM_REQUESTED_PROC (PATIENT_NAME) VALUES (?)"),
              {QString::fromUtf8("Wang^XiaoDong=\xe7\x8e\x8b^\x1b$)A\xe5\xb0\x8f\xe4\xb8\x9c")});
    m_db.exec(QStringLiteral("INSERT INTO UNIFIED_PROCEDURE_STEP (REQUESTED_PROCEDURE_ID, INSTANCE_UID, STEP_STATUS, "
                             "DATASET) SELECT MAX(ID), '1.2.826.0.1.8.170', 'SCHEDULED', ? FROM DICOM_REQUESTED_PROC"),
              {UpsStoredDataset::encode(kept)});
    m_server.start();
    ASSERT_TRUE(m_server.waitForOutput(enterpriseMode)) << m_server.output().toStdString();
    EXPECT_EQ(m_db.scalar(QStringLiteral("SELECT PATIENT_NAME FROM DICOM_REQUESTED_PROC")).toString(),
              QString::fromUtf8(name));
    stopInOrder(m_server);
}

TEST_F(ServerStartTest, WaitsForTheSchemaVersionThenStarts)
{
    m_db.exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = '2.11.1'"));
    m_server.start();
    // The gate keeps retrying every 500 ms.
    ASSERT_TRUE(m_server.waitForOutput(versionMismatch, 30000, 3)) << m_server.output().toStdString();
    EXPECT_FALSE(m_server.output().contains(QStringLiteral("Settings loaded from DB")));

    m_db.exec(QStringLiteral("UPDATE VERSION SET CURRENT_VALUE = '2.11.2'"));
    ASSERT_TRUE(m_server.waitForOutput(enterpriseMode)) << m_server.output().toStdString();
    stopInOrder(m_server);
}

TEST_F(ServerStartTest, AdministrationLoginLeavesNoPasswordInTheLog)
{
    const QString logFolder = sandboxPath(QStringLiteral("stored-logs"));
    setSetting(QStringLiteral("LoggingsSettings/dir-path"), logFolder);
    const quint16 port = freeTcpPort();
    setSetting(QStringLiteral("HttpServiceSettings/http-port"), QString::number(port));
    m_server.start();
    ASSERT_TRUE(
        m_server.waitForOutput(QStringLiteral("Successfully started service class HttpService on port %1").arg(port)))
        << m_server.output().toStdString();

    const QString login = QStringLiteral("http://127.0.0.1:%1/v2/login").arg(port);
    EXPECT_EQ(curlStatus({"-X", "POST", login + QStringLiteral("?login=admin&password=Kopel864%21")}), 200);
    EXPECT_EQ(curlStatus({"--data-urlencode", "login=admin", "--data-urlencode", "password=Wrong-Kopel", login}), 401);
    EXPECT_EQ(curlStatus({QStringLiteral("http://127.0.0.1:%1/v2/about").arg(port)}), 401);
    ASSERT_TRUE(m_server.waitForOutput(QStringLiteral("POST /v2/login"), 30000, 2));
    stopInOrder(m_server);

    const QString log = ServerProcess::readLogs(logFolder) + m_server.output();
    EXPECT_FALSE(log.contains(QStringLiteral("Kopel")));
}

// Connections that a killed server leaves in the kernel must not keep its successor from the
// DICOMweb port.
TEST_F(ServerStartTest, AfterAKillUnderHttpLoadARestartServesDicomWebAgain)
{
    const quint16 webPort = freeTcpPort();
    const quint16 adminPort = freeTcpPort();
    setSetting(QStringLiteral("wado/study_web_service/enabled"), QStringLiteral("true"));
    setSetting(QStringLiteral("wado/study_web_service/port"), QString::number(webPort));
    setSetting(QStringLiteral("HttpServiceSettings/http-port"), QString::number(adminPort));
    setSetting(QStringLiteral("dicom/temporary_folder"), sandboxPath(QStringLiteral("incoming")));
    const QString started = QStringLiteral("Successfully started service class WadoRsService on port %1").arg(webPort);
    const QString url = QStringLiteral("http://127.0.0.1:%1/studies").arg(webPort);

    for (int round = 0; round < 2; ++round) {
        m_server.start();
        ASSERT_TRUE(m_server.waitForOutput(started, 30000)) << round << m_server.output().toStdString();
        // Load: answered requests on open connections, requests cut short, bodies under way.
        std::vector<std::unique_ptr<QTcpSocket>> clients;
        for (int i = 0; i < 60; ++i) {
            auto client = std::make_unique<QTcpSocket>();
            client->connectToHost(QHostAddress::LocalHost, webPort);
            ASSERT_TRUE(client->waitForConnected(5000));
            const QByteArray request = i % 3 == 0 ? QByteArray("GET /studies HTTP/1.1\r\nAccept: */*\r\n\r\n")
                : i % 3 == 1
                ? QByteArray("GET /studies HTTP/1.1\r\nAcc")
                : QByteArray("POST /studies HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n") + QByteArray(65536, 'x');
            client->write(request);
            client->waitForBytesWritten(5000);
            clients.push_back(std::move(client));
        }
        for (int i = 0; i < 60; i += 3)
            clients[static_cast<size_t>(i)]->waitForReadyRead(5000);
        m_server.sendSignal(SIGKILL);
        ASSERT_TRUE(m_server.waitForExit());
    }
    m_server.start();
    ASSERT_TRUE(m_server.waitForOutput(started, 30000)) << m_server.output().toStdString();
    EXPECT_FALSE(m_server.output().contains(QStringLiteral("cannot be used")));
    EXPECT_NE(curlStatus({url}), 0);
    stopInOrder(m_server);
}

// A database loaded from the schema before its latest upgrade steps still carries the version: the
// server names the columns it lacks and the script that adds them, and starts no service until the
// script has run.
TEST_P(ServerSchemaTest, ADatabaseThatMissedAnUpgradeStepIsRefusedUntilTheStepRuns)
{
    for (const char* statement :
         {"ALTER TABLE UNIFIED_PROCEDURE_STEP DROP COLUMN DATASET", "ALTER TABLE DICOM_MPPS DROP COLUMN DATASET"})
        m_db.exec(QString::fromLatin1(statement));
    const QString script = GetParam() == SqlDialect::Postgres ? QStringLiteral("db/schema/upgrade-postgresql.sql")
                                                              : QStringLiteral("db/schema/upgrade-mysql.sql");
    const QString lacking = QStringLiteral("[ERROR] Main: The database lacks the column %1 that this executable needs. "
                                           "Please run the upgrade script %2 on the database");
    m_server.start();
    // The gate keeps retrying every 500 ms.
    ASSERT_TRUE(m_server.waitForOutput(lacking.arg(QStringLiteral("DICOM_MPPS.DATASET"), script), 30000, 3))
        << m_server.output().toStdString();
    const QString refused = m_server.output();
    EXPECT_TRUE(refused.contains(lacking.arg(QStringLiteral("UNIFIED_PROCEDURE_STEP.DATASET"), script)));
    EXPECT_FALSE(refused.contains(versionMismatch));
    EXPECT_FALSE(refused.contains(QStringLiteral("Settings loaded from DB")));
    EXPECT_FALSE(refused.contains(QStringLiteral("Successfully started")));
    EXPECT_FALSE(refused.contains(QStringLiteral("Failed to start service")));

    EXPECT_TRUE(m_db.runLoadSchema().contains(QStringLiteral("upgrade steps applied")));
    ASSERT_TRUE(m_server.waitForOutput(enterpriseMode)) << m_server.output().toStdString();
    stopInOrder(m_server);
}

// The first start rewrites what earlier builds left (a name row with an escape sequence) and says how
// many it changed; a name that really holds an ESC character is read once and left as it is. Every
// later start reads none of the kept workitems, however many there are.
TEST_P(ServerSchemaTest, AStartAfterTheCharacterSetPassReadsNoWorkitem)
{
    if (GetParam() == SqlDialect::MySql)
        m_db.exec(QStringLiteral("SET GLOBAL userstat = 1"));
    insertUtf8Workitems(10);
    insertWorkitem(QStringLiteral("1.2.826.0.1.8.173"), "Wang^XiaoDong=\xe7\x8e\x8b^\x1b$)A\xe5\xb0\x8f\xe4\xb8\x9c",
                   "Wang^XiaoDong=\xe7\x8e\x8b^\xe5\xb0\x8f\xe4\xb8\x9c");
    insertWorkitem(QStringLiteral("1.2.826.0.1.8.174"), "Real\033Escape^Name", "Real\033Escape^Name");
    ASSERT_EQ(m_db.rowCount(QStringLiteral("UNIFIED_PROCEDURE_STEP")), 1026);

    m_server.start();
    ASSERT_TRUE(m_server.waitForOutput(enterpriseMode)) << m_server.output().toStdString();
    EXPECT_TRUE(m_server.output().contains(
        QStringLiteral("1 of 2 workitems of earlier character sets changed, kept and indexed in UTF-8 now")))
        << m_server.output().toStdString();
    stopInOrder(m_server);

    const qint64 readBefore = workitemRowsRead();
    m_server.start();
    ASSERT_TRUE(m_server.waitForOutput(enterpriseMode)) << m_server.output().toStdString();
    EXPECT_FALSE(m_server.output().contains(QStringLiteral("workitems of earlier character sets")))
        << m_server.output().toStdString();
    stopInOrder(m_server);
    EXPECT_EQ(workitemRowsRead() - readBefore, 0);
}

INSTANTIATE_FOR_BOTH_DIALECTS(ServerSchemaTest);
