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

INSTANTIATE_FOR_BOTH_DIALECTS(UnremovedPathsDAOTest);
