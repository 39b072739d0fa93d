#pragma once

#include "Hl7TestPeer.h"

#include "dimse/AETitlesCache.h"
#include "dimse/MWLService.h"
#include "notify/EventSource.h"
#include "hl7/net/Hl7WorkerOptions.h"

#include "dcmtk/dcmdata/dcdeftag.h"
#include "settings/Hl7HostSettings.h"
#include "support/SqlDialect.h"
#include "support/TestDatabase.h"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

class Hl7HostWorker;

// One HL7 server host (2.5.1, clients HIS and RIS, every order type in and out) served by a worker
// on a thread of its own, over a test database of either server with the worklist service
// running for findscu.
class Hl7HostFixture : public testing::TestWithParam<SqlDialect> {
protected:
    void SetUp() override;
    void TearDown() override;

    static Hl7HostSettings serverHost(quint16 port);
    // Starts a worker for the host; false when a server host does not listen in time.
    bool startWorker(const Hl7HostSettings& host);
    void stopWorker();

public:
    // A worker for the host, started on the thread.
    static Hl7HostWorker* startWorkerOn(QThread& thread, const Hl7HostSettings& host, const Hl7WorkerOptions& options);
    // Deletes the worker on its thread, if any.
    static void deleteWorker(Hl7HostWorker* worker);
    // A new OMG^O19 order from HIS that asks for the application acknowledgement.
    static QByteArray newOmgOrder(const QByteArray& controlId = "ctl-1");
    // The request that cancels (CA) or discontinues (DC) the answered order, from `sender`.
    static QByteArray orderChange(const QByteArray& answer, const QByteArray& control,
                                  const QByteArray& sender = "HIS");
    // The acknowledgement a receiver sends for a message: a bare ACK as 2.3.1 systems write it, or
    // ACK^<trigger>^ACK asking for a commit acknowledgement in turn.
    static QByteArray acknowledgementOf(const QByteArray& message, bool bare, const QByteArray& code = "AA");

protected:
    // The values of the tag (inside the step sequence) that findscu -W gets for the keys.
    QStringList findWorklist(const QStringList& keys, const DcmTagKey& tag = DCM_ScheduledProcedureStepID) const;

    QTemporaryDir dir;
    std::unique_ptr<TestDatabase> db;
    AETitlesCache peers;
    EventSource worklistEvents;
    std::unique_ptr<MWLService> worklist;
    quint16 worklistPort = 0;
    quint16 hl7Port = 0;
    // Short intervals and a small receive limit; a test may change them before it starts a worker.
    Hl7WorkerOptions workerOptions;
    QThread workerThread;
    Hl7HostWorker* worker = nullptr;
};
