#pragma once

#include "dimse/StorageCommitmentReport.h"

#include <QThreadPool>

#include <condition_variable>
#include <mutex>

// Delivers storage commitment reports. A requester's receiver may be down for a moment (a
// restart): its report is then tried again, with growing pauses, for
// "dicom/commitment_report_retry_period" seconds before it is given up. The retries run on threads
// of this sender, not on the requesting association's, so that association goes on (and its release
// is answered) meanwhile. Built once with the server's services; the store services use it.
class StorageCommitmentReportSender {
public:
    // Retries under way at once; more wait for a free thread, their period running.
    static constexpr int maxThreadCount = 16;
    static constexpr qint64 firstPauseMs = 1000;
    static constexpr qint64 longestPauseMs = 15000;

    StorageCommitmentReportSender();
    // Stops first.
    ~StorageCommitmentReportSender();
    StorageCommitmentReportSender(const StorageCommitmentReportSender&) = delete;
    StorageCommitmentReportSender& operator=(const StorageCommitmentReportSender&) = delete;

    // Tries the report once on the calling thread and leaves any retries to the sender's threads.
    void deliver(StorageCommitmentReport report);
    // Drops the retries still pending, each with a WARNING that names its transaction, and waits for
    // an attempt under way to end (within its association time-outs). Reports delivered later are
    // tried once.
    void stop();

private:
    struct Delivery;

    bool attempt(Delivery& delivery) const;
    void retryInBackground(Delivery& delivery);
    void retry(Delivery& delivery);
    // Waits the pause, or less when the sender stops first; false when it does.
    bool pauseUnlessStopping(qint64 pauseMs);

    QThreadPool m_pool;
    std::mutex m_mutex;
    std::condition_variable m_stopRequested;
    bool m_stopping = false;
};
