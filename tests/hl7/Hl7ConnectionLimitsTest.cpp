#include "Hl7HostFixture.h"

#include <QElapsedTimer>

#include <vector>

namespace {

using Hl7ConnectionLimitsTest = Hl7HostFixture;

}  // namespace

// Connections a host opens and leaves silent end after the idle time; beyond its cap, a host's
// connections are closed as they come; the host is served again once its connections ended.
TEST_P(Hl7ConnectionLimitsTest, IdleConnectionsEndAndOneHostHoldsNoMoreThanItsCap)
{
    workerOptions.idleTimeoutMs = 3000;
    workerOptions.maxConnections = 2;
    ASSERT_TRUE(startWorker(serverHost(hl7Port)));
    QElapsedTimer timer;
    timer.start();
    std::vector<std::unique_ptr<Hl7TestPeer>> idle;
    for (int peer = 0; peer < 2; ++peer) {
        idle.push_back(std::make_unique<Hl7TestPeer>());
        ASSERT_TRUE(idle.back()->connectTo(hl7Port));
    }
    // Served at once: the first peer's order is answered on its connection.
    idle.front()->send(newOmgOrder("first"));
    ASSERT_TRUE(idle.front()->next().has_value());

    Hl7TestPeer beyondCap;
    ASSERT_TRUE(beyondCap.connectTo(hl7Port));
    EXPECT_TRUE(beyondCap.waitClosed(2000)) << "a third connection of the host is closed as it comes";

    for (const auto& peer : idle)
        EXPECT_TRUE(peer->waitClosed(10000));
    EXPECT_GE(timer.elapsed(), 2500) << "the idle time counts from the last byte";

    Hl7TestPeer later;
    ASSERT_TRUE(later.connectTo(hl7Port));
    later.send(newOmgOrder("later"));
    const std::optional<QByteArray> answer = later.next();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(fieldOf(*answer, "MSA", 2), "later");
}

INSTANTIATE_FOR_BOTH_DIALECTS(Hl7ConnectionLimitsTest);
