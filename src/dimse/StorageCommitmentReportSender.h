#pragma once

#include "dimse/ConnectionCancel.h"
#include "dimse/StorageCommitmentReport.h"

#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Delivers storage commitment reports. Every attempt runs on threads of this sender, never on the
// requesting association's, so that association goes on (and its release is answered) whatever
// the requester's receiver does. A receiver that may be down for a moment (a restart) gets its
// report tried again, with growing pauses, for "dicom/commitment_report_retry_period" seconds
// before it is given up; a thread is taken only while an attempt runs. Built once with the
// server's services; the store services use it.
class StorageCommitmentReportSender {
public:
    // Attempts under way at once; more wait for a free thread (first attempts before retries),
    // their period running.
    static constexpr int maxThreadCount = 16;
    static constexpr qint64 firstPauseMs = 1000;
    static constexpr qint64 longestPauseMs = 15000;

    StorageCommitmentReportSender();
    // Stops first.
    ~StorageCommitmentReportSender();
    StorageCommitmentReportSender(const StorageCommitmentReportSender&) = delete;
    StorageCommitmentReportSender& operator=(const StorageCommitmentReportSender&) = delete;

    // Starts the report's first attempt and returns at once.
    void deliver(StorageCommitmentReport report);
    // Ends the attempts under way at once (a TCP connect within
    // Dicom::OutgoingAssociation::connectTrySeconds) and drops every report not delivered yet, each
    // with a WARNING that names its transaction; returns once no attempt runs. A report delivered
    // later is dropped the same way.
    void stop();

private:
    struct Delivery;
    using DeliveryPointer = std::shared_ptr<Delivery>;
    using Clock = std::chrono::steady_clock;

    void start(const DeliveryPointer& delivery, int priority);
    void attemptInBackground(const DeliveryPointer& delivery);
    // One attempt, then what follows from it: done, given up, or a retry after a pause.
    void attempt(const DeliveryPointer& delivery);
    bool sendOnce(Delivery& delivery);
    void scheduleRetry(const DeliveryPointer& delivery);
    // The thread that starts each retry once its pause is over, until the sender stops.
    void startRetriesWhenDue();

    Dicom::ConnectionCancel m_cancel;
    QThreadPool m_pool;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stopping = false;
    // The reports waiting for their next attempt, by when it is due.
    std::multimap<Clock::time_point, DeliveryPointer> m_pausing;
    std::thread m_retryStarter;
};
