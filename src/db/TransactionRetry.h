#pragma once

#include "db/DbResult.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"

// Runs a unit of work in a transaction of its own and commits it. When the work or its commit
// fails on a serialization failure or a deadlock, the transaction is rolled back and the work run
// again after a short, jittered wait, up to `attempts` runs in all. No DAO retries by itself: the
// writer that owns the unit of work calls this.
//
//     DbStatus stored = TransactionRetry::run(connection, [&](SqlConnection& c) { return store(c, record); });
//
// The work is called again from the start on the same connection, so it sets whatever it changes
// in the caller's objects afresh on each run. On a connection whose transaction a caller already
// opened, the work runs once inside it: the owner of that transaction decides.
class TransactionRetry {
public:
    static constexpr int attempts = 4;

    // `work(SqlConnection&)` returns a DbResult; its not-found is committed like a value.
    template <typename Work>
    static auto run(SqlConnection& connection, Work&& work) -> decltype(work(connection))
    {
        using Value = typename ValueOf<decltype(work(connection))>::Type;
        for (int attempt = 1;; ++attempt) {
            SqlTransaction transaction(connection);
            if (!transaction.begun())
                return transaction.begun().template passOn<Value>();
            auto result = work(connection);
            if (transaction.joined())
                return result;
            if (result.isFailure()) {
                if (runAgain(result.error(), attempt, transaction))
                    continue;
                return result;
            }
            const DbStatus committed = transaction.commit();
            if (committed)
                return result;
            if (!runAgain(committed.error(), attempt, transaction))
                return committed.template passOn<Value>();
        }
    }

    // The same for one statement that is a transaction of its own: the server has undone it when
    // it fails on a conflict, so it is simply run again. Inside a transaction a caller opened it
    // runs once: the conflict ended that transaction, and its owner decides.
    //
    //     DbResult<bool> added = TransactionRetry::runStatement(connection, [&](SqlConnection& c) { return add(c); });
    template <typename Work>
    static auto runStatement(SqlConnection& connection, Work&& work) -> decltype(work(connection))
    {
        for (int attempt = 1;; ++attempt) {
            auto result = work(connection);
            if (!result.isFailure() || connection.inTransaction() || !worthAnotherRun(result.error(), attempt))
                return result;
            waitBeforeAnotherRun(result.error(), attempt);
        }
    }

private:
    template <typename R>
    struct ValueOf;
    template <typename T>
    struct ValueOf<DbResult<T>> {
        using Type = T;
    };

    // Whether the failure is worth another run; if so the transaction is rolled back and the wait
    // before that run has passed.
    static bool runAgain(const DbError& error, int attempt, SqlTransaction& transaction);
    static bool worthAnotherRun(const DbError& error, int attempt);
    static void waitBeforeAnotherRun(const DbError& error, int attempt);
};
