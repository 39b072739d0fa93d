#include "dimse/StorageCommitmentReportSender.h"

#include "core/logging/LogStream.h"
#include "settings/ServicesSettings.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <exception>
#include <utility>

struct StorageCommitmentReportSender::Delivery {
    StorageCommitmentReport report;
    int periodSeconds = 0;
    QDeadlineTimer period;
    qint64 pauseMs = firstPauseMs;
    int attempts = 0;
};

namespace {

// A first attempt goes before the retries waiting for a thread: its requester may well be reachable.
constexpr int firstAttemptPriority = 1;
constexpr int retryPriority = 0;

LogStream reportLogLine(LogLevel level, const StorageCommitmentReport& report)
{
    return LogStream(level, report.connectionNumber, LogModuleTag::StoreService);
}

void logGivenUp(const StorageCommitmentReport& report, int attempts, int periodSeconds)
{
    reportLogLine(LogLevel::Error, report)
        << "N-Action: the report of transaction " << report.transactionUid << " to AETitle " << report.requester.title
        << " was not delivered after " << attempts << " attempts in " << periodSeconds << " s";
}

void logDropped(const StorageCommitmentReport& report, int attempts)
{
    reportLogLine(LogLevel::Warn, report)
        << "N-Action: the report of transaction " << report.transactionUid << " to AETitle " << report.requester.title
        << " is dropped after " << attempts << " attempts: the server stops";
}

}

StorageCommitmentReportSender::StorageCommitmentReportSender()
{
    m_pool.setMaxThreadCount(maxThreadCount);
    m_retryStarter = std::thread([this] { startRetriesWhenDue(); });
}

StorageCommitmentReportSender::~StorageCommitmentReportSender()
{
    stop();
}

void StorageCommitmentReportSender::deliver(StorageCommitmentReport report)
{
    auto delivery = std::make_shared<Delivery>();
    delivery->report = std::move(report);
    delivery->periodSeconds = ServicesSettings::instance()->commitmentReportRetryPeriod();
    delivery->period = QDeadlineTimer(delivery->periodSeconds * 1000LL);
    start(delivery, firstAttemptPriority);
}

void StorageCommitmentReportSender::stop()
{
    std::multimap<Clock::time_point, DeliveryPointer> pausing;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        pausing.swap(m_pausing);
    }
    m_changed.notify_all();
    m_cancel.cancel();
    if (m_retryStarter.joinable())
        m_retryStarter.join();
    for (const auto& due : pausing)
        logDropped(due.second->report, due.second->attempts);
    m_pool.waitForDone();
}

void StorageCommitmentReportSender::start(const DeliveryPointer& delivery, int priority)
{
    m_pool.start([this, delivery] { attemptInBackground(delivery); }, priority);
}

void StorageCommitmentReportSender::attemptInBackground(const DeliveryPointer& delivery)
{
    try {
        attempt(delivery);
    } catch (const std::exception& error) {
        reportLogLine(LogLevel::Error, delivery->report)
            << "N-Action: the report of transaction " << delivery->report.transactionUid << " failed: " << error.what();
    } catch (...) {
        reportLogLine(LogLevel::Error, delivery->report)
            << "N-Action: the report of transaction " << delivery->report.transactionUid << " failed";
    }
}

void StorageCommitmentReportSender::attempt(const DeliveryPointer& delivery)
{
    if (sendOnce(*delivery))
        return;
    if (delivery->period.hasExpired()) {
        logGivenUp(delivery->report, delivery->attempts, delivery->periodSeconds);
        return;
    }
    scheduleRetry(delivery);
}

bool StorageCommitmentReportSender::sendOnce(Delivery& delivery)
{
    const StorageCommitmentReport& report = delivery.report;
    ++delivery.attempts;
    const std::optional<QString> failure = report.send(m_cancel);
    if (!failure) {
        reportLogLine(LogLevel::Debug, report)
            << "N-Action: reported transaction " << report.transactionUid << " with event type " << report.eventType
            << " to " << report.requester.title;
        return true;
    }
    reportLogLine(LogLevel::Warn, report) << "N-Action: report to AETitle " << report.requester.title << ", attempt "
                                          << delivery.attempts << ": " << *failure;
    return false;
}

void StorageCommitmentReportSender::scheduleRetry(const DeliveryPointer& delivery)
{
    const qint64 pauseMs = std::min(delivery->pauseMs, delivery->period.remainingTime());
    delivery->pauseMs = std::min(delivery->pauseMs * 2, longestPauseMs);
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_stopping) {
            m_pausing.emplace(Clock::now() + std::chrono::milliseconds(pauseMs), delivery);
            m_changed.notify_all();
            return;
        }
    }
    logDropped(delivery->report, delivery->attempts);
}

void StorageCommitmentReportSender::startRetriesWhenDue()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_pausing.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const auto next = m_pausing.begin();
        const Clock::time_point dueAt = next->first;
        if (dueAt > Clock::now()) {
            m_changed.wait_until(lock, dueAt);
            continue;
        }
        const DeliveryPointer due = next->second;
        m_pausing.erase(next);
        lock.unlock();
        start(due, retryPriority);
        lock.lock();
    }
}
