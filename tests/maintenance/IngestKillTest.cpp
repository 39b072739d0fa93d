/*
 * Kills a server in the middle of a storescu transfer, starts a new one and compares the files in
 * the storages with the rows of DICOM_OBJECTS. The server has to be gone before its successor
 * starts, and the comparison waits until the new one reports its HTTP service.
 */
#include "MaintenanceServer.h"

#include "app/TemporaryFolder.h"
#include "dimse/DcmtkTool.h"
#include "settings/ServicesSettings.h"
#include "support/TestDatasets.h"
#include "support/WaitFor.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class IngestKillTest : public MaintenanceServer { };

}  // namespace

// A server killed while objects stream in, then started again: every file of the storages has its
// row, whatever the kill cut off.
TEST_P(IngestKillTest, RestartAfterAKillDuringIngestLeavesNoFileWithoutARow)
{
    const QString folder = sandbox.filePath(QStringLiteral("outgoing"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (int i = 0; i < 400; ++i) {
        // The UID doubles as the file name and ends in .1 to .400; all the objects share one study
        // and one series.
        const QByteArray uid = QStringLiteral("1.2.826.0.1.3680043.2.1125.8.1.%1").arg(i + 1).toLatin1();
        const auto dataset = TestDatasets::image({UID_CTImageStorage, "CT"}, uid.constData());
        dataset->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.2.1125.8.2");
        dataset->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.8.3");
        ASSERT_TRUE(TestDatasets::save(*dataset, QDir(folder).filePath(QString::fromLatin1(uid))));
    }
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    QProcess sender;
    sender.setProcessEnvironment(toolEnvironment());
    sender.start(QStringLiteral("storescu"),
                 {QStringLiteral("+sd"), QStringLiteral("-aet"), QStringLiteral("LOCAL_SCU"), QStringLiteral("-aec"),
                  QStringLiteral("MAINT_PACS"), QStringLiteral("127.0.0.1"), QString::number(storePort), folder});
    ASSERT_TRUE(sender.waitForStarted());
    // With 50 of 400 objects indexed, the kill falls after ingest is well under way and normally
    // before it ends.
    ASSERT_TRUE(waitUntil([this] { return count(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")) >= 50; }, 60000));
    // SIGKILL cannot be caught, so the process gets no chance to finish or undo what it was
    // writing.
    server->sendSignal(SIGKILL);
    ASSERT_TRUE(server->waitForExit());
    // The result is not checked, because the sender loses its peer to the kill and its own outcome
    // proves nothing here.
    sender.waitForFinished(30000);

    server = std::make_unique<ServerProcess>(sandbox.filePath(QStringLiteral("sandbox")));
    server->start();
    ASSERT_TRUE(server->waitForOutput(QStringLiteral("Successfully started service class HttpService")))
        << server->output().toStdString();
    // A file without a row makes the left side larger, a row without a file the right side.
    EXPECT_EQ(storedFiles(), count(QStringLiteral("SELECT COUNT(*) FROM DICOM_OBJECTS")));
    // What the killed run left in the server's work folder went at the start; the mark stays.
    EXPECT_EQ(QDir(temporaryFolder() + QLatin1Char('/') + ServicesSettings::workFolderName)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QString::fromLatin1(TemporaryFolder::markName)});
    ASSERT_NO_FATAL_FAILURE(stopCleanly());
}

INSTANTIATE_FOR_BOTH_DIALECTS(IngestKillTest);
