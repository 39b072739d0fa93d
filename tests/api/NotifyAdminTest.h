#pragma once

#include "AdminTestSession.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>

// The administration service with a logged-in session on a test database of either server, the
// "email" and "amqp" senders registered; the service's subscription map starts from the empty table.
class NotifyAdminTest : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override;

    // The stored text of a setting.
    QString setting(const QString& key) const;
    int subscriptionRows(const QString& subscriber) const;

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<AdminTestSession> session;
};
