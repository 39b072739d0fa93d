#pragma once

#include "support/TestDatabase.h"

#include "db/SqlConnection.h"

#include <QString>

#include <memory>

// Whether a statement of another connection of the test database waits for a lock. MariaDB lists
// no lock wait for a transaction that has only read so far, so there a statement whose text is
// like `mysqlStatement` (an SQL LIKE pattern) and that has run for a while counts as waiting.
bool statementWaitsForLock(const TestDatabase& db, const QString& mysqlStatement);

// A transaction begun on a pooled connection of its own, for a test to hold row locks with while
// another connection runs.
std::unique_ptr<SqlConnection> newTransaction();
