#include "db/UnremovedPathsDAO.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

class UnremovedPathsDAOTest : public testing::TestWithParam<SqlDialect> {};

TEST_P(UnremovedPathsDAOTest, SamePathTwiceGivesTwoRows)
{
    TestDatabase db(GetParam());
    int first = -1;
    int second = -1;
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/store/a b/CT.1.2"), first));
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/store/a b/CT.1.2"), second));
    EXPECT_GT(first, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(db.scalar(QStringLiteral("SELECT PATH FROM DICOM_UNREMOVED_PATHS WHERE ID = ?"), {second}).toString(),
              QStringLiteral("/store/a b/CT.1.2"));
}

TEST_P(UnremovedPathsDAOTest, SelectAllMergesRowsAndRemoveDeletesOnlyItsRow)
{
    TestDatabase db(GetParam());
    int kept = -1;
    int removed = -1;
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/store/kept"), kept));
    ASSERT_TRUE(UnremovedPathsDAO::insert(QStringLiteral("/store/removed/"), removed));

    // Rows overwrite the entries of their ids; an entry of an id without a row stays.
    QHash<int, QString> paths{{kept, QStringLiteral("stale")}, {-7, QStringLiteral("other")}};
    ASSERT_TRUE(UnremovedPathsDAO::selectAll(paths));
    const QHash<int, QString> expected{
        {kept, QStringLiteral("/store/kept")}, {removed, QStringLiteral("/store/removed/")}, {-7, QStringLiteral("other")}};
    EXPECT_EQ(paths, expected);

    ASSERT_TRUE(UnremovedPathsDAO::remove(removed));
    ASSERT_TRUE(UnremovedPathsDAO::remove(removed)) << "an id without a row is no failure";
    QHash<int, QString> left;
    ASSERT_TRUE(UnremovedPathsDAO::selectAll(left));
    EXPECT_EQ(left, (QHash<int, QString>{{kept, QStringLiteral("/store/kept")}}));
}

TEST_P(UnremovedPathsDAOTest, FailedReadLeavesTheHashAsItWas)
{
    TestDatabase db(GetParam());
    db.exec(QStringLiteral("DROP TABLE DICOM_UNREMOVED_PATHS"));
    QHash<int, QString> paths{{1, QStringLiteral("/store/a")}};
    EXPECT_FALSE(UnremovedPathsDAO::selectAll(paths));
    EXPECT_EQ(paths, (QHash<int, QString>{{1, QStringLiteral("/store/a")}}));
    EXPECT_FALSE(UnremovedPathsDAO::remove(1));
}

INSTANTIATE_FOR_BOTH_DIALECTS(UnremovedPathsDAOTest);
