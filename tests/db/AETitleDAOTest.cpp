/*
 * Checks that AE titles survive the way into the database and back, for both SQL dialects. Each
 * test sets up a TestDatabase and then goes through AETitleDAO on one SqlConnection, using direct
 * SQL only to look at a row or to plant one. The connection is declared after the database, so it
 * is given back before the database object ends.
 */
#include "db/AETitleDAO.h"
#include "db/SqlConnection.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

// Adds nothing to the gtest base; it is there to carry the dialect as the test parameter.
class AETitleDAOTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(AETitleDAOTest, InsertedPeersComeBackByTypeInIdOrder)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    // The id of -1 is only a placeholder, as the insert returns the real one. The certificate name
    // is passed in to show that the insert does not store it.
    const AETitle ct(-1, QStringLiteral("CT_1"), QStringLiteral("10.0.0.5"), 104, true, 5, 1, asItIsTransferSyntax,
                     QStringLiteral("CT room"), QStringLiteral("ignored.crt"));
    const AETitle viewer(-1, QStringLiteral("VIEWER"), QStringLiteral("viewer.local"), 0, false, 1, 2,
                         QStringLiteral("1.2.840.10008.1.2.1"), QString(), QString());
    const AETitle mr(-1, QStringLiteral("MR_1"), QStringLiteral("10.0.0.6"), 11112, false, 15, 1,
                     QStringLiteral("1.2.840.10008.1.2.4.70"), QString(), QString());
    const DbResult<int> ctInsert = AETitleDAO::insert(connection, ct);
    const DbResult<int> viewerInsert = AETitleDAO::insert(connection, viewer);
    const DbResult<int> mrInsert = AETitleDAO::insert(connection, mr);
    // Each result is tested before it is dereferenced below.
    ASSERT_TRUE(ctInsert && viewerInsert && mrInsert);
    const int ctId = *ctInsert;
    const int viewerId = *viewerInsert;
    const int mrId = *mrInsert;
    EXPECT_LT(ctId, viewerId);
    EXPECT_LT(viewerId, mrId);
    // Ties the returned id to its own row, read without the DAO.
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT AE_TITLE FROM AE_TITLES WHERE ID = ?"), {mrId}).toString(),
              QStringLiteral("MR_1"));

    const DbResult<AETitleDAO::Titles> dicomRead = AETitleDAO::select(connection, 1);
    ASSERT_TRUE(dicomRead);
    const AETitleDAO::Titles& dicom = *dicomRead;
    ASSERT_EQ(dicom.size(), 2);
    const AETitle& first = *dicom[0];
    EXPECT_EQ(first.id, ctId);
    EXPECT_EQ(first.title, QStringLiteral("CT_1"));
    EXPECT_EQ(first.address, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(first.port, 104);
    EXPECT_TRUE(first.useTlsPort);
    EXPECT_EQ(first.rights, 5);
    EXPECT_EQ(first.type, 1);
    // asItIsTransferSyntax comes back as no preference at all, unlike the concrete UID of the
    // second peer. Qt treats null and empty strings as equal, so either passes.
    EXPECT_EQ(first.preferredTransferSyntax, QString());
    EXPECT_EQ(first.description, QStringLiteral("CT room"));
    EXPECT_EQ(first.certFile, QString()) << "the insert leaves the column default";
    // The viewer was inserted between these two but has type 2, so it is left out and MR_1 follows
    // directly.
    EXPECT_EQ(dicom[1]->id, mrId);
    EXPECT_EQ(dicom[1]->preferredTransferSyntax, QStringLiteral("1.2.840.10008.1.2.4.70"));

    const DbResult<AETitleDAO::Titles> wadoRead = AETitleDAO::select(connection, 2);
    ASSERT_TRUE(wadoRead);
    const AETitleDAO::Titles& wado = *wadoRead;
    ASSERT_EQ(wado.size(), 1);
    EXPECT_EQ(wado[0]->title, QStringLiteral("VIEWER"));
    EXPECT_EQ(wado[0]->type, 2);
}

TEST_P(AETitleDAOTest, UpdateRewritesTheRowAndRemoveDeletesIt)
{
    TestDatabase db(GetParam());
    AETitle peer(-1, QStringLiteral("CT_1"), QStringLiteral("10.0.0.5"), 104, false, 1, 1, QString(), QString(),
                 QString());
    SqlConnection connection;
    const DbResult<int> inserted = AETitleDAO::insert(connection, peer);
    ASSERT_TRUE(inserted);
    // The update below changes the title too, so the row has to be found by its id.
    peer.id = *inserted;
    // Planted with SQL because useTlsPort can only be true or false, not 7. It is also the second
    // row that update and remove must leave alone.
    db.exec(QStringLiteral("INSERT INTO AE_TITLES (AE_TITLE, USE_SECURE_PORT, TITLE_TYPE) VALUES ('OLD', 7, 1)"));

    peer.title = QStringLiteral("CT_2");
    peer.rights = 15;
    peer.certFile = QStringLiteral("ct2.crt");
    peer.preferredTransferSyntax = QStringLiteral("1.2.840.10008.1.2");
    ASSERT_TRUE(AETitleDAO::update(connection, peer));
    DbResult<AETitleDAO::Titles> read = AETitleDAO::select(connection, 1);
    ASSERT_TRUE(read);
    const AETitleDAO::Titles titles = *read;
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0]->title, QStringLiteral("CT_2"));
    EXPECT_EQ(titles[0]->rights, 15);
    EXPECT_EQ(titles[0]->certFile, QStringLiteral("ct2.crt"));
    EXPECT_EQ(titles[0]->preferredTransferSyntax, QStringLiteral("1.2.840.10008.1.2"));
    EXPECT_TRUE(titles[1]->useTlsPort) << "any non-zero USE_SECURE_PORT reads as true";

    // Only the row of this peer may go; the planted one has to remain.
    ASSERT_TRUE(AETitleDAO::remove(connection, peer));
    read = AETitleDAO::select(connection, 1);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 1);
    EXPECT_EQ(read->at(0)->title, QStringLiteral("OLD"));
}

INSTANTIATE_FOR_BOTH_DIALECTS(AETitleDAOTest);
