#include "dimse/StorageCommitmentReportSender.h"

#include "core/logging/LogStream.h"
#include "settings/ServicesSettings.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

struct StorageCommitmentReportSender::Delivery {
    StorageCommitmentReport report;
    int periodSeconds = 0;
    QDeadlineTimer period;
    qint64 pauseMs = firstPauseMs;
    int attempts = 0;
};

namespace {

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

}

StorageCommitmentReportSender::StorageCommitmentReportSender()
{
    m_pool.setMaxThreadCount(maxThreadCount);
}

StorageCommitmentReportSender::~StorageCommitmentReportSender()
{
    stop();
}

void StorageCommitmentReportSender::deliver(StorageCommitmentReport report)
{
    const int periodSeconds = ServicesSettings::instance()->commitmentReportRetryPeriod();
    auto delivery = std::make_shared<Delivery>();
    delivery->report = std::move(report);
    delivery->periodSeconds = periodSeconds;
    delivery->period = QDeadlineTimer(periodSeconds * 1000LL);
    if (attempt(*delivery))
        return;
    if (!delivery->period.hasExpired()) {
        m_pool.start([this, delivery] { retryInBackground(*delivery); });
        return;
    }
    logGivenUp(delivery->report, delivery->attempts, periodSeconds);
}

void StorageCommitmentReportSender::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_stopRequested.notify_all();
    m_pool.waitForDone();
}

bool StorageCommitmentReportSender::attempt(Delivery& delivery) const
{
    const StorageCommitmentReport& report = delivery.report;
    ++delivery.attempts;
    const std::optional<QString> failure = report.send();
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

void StorageCommitmentReportSender::retryInBackground(Delivery& delivery)
{
    try {
        retry(delivery);
    } catch (const std::exception& error) {
        reportLogLine(LogLevel::Error, delivery.report)
            << "N-Action: the report of transaction " << delivery.report.transactionUid << " failed: " << error.what();
    } catch (...) {
        reportLogLine(LogLevel::Error, delivery.report)
            << "N-Action: the report of transaction " << delivery.report.transactionUid << " failed";
    }
}

void StorageCommitmentReportSender::retry(Delivery& delivery)
{
    const StorageCommitmentReport& report = delivery.report;
    for (;;) {
        if (!pauseUnlessStopping(std::min(delivery.pauseMs, delivery.period.remainingTime()))) {
            reportLogLine(LogLevel::Warn, report)
                << "N-Action: the report of transaction " << report.transactionUid << " to AETitle "
                << report.requester.title << " is dropped after " << delivery.attempts << " attempts: the server stops";
            return;
        }
        delivery.pauseMs = std::min(delivery.pauseMs * 2, longestPauseMs);
        if (attempt(delivery))
            return;
        if (delivery.period.hasExpired())
            break;
    }
    logGivenUp(report, delivery.attempts, delivery.periodSeconds);
}

bool StorageCommitmentReportSender::pauseUnlessStopping(qint64 pauseMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return !m_stopRequested.wait_for(lock, std::chrono::milliseconds(pauseMs), [this] { return m_stopping; });
}
