#include "AdminDataSession.h"

#include "support/TestDatabase.h"
#include "support/TestDatasets.h"
#include "support/TestFiles.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QJsonArray>
#include <QJsonObject>

namespace {

class ReceiverEndpointsTest : public AdminDataSession {
protected:
    ReceiverEndpointsTest() : AdminDataSession(0) { }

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
        return ask(QStringLiteral("POST"), session,
                   {QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
                    QStringLiteral("-H"), QStringLiteral("File-Id: ") + name, QStringLiteral("--data-binary"),
                    QLatin1Char('@') + path})
            .status;
    }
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

INSTANTIATE_FOR_BOTH_DIALECTS(ReceiverEndpointsTest);
