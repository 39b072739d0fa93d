/*
 * Checks that the store service survives a restart of its database: an object is stored, the
 * server is restarted, and the next object must be stored at the first try and be found in the
 * index. The fixture runs a database server of its own because the restart cuts every connection
 * to it. Objects are sent with the external storescu tool, and the index is read through the
 * connection pool.
 */
#include "DcmtkTool.h"
#include "StoreServiceSetup.h"

#include "db/SqlConnection.h"
#include "db/StoreIndexDAO.h"
#include "dicom/records/AETitle.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QString storeAfterDatabaseRestartTestOwnTitle = QStringLiteral("PACS_TEST");
const QString storeAfterDatabaseRestartTestPeerTitle = QStringLiteral("MODALITY");

// The store service on a database server of the test's own, which the test restarts.
class StoreAfterDatabaseRestartTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_NO_FATAL_FAILURE(prepareStoreService(
            db, storeAfterDatabaseRestartTestOwnTitle, dir.filePath(QStringLiteral("tmp")),
            dir.filePath(QStringLiteral("store")), storeAfterDatabaseRestartTestPeerTitle, AERights::Store));
        peers.reload();
        service = std::make_unique<RunningStoreService>(port, peers);
        ASSERT_TRUE(service->listening());
    }

    // Sends one CT of its own study with storescu; whether the tool ended without an error.
    bool storeCt(const char* studyUid, const char* sopInstanceUid) const
    {
        std::unique_ptr<DcmDataset> ct = TestDatasets::ct();
        ct->putAndInsertString(DCM_StudyInstanceUID, studyUid);
        // The series UID is the study UID with ".1" added; isIndexed() builds it the same way, so
        // the two have to change together.
        ct->putAndInsertString(DCM_SeriesInstanceUID, (QByteArray(studyUid) + ".1").constData());
        ct->putAndInsertString(DCM_SOPInstanceUID, sopInstanceUid);
        const QString file = dir.filePath(QString::fromLatin1(sopInstanceUid) + QStringLiteral(".dcm"));
        if (!TestDatasets::save(*ct, file))
            return false;
        const ToolResult sent = runTool(QStringLiteral("storescu"),
                                        {QStringLiteral("-aet"), storeAfterDatabaseRestartTestPeerTitle,
                                         QStringLiteral("-aec"), storeAfterDatabaseRestartTestOwnTitle,
                                         QStringLiteral("127.0.0.1"), QString::number(port), file});
        // A tool that never finished has no meaningful exit code, so both are checked.
        return sent.finished && sent.exitCode == 0;
    }

    // Declared before the database, which is created on these servers and is destroyed before
    // them.
    ScopedServices servers{{GetParam() == SqlDialect::MySql ? QStringLiteral("mysql") : QStringLiteral("pg")}};
    TestDatabase db{GetParam(), 20, servers};
    QTemporaryDir dir;
    const quint16 port = freeTcpPort();
    AETitlesCache peers;
    std::unique_ptr<RunningStoreService> service;
};

// The index row of an object, read through the pool (the restart also cut the test's own
// connection).
bool isIndexed(const QString& studyUid, const QString& sopInstanceUid)
{
    SqlConnection connection;
    const DbResult<IndexedObjectRows> rows
        = StoreIndexDAO::selectRows(connection, studyUid, studyUid + QStringLiteral(".1"), sopInstanceUid);
    // False for a failed query as well as for a missing row, so the test cannot pass on a broken
    // connection.
    return rows && rows->object;
}

}  // namespace

TEST_P(StoreAfterDatabaseRestartTest, TheFirstObjectAfterADatabaseRestartIsStored)
{
    // Makes the service use its database connections, so the restart has some to cut.
    ASSERT_TRUE(storeCt("1.2.826.0.1.3680043.2.1125.77.1", "1.2.826.0.1.3680043.2.1125.77.1.1.1"));
    // Every connection the pool holds is cut.
    ASSERT_TRUE(servers.restart(GetParam()));
    // Sent once, with no retry by the test: the service itself has to recover while handling this
    // object.
    EXPECT_TRUE(storeCt("1.2.826.0.1.3680043.2.1125.77.2", "1.2.826.0.1.3680043.2.1125.77.2.1.1"));
    EXPECT_TRUE(isIndexed(QStringLiteral("1.2.826.0.1.3680043.2.1125.77.2"),
                          QStringLiteral("1.2.826.0.1.3680043.2.1125.77.2.1.1")));
}

// Repeats the restart for each dialect, as the fixture picks the server to start from the
// parameter.
INSTANTIATE_FOR_BOTH_DIALECTS(StoreAfterDatabaseRestartTest);
