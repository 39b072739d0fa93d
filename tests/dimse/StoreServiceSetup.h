#pragma once

#include "core/KnownFolders.h"
#include "dimse/AETitlesCache.h"
#include "dimse/RegionalArchive.h"
#include "dimse/StorageCommitmentReportSender.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "notify/EventSource.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "support/SqlDialect.h"

#include <QString>

#include <memory>

class QTemporaryDir;
class StoreService;
class TestDatabase;
class TestServices;

// What a store service under test needs besides its listener: the settings groups it reads, its
// own AE title, a temporary folder, one enabled storage with room, an regional archive elsewhere and
// one known peer on this machine with the given rights (a peer cache reloaded afterwards sees it).
// Use inside ASSERT_NO_FATAL_FAILURE.
void prepareStoreService(const TestDatabase& db, const QString& ownTitle, const QString& temporaryFolder,
                         const QString& storageRoot, const QString& peerTitle, int peerRights);

// A fresh test database of the dialect on the servers, made ready by prepareStoreService with the
// folders "tmp" and "store" of `dir`. Use inside ASSERT_NO_FATAL_FAILURE.
void prepareServiceDatabase(std::unique_ptr<TestDatabase>& db, SqlDialect dialect, const TestServices& servers,
                            const QTemporaryDir& dir, const QString& ownTitle, const QString& peerTitle,
                            int peerRights);

// A plain store service listening on the port over the peers given (reaching the regional archive
// through the client given, if any), with storage commitment transactions and report sender, a store
// pipeline and the event source it raises its events on of its own. The pipeline records the objects retrieved from
// the regional archive where the client awaits them, or in a registry of its own without one.
class RunningStoreService {
public:
    // A secure one takes TLS with the key, certificate and trusted certificates of CertSettings.
    RunningStoreService(quint16 port, const AETitlesCache& peers, const RegionalArchive& regional = {},
                        bool secure = false);
    ~RunningStoreService();
    RunningStoreService(const RunningStoreService&) = delete;
    RunningStoreService& operator=(const RunningStoreService&) = delete;

    bool listening() const { return m_listening; }
    // The transactions whose waiters get the reports that arrive here.
    StorageCommitmentTransactions& commitments() { return m_commitments; }
    // The pipeline that the objects received here run through.
    StoreDicomFileOperationManager& pipeline() { return m_pipeline; }
    EventSource& events() { return m_events; }

private:
    StorageCommitmentTransactions m_commitments;
    StorageCommitmentReportSender m_commitmentReports;
    EventSource m_events;
    KnownFolders m_folders;
    RegionalArchiveRetrievedObjects m_retrieved;
    StoreDicomFileOperationManager m_pipeline;
    std::unique_ptr<StoreService> m_service;
    bool m_listening = false;
};
