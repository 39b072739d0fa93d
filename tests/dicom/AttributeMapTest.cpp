/*
 * Verifies which attribute keys belong to which of the five levels, how two maps are merged and
 * what kind of value a key holds. The tables are written out as plain numbers, so a change to the
 * keys or levels has to be repeated here.
 */
#include "dicom/records/AttributeMap.h"

#include <gtest/gtest.h>

namespace {

// Each value is made from its key (15 gives "v15"), so no two entries are alike.
AttributeMap mapWithKeys(const QVector<int>& keys)
{
    AttributeMap map;
    for (int key : keys)
        map.insert(key, QStringLiteral("v%1").arg(key));
    return map;
}

// Both ends are included; a first above the last gives an empty list.
QVector<int> range(int first, int last)
{
    QVector<int> keys;
    for (int key = first; key <= last; ++key)
        keys.append(key);
    return keys;
}

}  // namespace

TEST(AttributeMap, EveryKeyBelongsToTheLevelsOfItsTable)
{
    // Goes one key past each end of 0 to 70, so a level that reached too far would be noticed.
    const AttributeMap all = mapWithKeys(range(-1, 71));
    // The index is the level. The last two overlap: 36 to 40 and 43 to 49 belong to both, 41 only
    // to the last, and 42 to none.
    const QVector<int> expected[] = {
        range(0, 12),
        range(13, 24),
        range(25, 35),
        range(36, 40) + range(43, 56),
        range(36, 41) + range(43, 49) + range(57, 70),
    };
    for (int level = 0; level < 5; ++level)
        EXPECT_EQ(AttributeMap::keysOfLevel(all, level), expected[level]) << "level " << level;
    EXPECT_TRUE(AttributeMap::keysOfLevel(all, 5).isEmpty());
    EXPECT_TRUE(AttributeMap::keysOfLevel(all, -1).isEmpty());
}

TEST(AttributeMap, KeysOfLevelKeepOnlyThePresentKeys)
{
    const AttributeMap map = mapWithKeys({15, 1, 10});
    // The keys were inserted as 15, 1, 10 and come back in ascending order.
    EXPECT_EQ(AttributeMap::keysOfLevel(map, AttributeLevel::Study), (QVector<int>{1, 10}));
    EXPECT_EQ(AttributeMap::keysOfLevel(map, AttributeLevel::Series), QVector<int>{15});
    EXPECT_FALSE(AttributeMap::hasKeysOfLevel(map, AttributeLevel::Object));
    EXPECT_TRUE(AttributeMap::hasKeysOfLevel(map, AttributeLevel::Series));

    const AttributeMap weightAndSize = mapWithKeys({AttributeKey::PatientWeight, AttributeKey::PatientSize});
    EXPECT_EQ(AttributeMap::keysOfLevel(weightAndSize, AttributeLevel::UnifiedWorklist), QVector<int>{41});
    EXPECT_FALSE(AttributeMap::hasKeysOfLevel(weightAndSize, AttributeLevel::ModalityWorklist));
}

TEST(AttributeMap, MergeReplacesAndKeeps)
{
    AttributeMap target{{1, QStringLiteral("x")}, {7, QStringLiteral("y")}};
    const AttributeMap source{{4, QStringLiteral("b")}, {1, QStringLiteral("a")}};
    AttributeMap::merge(target, source);
    // Key 1 is in both maps and takes the source's value, 4 is added, and 7, which the source
    // lacks, stays.
    const AttributeMap expected{{1, QStringLiteral("a")}, {4, QStringLiteral("b")}, {7, QStringLiteral("y")}};
    EXPECT_EQ(target, expected);
}

TEST(AttributeMap, ValueKinds)
{
    const QVector<int> dates{3, 5, 17, 20, 29, 40, 52, 65, 67, 69};
    const QVector<int> times{6, 18, 21, 30, 53, 66, 68, 70};
    const QVector<int> integers{13, 25, 32, 33, 34, 35};
    // Runs two keys past each end of the table; keys in none of the lists, those outside included,
    // count as text.
    for (int key = -2; key <= 72; ++key) {
        int expected = AttributeValueKind::Text;
        if (dates.contains(key))
            expected = AttributeValueKind::Date;
        else if (times.contains(key))
            expected = AttributeValueKind::Time;
        else if (integers.contains(key))
            expected = AttributeValueKind::Integer;
        EXPECT_EQ(attributeValueKind(key), expected) << "key " << key;
    }
}
