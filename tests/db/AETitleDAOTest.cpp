#include "db/AETitleDAO.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class AETitleDAOTest : public testing::TestWithParam<SqlDialect> {};

TEST_P(AETitleDAOTest, InsertedPeersComeBackByTypeInIdOrder)
{
    TestDatabase db(GetParam());
    const AETitle ct(-1, QStringLiteral("CT_1"), QStringLiteral("10.0.0.5"), 104, true, 5, 1, asItIsTransferSyntax,
                     QStringLiteral("CT room"), QStringLiteral("ignored.crt"));
    const AETitle viewer(-1, QStringLiteral("VIEWER"), QStringLiteral("viewer.local"), 0, false, 1, 2,
                         QStringLiteral("1.2.840.10008.1.2.1"), QString(), QString());
    const AETitle mr(-1, QStringLiteral("MR_1"), QStringLiteral("10.0.0.6"), 11112, false, 15, 1,
                     QStringLiteral("1.2.840.10008.1.2.4.70"), QString(), QString());
    int ctId = 0;
    int viewerId = 0;
    int mrId = 0;
    ASSERT_TRUE(AETitleDAO::insert(ct, ctId));
    ASSERT_TRUE(AETitleDAO::insert(viewer, viewerId));
    ASSERT_TRUE(AETitleDAO::insert(mr, mrId));
    EXPECT_LT(ctId, viewerId);
    EXPECT_LT(viewerId, mrId);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT AE_TITLE FROM AE_TITLES WHERE ID = ?"), {mrId}).toString(),
              QStringLiteral("MR_1"));

    QVector<QSharedPointer<AETitle>> dicom;
    ASSERT_TRUE(AETitleDAO::select(dicom, 1));
    ASSERT_EQ(dicom.size(), 2);
    const AETitle& first = *dicom[0];
    EXPECT_EQ(first.id, ctId);
    EXPECT_EQ(first.title, QStringLiteral("CT_1"));
    EXPECT_EQ(first.address, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(first.port, 104);
    EXPECT_TRUE(first.useTlsPort);
    EXPECT_EQ(first.rights, 5);
    EXPECT_EQ(first.type, 1);
    EXPECT_EQ(first.preferredTransferSyntax, QString());
    EXPECT_EQ(first.description, QStringLiteral("CT room"));
    EXPECT_EQ(first.certFile, QString()) << "the insert leaves the column default";
    EXPECT_EQ(dicom[1]->id, mrId);
    EXPECT_EQ(dicom[1]->preferredTransferSyntax, QStringLiteral("1.2.840.10008.1.2.4.70"));

    QVector<QSharedPointer<AETitle>> wado;
    ASSERT_TRUE(AETitleDAO::select(wado, 2));
    ASSERT_EQ(wado.size(), 1);
    EXPECT_EQ(wado[0]->title, QStringLiteral("VIEWER"));
    EXPECT_EQ(wado[0]->type, 2);
}

TEST_P(AETitleDAOTest, UpdateRewritesTheRowAndRemoveDeletesIt)
{
    TestDatabase db(GetParam());
    AETitle peer(-1, QStringLiteral("CT_1"), QStringLiteral("10.0.0.5"), 104, false, 1, 1, QString(), QString(),
                 QString());
    ASSERT_TRUE(AETitleDAO::insert(peer, peer.id));
    db.exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, USE_SECURE_PORT, TITLE_TYPE) VALUES ('OLD', 7, 1)"));

    peer.title = QStringLiteral("CT_2");
    peer.rights = 15;
    peer.certFile = QStringLiteral("ct2.crt");
    peer.preferredTransferSyntax = QStringLiteral("1.2.840.10008.1.2");
    ASSERT_TRUE(AETitleDAO::update(peer));
    QVector<QSharedPointer<AETitle>> titles;
    ASSERT_TRUE(AETitleDAO::select(titles, 1));
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->title, QStringLiteral("CT_2"));
    EXPECT_EQ(titles[0]->rights, 15);
    EXPECT_EQ(titles[0]->certFile, QStringLiteral("ct2.crt"));
    EXPECT_EQ(titles[0]->preferredTransferSyntax, QStringLiteral("1.2.840.10008.1.2"));
    EXPECT_TRUE(titles[1]->useTlsPort) << "any non-zero USE_SECURE_PORT reads as true";

    ASSERT_TRUE(AETitleDAO::remove(peer));
    titles.clear();
    ASSERT_TRUE(AETitleDAO::select(titles, 1));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0]->title, QStringLiteral("OLD"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(AETitleDAOTest);
