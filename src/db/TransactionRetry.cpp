#include "db/TransactionRetry.h"

#include "core/logging/LogStream.h"

#include <QRandomGenerator>
#include <QThread>

namespace {

// The first wait; each further one doubles it. The jitter keeps two conflicting writers from
// meeting again at the same moment.
constexpr int transactionRetryBaseWaitMs = 10;

}  // namespace

bool TransactionRetry::runAgain(const DbError& error, int attempt, SqlTransaction& transaction)
{
    // A rollback that fails leaves nothing to run again on.
    if (!worthAnotherRun(error, attempt) || !transaction.rollback())
        return false;
    waitBeforeAnotherRun(error, attempt);
    return true;
}

bool TransactionRetry::worthAnotherRun(const DbError& error, int attempt)
{
    return attempt < attempts && error.isTransactionConflict();
}

void TransactionRetry::waitBeforeAnotherRun(const DbError& error, int attempt)
{
    logInfo(LogModuleTag::Storage) << "Database: Transaction conflict, running it again (attempt " << attempt + 1
                                   << " of " << attempts << "): " << error.text();
    const int wait = transactionRetryBaseWaitMs << (attempt - 1);
    QThread::msleep(static_cast<unsigned long>(wait + QRandomGenerator::global()->bounded(wait)));
}
