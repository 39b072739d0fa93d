/*
 * Checks how a session table ends, replaces and refuses sessions, on a clock the tests move by
 * hand. The fixture holds the current time and the table asks for it through a callback, so no
 * test has to wait. Each test adds sessions for addresses and then asks for them by address and
 * sid.
 */
#include "api/SessionTable.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

const QString here = QStringLiteral("10.0.0.1");
const QString there = QStringLiteral("10.0.0.2");
constexpr int lifetime = 60;

// A table on a clock that moves only when the test says so.
class SessionTableTest : public testing::Test {
protected:
    void advance(int seconds) { m_now = m_now.addSecs(seconds); }

    // Declared before m_table, whose callback reads it through this: members are built in order,
    // so the time is set before the table can ask for it.
    QDateTime m_now = QDateTime(QDate(2026, 1, 1), QTime(12, 0), Qt::UTC);
    SessionTable m_table{[this] { return m_now; }};
};

}  // namespace

TEST_F(SessionTableTest, ASessionLivesForItsLifetimeAfterItsLastUse)
{
    m_table.addSession(here, "a", lifetime);
    // One second short of the end at 60 passes and moves the end to 59 + 60 = 119; the next check
    // at 118 moves it to 178, where the third one fails.
    advance(lifetime - 1);
    EXPECT_TRUE(m_table.checkSession(here, "a", lifetime));
    // The check above moved the end; at exactly the end the session has expired.
    advance(lifetime - 1);
    EXPECT_TRUE(m_table.checkSession(here, "a", lifetime));
    advance(lifetime);
    EXPECT_FALSE(m_table.checkSession(here, "a", lifetime));
    // An expired session is not extended by being asked again.
    EXPECT_FALSE(m_table.checkSession(here, "a", lifetime));
}

TEST_F(SessionTableTest, OneSessionPerAddressAndRefusalsAreLoggedByReason)
{
    LogCapture log;
    m_table.addSession(here, "first", lifetime);
    // Takes the place of "first", so this address is left with one valid sid.
    m_table.addSession(here, "second", lifetime);
    m_table.addSession(there, "theirs", lifetime);
    struct Case {
        QString address;
        QString sid;
        bool passes;
        QString logged;
    };
    const Case cases[] = {
        {here, "first", false, "checkSession: wrong sid for ip 10.0.0.1"},
        {here, "second", true, ""},
        {here, "theirs", false, "checkSession: wrong sid for ip 10.0.0.1"},
        {"10.0.0.3", "second", false, "checkSession: there no session for ip 10.0.0.3"},
        {here, "SECOND", false, "checkSession: wrong sid for ip 10.0.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_table.checkSession(c.address, c.sid, lifetime), c.passes) << c.sid.toStdString();
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(log.contains("[DEBUG] HTTP Module: " + c.logged)) << c.logged.toStdString();
        }
    }
}

TEST_F(SessionTableTest, EndingOtherSessionsKeepsOnlyTheGivenAddress)
{
    m_table.addSession(here, "mine", lifetime);
    m_table.addSession(there, "theirs", lifetime);
    m_table.endSessionsExcept(here);
    EXPECT_TRUE(m_table.checkSession(here, "mine", lifetime));
    EXPECT_FALSE(m_table.checkSession(there, "theirs", lifetime));
}
