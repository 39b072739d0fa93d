/*
 * Checks the transaction registry on its own, without a network or database: waiters are
 * registered under a transaction UID and a peer, and deliver() either hands a report to the waiter
 * or says why not. Both title and address have to match, and delivery does not end a registration.
 */
#include "dimse/StorageCommitmentTransactions.h"
#include "dimse/StorageCommitmentWaiter.h"

#include <gtest/gtest.h>

namespace {

class CountingWaiter : public StorageCommitmentWaiter {
public:
    // The count is read without a lock right after deliver(), which relies on the waiter being
    // called before deliver() returns.
    void receiveNEventReport(const T_DIMSE_N_EventReportRQ&, DcmDataset&) override { ++reports; }
    int reports = 0;
};

using Delivery = StorageCommitmentTransactions::Delivery;

}

TEST(StorageCommitmentTransactionsTest, ReportReachesTheLatestWaiterOfItsTransactionFromItsPeerOnly)
{
    StorageCommitmentTransactions transactions;
    CountingWaiter first;
    CountingWaiter second;
    const StorageCommitmentTransactions::Peer peer{QStringLiteral("ARCHIVE"), QStringLiteral("10.0.0.5")};
    transactions.registerTransaction(QStringLiteral("1.2.3"), peer, &first);
    // Takes the place of the first waiter, which must then see no report at all.
    transactions.registerTransaction(QStringLiteral("1.2.3"), peer, &second);
    T_DIMSE_N_EventReportRQ request{};
    DcmDataset report;

    const struct {
        const char* transactionUid;
        StorageCommitmentTransactions::Peer sender;
        Delivery expected;
    } cases[] = {
        {"1.2.3", {QStringLiteral("OTHER"), QStringLiteral("10.0.0.5")}, Delivery::OtherPeer},
        {"1.2.3", {QStringLiteral("ARCHIVE"), QStringLiteral("10.0.0.6")}, Delivery::OtherPeer},
        {"1.2.4", peer, Delivery::UnknownTransaction},
        {"1.2.3", peer, Delivery::Delivered},
    };
    // The matching sender comes last, so the refusals before it are shown to leave the
    // registration usable.
    for (const auto& testCase : cases)
        EXPECT_EQ(transactions.deliver(QLatin1String(testCase.transactionUid), testCase.sender, request, report),
                  testCase.expected)
            << testCase.transactionUid << " from " << testCase.sender.aeTitle.toStdString();
    EXPECT_EQ(first.reports, 0);
    EXPECT_EQ(second.reports, 1);

    EXPECT_TRUE(transactions.unregisterTransaction(QStringLiteral("1.2.3")));
    // Two registrations under one UID made a single entry, so nothing is left to remove.
    EXPECT_FALSE(transactions.unregisterTransaction(QStringLiteral("1.2.3")));
    EXPECT_EQ(transactions.deliver(QStringLiteral("1.2.3"), peer, request, report), Delivery::UnknownTransaction);
    EXPECT_EQ(second.reports, 1);
}
