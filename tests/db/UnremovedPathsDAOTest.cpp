/*
 * Tests the list of paths kept by UnremovedPathsDAO on each dialect. An entry is identified by the
 * id that insert returns and not by its path, so the same path may be listed more than once, and
 * remove takes the id.
 */
#include "db/SqlConnection.h"
#include "db/UnremovedPathsDAO.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

// Carries only the dialect. Each test creates its own TestDatabase, and does so before it opens
// the connection.
class UnremovedPathsDAOTest : public testing::TestWithParam<SqlDialect> { };

TEST_P(UnremovedPathsDAOTest, SamePathTwiceGivesTwoRows)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    const DbResult<int> first = UnremovedPathsDAO::insert(connection, QStringLiteral("/store/a b/CT.1.2"));
    const DbResult<int> second = UnremovedPathsDAO::insert(connection, QStringLiteral("/store/a b/CT.1.2"));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_GT(*first, 0);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT PATH FROM DICOM_UNREMOVED_PATHS WHERE ID = ?"), {*second}).toString(),
              QStringLiteral("/store/a b/CT.1.2"));
}

TEST_P(UnremovedPathsDAOTest, SelectAllGivesEveryRowAndRemoveDeletesOnlyItsRow)
{
    TestDatabase db(GetParam());
    SqlConnection connection;
    // A failed insert becomes -1, which the assertions below reject before the id is used.
    const int kept = UnremovedPathsDAO::insert(connection, QStringLiteral("/store/kept")).valueOr(-1);
    const int removed = UnremovedPathsDAO::insert(connection, QStringLiteral("/store/removed/")).valueOr(-1);
    ASSERT_GT(kept, 0);
    ASSERT_GT(removed, 0);

    const DbResult<QHash<int, QString>> paths = UnremovedPathsDAO::selectAll(connection);
    ASSERT_TRUE(paths);
    // The path with a trailing slash has to come back unchanged. Comparing two hashes ignores the
    // order of the rows.
    const QHash<int, QString> expected{{kept, QStringLiteral("/store/kept")},
                                       {removed, QStringLiteral("/store/removed/")}};
    EXPECT_EQ(*paths, expected);

    ASSERT_TRUE(UnremovedPathsDAO::remove(connection, removed));
    ASSERT_TRUE(UnremovedPathsDAO::remove(connection, removed)) << "an id without a row is no failure";
    const DbResult<QHash<int, QString>> left = UnremovedPathsDAO::selectAll(connection);
    ASSERT_TRUE(left);
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    EXPECT_EQ(*left, (QHash<int, QString>{{kept, QStringLiteral("/store/kept")}}));
}

TEST_P(UnremovedPathsDAOTest, AFailedStatementIsAFailureCarryingTheDatabaseError)
{
    TestDatabase db(GetParam());
    // Without its table each of the three calls has to fail in the database itself.
    db.exec(QStringLiteral("DROP TABLE DICOM_UNREMOVED_PATHS"));
    SqlConnection connection;
    const DbResult<QHash<int, QString>> paths = UnremovedPathsDAO::selectAll(connection);
    ASSERT_TRUE(paths.isFailure());
    EXPECT_TRUE(paths.error().sqlError().isValid());
    EXPECT_TRUE(UnremovedPathsDAO::remove(connection, 1).isFailure());
    EXPECT_TRUE(UnremovedPathsDAO::insert(connection, QStringLiteral("/store/a")).isFailure());
}

INSTANTIATE_FOR_BOTH_DIALECTS(UnremovedPathsDAOTest);
