/*
 * Compares pairs that differ in their first byte, last byte, length or after an embedded NUL, each
 * in both orders.
 */
#include "core/ConstantTimeEquals.h"

#include <gtest/gtest.h>

TEST(ConstantTimeEqualsTest, EqualOnlyForTheSameBytes)
{
    struct Case {
        QByteArray left;
        QByteArray right;
        bool equal;
    };
    // The explicit length 3 keeps the bytes after the NUL; built from the bare literals, both
    // would be "a" and equal.
    const Case cases[] = {
        {"", "", true},
        {"digest", "digest", true},
        {"digest", "Digest", false},
        {"digest", "digesT", false},
        {"digest", "diges", false},
        {"", "x", false},
        {QByteArray("a\0b", 3), QByteArray("a\0c", 3), false},
        {QByteArray(128, 'f'), QByteArray(128, 'f'), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(constantTimeEquals(c.left, c.right), c.equal)
            << c.left.toStdString() << " / " << c.right.toStdString();
        EXPECT_EQ(constantTimeEquals(c.right, c.left), c.equal);
    }
}
