/*
 * Pins down the three outcomes of a DbResult, namely value, not found and failure, and shows that
 * passOn carries the last two into another result type unchanged.
 */
#include "db/DbResult.h"

#include <gtest/gtest.h>

#include <memory>

TEST(DbResultTest, AValueNotFoundOrFailureIsHandedOnAsItIs)
{
    DbResult<std::unique_ptr<int>> owned = std::make_unique<int>(7);
    ASSERT_TRUE(owned);
    // A unique_ptr cannot be copied, so value() on an expiring result has to move it out.
    const std::unique_ptr<int> taken = std::move(owned).value();
    EXPECT_EQ(*taken, 7);

    const DbResult<int> missing = DbResult<int>::notFound();
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.isFailure());
    EXPECT_EQ(missing.valueOr(-1), -1);
    EXPECT_TRUE(missing.passOn<QString>().isNotFound());
    EXPECT_TRUE(missing.passOn<void>().isNotFound());
    // A caller that logs the error of every result without a value reads a not-found's too.
    EXPECT_EQ(missing.error().text(), QStringLiteral("looking up a row (no such row)"));
    EXPECT_EQ(DbStatus::notFound().error().text(), QStringLiteral("looking up a row (no such row)"));

    const DbResult<int> failed = DbError(QSqlError(QString(), QStringLiteral("gone")), QStringLiteral("counting"));
    const DbStatus handedOn = failed.passOn<void>();
    ASSERT_TRUE(handedOn.isFailure());
    // The error text joins the attempted step and the database's message in brackets, and survives
    // the change of type.
    EXPECT_EQ(handedOn.error().text(), QStringLiteral("counting (gone)"));
    EXPECT_TRUE(handedOn.passOn<int>().isFailure());

    EXPECT_TRUE(DbStatus());
}
