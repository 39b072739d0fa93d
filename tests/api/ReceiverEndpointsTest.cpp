#include "AdminDataSession.h"

#include "core/PeerBytes.h"
#include "dicom/records/AETitle.h"
#include "dimse/DcmtkTool.h"
#include "settings/ServicesSettings.h"
#include "support/StructureCases.h"
#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestFiles.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>

namespace {

class ReceiverEndpointsTest : public AdminDataSession {
protected:
    // The known peer stores beside the sessions.
    ReceiverEndpointsTest() : AdminDataSession(AERights::Store) { }

    // Opens a receiver session; its path.
    QString openSession() const
    {
        const HttpAnswer created = sendJson(QStringLiteral("POST"), QStringLiteral("/v2/receiver"),
                                            {{QStringLiteral("expectedSize"), 1000}});
        EXPECT_EQ(created.status, 201) << created.body.toStdString();
        return QStringLiteral("/v2/receiver/%1")
            .arg(jsonObjectOf(created.body).value(QStringLiteral("id")).toVariant().toLongLong());
    }

    // Uploads the data set whole as the session's file `name`; the status.
    int upload(const QString& session, const QString& name, DcmDataset& dataset) const
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(TestDatasets::save(dataset, path));
        return uploadFile(session, name, path);
    }

    // The same for a file's bytes.
    int upload(const QString& session, const QString& name, const QByteArray& bytes) const
    {
        return uploadFile(session, name, written(name, bytes));
    }

    // The bytes in the test's file `name`; its path.
    QString written(const QString& name, const QByteArray& bytes) const
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    int uploadFile(const QString& session, const QString& name, const QString& path, const QStringList& more = {}) const
    {
        return ask(QStringLiteral("POST"), session,
                   QStringList{QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
                               QStringLiteral("-H"), QStringLiteral("File-Id: ") + name,
                               QStringLiteral("--data-binary"), QLatin1Char('@') + path}
                       + more)
            .status;
    }

    // What the session's address holds of the bytes kept for peers.
    std::uint64_t held() const { return PeerBytes::process().heldBy(clientAddress().toStdString()); }
};

}  // namespace

// A commit imports what it can and still fails as a whole, naming each file it refused and why.
TEST_P(ReceiverEndpointsTest, CommitNamesEachRefusedFileWithItsReasonAndImportsTheOthers)
{
    const QString session = openSession();
    std::unique_ptr<DcmDataset> withNul = TestDatasets::ct();
    withNul->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.2\0.1101", Uint32(38));
    std::unique_ptr<DcmDataset> sound = TestDatasets::ct();
    std::unique_ptr<DcmDataset> withLetter = TestDatasets::ct();
    withLetter->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.2.1125.9.3.1a");
    withLetter->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.9.1.3");
    ASSERT_EQ(upload(session, QStringLiteral("nul.dcm"), *withNul), 200);
    ASSERT_EQ(upload(session, QStringLiteral("sound.dcm"), *sound), 200);
    ASSERT_EQ(upload(session, QStringLiteral("letter.dcm"), *withLetter), 200);

    const HttpAnswer commit = ask(QStringLiteral("POST"), session + QStringLiteral("/commit"));
    EXPECT_EQ(commit.status, 500);
    EXPECT_TRUE(commit.header(QStringLiteral("content-type")).startsWith(QStringLiteral("application/json")));
    const QJsonArray refused = jsonObjectOf(commit.body).value(QStringLiteral("refused")).toArray();
    const QJsonArray expected{
        QJsonObject{
            {QStringLiteral("file"), QStringLiteral("nul.dcm")},
            {QStringLiteral("reason"),
             QStringLiteral("the SOP Instance UID \"1.2.826.0.1.3680043.2.1125.9.1.2\\0.1101\" is not a valid UID")}},
        QJsonObject{
            {QStringLiteral("file"), QStringLiteral("letter.dcm")},
            {QStringLiteral("reason"),
             QStringLiteral("the Series Instance UID \"1.2.826.0.1.3680043.2.1125.9.3.1a\" is not a valid UID")}},
    };
    EXPECT_EQ(refused, expected) << commit.body.toStdString();
    EXPECT_EQ(jsonArrayOf(ask(QStringLiteral("GET"), session + QStringLiteral("?type=failed")).body),
              (QJsonArray{QStringLiteral("nul.dcm"), QStringLiteral("letter.dcm")}));

    // Only the sound file is imported; nothing of the refused ones is kept, under no cut UID either.
    EXPECT_EQ(db->scalar(QStringLiteral("SELECT SOP_INSTANCE_UID FROM DICOM_OBJECTS")).toString(),
              QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.1"));
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), 1);
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_SERIES")), 1);
    EXPECT_EQ(storedFiles().size(), 1);
    EXPECT_TRUE(filesUnder(dir.filePath(QStringLiteral("tmp"))).isEmpty());

    // Nothing left pending: a second commit has nothing to import.
    const HttpAnswer again = ask(QStringLiteral("POST"), session + QStringLiteral("/commit"));
    EXPECT_EQ(again.status, 500);
    EXPECT_TRUE(again.body.isEmpty());
}

// Files whose data sets DCMTK's parser can't bear (10,000 levels deep took the process down) are
// refused before it parses them, each named in the commit's refusals with its reason; the file
// nested as deep as a real report is imported.
TEST_P(ReceiverEndpointsTest, FilesTheParserCannotBearAreRefusedWithTheirReasonAndARealDepthIsImported)
{
    ASSERT_TRUE(ServicesSettings::instance()->set(ServicesSettings::maxParsedObjectSizeKey,
                                                  StructureCases::parsedLimitKiB, false));
    const QString session = openSession();
    const std::vector<StructureCases::Case> cases = StructureCases::table();
    QJsonArray expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString name = QStringLiteral("case%1.dcm").arg(i);
        const QString uid = QStringLiteral("1.2.826.0.1.3680043.2.1125.9.1.%1").arg(i + 10);
        ASSERT_EQ(upload(session, name, StructureCases::file(cases[i], uid)), 200) << cases[i].name;
        if (!cases[i].refusal.isEmpty())
            expected.append(QJsonObject{{QStringLiteral("file"), name}, {QStringLiteral("reason"), cases[i].refusal}});
    }

    const HttpAnswer commit = ask(QStringLiteral("POST"), session + QStringLiteral("/commit"));
    EXPECT_EQ(commit.status, 500);
    EXPECT_EQ(jsonObjectOf(commit.body).value(QStringLiteral("refused")).toArray(), expected)
        << commit.body.toStdString();
    EXPECT_EQ(db->rowCount(QStringLiteral("DICOM_OBJECTS")), int(cases.size()) - expected.size());
    EXPECT_EQ(storedFiles().size(), int(cases.size()) - expected.size());
    EXPECT_TRUE(filesUnder(dir.filePath(QStringLiteral("tmp"))).isEmpty());
}

// The files a session keeps are charged to the address that uploaded them, once (a spooled body's
// charge handed on), while another address's C-STORE is served beside them; one past the room is
// taken all the same; a commit gives back what it took, the session's end the rest.
TEST_P(ReceiverEndpointsTest, KeptFilesAreChargedToTheUploadingAddressUntilCommittedOrEnded)
{
    PeerBytes::setTotal(1024 * 1024);
    const auto restore = qScopeGuard([] { PeerBytes::setTotal(PeerBytes::defaultTotal); });
    const QString session = openSession();
    // Past what a body keeps in memory: spooled, and charged while it comes; charged once more for
    // the file, the two would not fit in the room.
    std::unique_ptr<DcmDataset> large
        = TestDatasets::image({UID_CTImageStorage, "CT", 512, 640}, "1.2.826.0.1.3680043.2.1125.9.1.40");
    ASSERT_EQ(upload(session, QStringLiteral("large.dcm"), *large), 200);
    const std::uint64_t largeSize = std::uint64_t(QFileInfo(dir.filePath(QStringLiteral("large.dcm"))).size());
    EXPECT_EQ(held(), largeSize);
    // Two chunks of a file that stays incomplete.
    const QString chunk = written(QStringLiteral("chunk"), QByteArray(20000, 'c'));
    for (const QString& range : {QStringLiteral("bytes 0-19999/60000"), QStringLiteral("bytes 20000-39999/60000")})
        EXPECT_EQ(uploadFile(session, QStringLiteral("part.bin"), chunk,
                             {QStringLiteral("-H"), QStringLiteral("Content-Range: ") + range}),
                  200);
    EXPECT_EQ(held(), largeSize + 2 * 20000);

    // Charged to its own address past its first 256 KiB, in the room the session's files leave.
    const QString other = dir.filePath(QStringLiteral("other.dcm"));
    ASSERT_TRUE(TestDatasets::save(
        *TestDatasets::image({UID_CTImageStorage, "CT", 300, 512}, "1.2.826.0.1.3680043.2.1125.9.1.41"), other));
    const ToolResult sent = runTool(QStringLiteral("dcmsend"),
                                    {QStringLiteral("-aet"), senderTitle, QStringLiteral("-aec"), ownTitle,
                                     QStringLiteral("127.0.0.1"), QString::number(storePort()), other});
    EXPECT_EQ(sent.exitCode, 0) << sent.output.toStdString();
    EXPECT_EQ(storedFiles().size(), 1);
    // Past what the room has left: written all the same, charged as far as the room goes.
    std::unique_ptr<DcmDataset> more
        = TestDatasets::image({UID_CTImageStorage, "CT", 512, 640}, "1.2.826.0.1.3680043.2.1125.9.1.42");
    ASSERT_EQ(upload(session, QStringLiteral("more.dcm"), *more), 200);
    EXPECT_GT(held(), largeSize + 2 * 20000);

    EXPECT_EQ(ask(QStringLiteral("POST"), session + QStringLiteral("/commit")).status, 204);
    EXPECT_EQ(storedFiles().size(), 3);
    EXPECT_EQ(held(), 2U * 20000);
    EXPECT_EQ(ask(QStringLiteral("DELETE"), session).status, 204);
    EXPECT_EQ(held(), 0U);
}

INSTANTIATE_FOR_BOTH_DIALECTS(ReceiverEndpointsTest);
