/*
 * Feeds hand-built reports to StorageCommitmentResult and checks the verdict it draws for the
 * instances it was created with. The helper builds a dataset in memory, take() receives it with an
 * event type, and the getters are read afterwards. No network is involved.
 */
#include "exchange/StorageCommitmentResult.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

// The items of one sequence of a report; an empty UID stands for an item without one. No value:
// the sequence is absent.
using Items = std::optional<std::vector<const char*>>;

DcmDataset report(const Items& referenced, const Items& failed)
{
    DcmDataset dataset;
    dataset.putAndInsertString(DCM_TransactionUID, "1.2.3");
    const std::pair<DcmTagKey, const Items*> sequences[]
        = {{DCM_ReferencedSOPSequence, &referenced}, {DCM_FailedSOPSequence, &failed}};
    for (const auto& [tag, items] : sequences) {
        if (!*items)
            continue;
        // Creates the sequence before its items, so an empty list still gives a present but empty
        // sequence, unlike an absent one.
        dataset.insertEmptyElement(tag);
        for (const char* uid : **items) {
            DcmItem* item = nullptr;
            // Item number -2 makes DCMTK append a new item; a fixed index would return the same
            // item again and overwrite its UID.
            dataset.findOrCreateSequenceItem(tag, item, -2);
            item->putAndInsertString(DCM_ReferencedSOPClassUID, "1.2.840.10008.5.1.4.1.1.2");
            if (*uid != '\0')
                item->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid);
        }
    }
    return dataset;
}

}  // namespace

TEST(StorageCommitmentResultTest, CommittedOnlyWhenAReadableReportNamesEveryInstanceAndFailsNone)
{
    const std::vector<const char*> both{"1.1", "1.2"};
    const struct {
        const char* name;
        Uint16 eventType;
        Items referenced;
        Items failed;
        bool committed;
        // Counts only instances that were asked for: with 1.1, 1.2 and 1.9 named the count stays
        // 2. A failure outweighs a reference, so 1.2 on both sides leaves 1. A report that can't
        // be read in full vouches for nothing and gives 0.
        int committedCount;
    } cases[] = {
        {"all named", 1, both, std::nullopt, true, 2},
        {"more named than asked for", 1, std::vector<const char*>{"1.1", "1.2", "1.9"}, std::nullopt, true, 2},
        {"one left unnamed", 1, std::vector<const char*>{"1.1"}, std::nullopt, false, 1},
        {"one failed", 2, std::vector<const char*>{"1.1"}, std::vector<const char*>{"1.2"}, false, 1},
        {"named on both sides", 2, both, std::vector<const char*>{"1.2"}, false, 1},
        {"all failed, no referenced sequence", 2, std::nullopt, both, false, 0},
        {"failures announced without their sequence", 2, both, std::nullopt, false, 0},
        {"no referenced sequence", 1, std::nullopt, std::nullopt, false, 0},
        {"an item without its UID", 1, std::vector<const char*>{"1.1", "", "1.2"}, std::nullopt, false, 0},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        StorageCommitmentResult result({QStringLiteral("1.1"), QStringLiteral("1.2")});
        EXPECT_FALSE(result.reported());
        DcmDataset dataset = report(testCase.referenced, testCase.failed);
        result.take(testCase.eventType, dataset, QStringLiteral("UPSTREAM"));
        EXPECT_TRUE(result.reported());
        EXPECT_EQ(result.allCommitted(), testCase.committed);
        EXPECT_EQ(result.committedCount(), testCase.committedCount);
        // Two instances are asked for in each case, and one that isn't committed counts as failed
        // even if the report doesn't mention it: "one left unnamed" gives 1 and 1.
        EXPECT_EQ(result.failedCount(), 2 - testCase.committedCount);
    }
}

TEST(StorageCommitmentResultTest, LaterReportReplacesTheVerdict)
{
    // The same result object takes both reports, so the earlier failure of 1.1 must not stick once
    // a later report commits it.
    StorageCommitmentResult result({QStringLiteral("1.1")});
    DcmDataset failed = report(std::nullopt, std::vector<const char*>{"1.1"});
    result.take(2, failed, QStringLiteral("UPSTREAM"));
    EXPECT_FALSE(result.allCommitted());
    DcmDataset committed = report(std::vector<const char*>{"1.1"}, std::nullopt);
    result.take(1, committed, QStringLiteral("UPSTREAM"));
    EXPECT_TRUE(result.allCommitted());
}
