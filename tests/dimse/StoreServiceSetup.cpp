/*
 * Fills a test database and the shared settings instances with what a store service needs, then
 * runs such a service inside the test process. prepareServiceDatabase creates the database and
 * hands it to prepareStoreService, which loads the settings groups before changing single values
 * and then adds the storage and the peer. RunningStoreService joins its own registries, event
 * source and pipeline to a listener on the given port.
 */
#include "StoreServiceSetup.h"

#include "support/StoredPeers.h"
#include "dimse/AETitlesCache.h"
#include "dimse/StoreService.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "support/FreePort.h"
#include "support/TestDatabase.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Each ASSERT returns from this function at once, so a failing step leaves the later ones undone.
void prepareStoreService(const TestDatabase& db, const QString& ownTitle, const QString& temporaryFolder,
                         const QString& storageRoot, const QString& peerTitle, int peerRights)
{
    ServicesSettings* services = ServicesSettings::instance();
    ASSERT_TRUE(services->loadSettings());
    ASSERT_TRUE(ArchivingAndStorageSettings::instance()->loadSettings());
    ASSERT_TRUE(RegionalArchiveSettings::instance()->loadSettings());
    ASSERT_TRUE(services->setAeTitle(ownTitle));
    ASSERT_TRUE(services->setTemporaryFolder(temporaryFolder));
    ASSERT_TRUE(RegionalArchiveSettings::instance()->setAddress(QStringLiteral("10.255.0.1")));
    db.exec(QStringLiteral("INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES (?, 1, ?)"),
            {storageRoot, 1000000});
    const DbResult<int> id = storePeer(AETitle(-1, peerTitle, QStringLiteral("127.0.0.1"), 104, false, peerRights,
                                               static_cast<int>(AETitleType::Dicom), QString(), QString(), QString()));
    ASSERT_TRUE(id);
}

void prepareServiceDatabase(std::unique_ptr<TestDatabase>& db, SqlDialect dialect, const TestServices& servers,
                            const QTemporaryDir& dir, const QString& ownTitle, const QString& peerTitle, int peerRights)
{
    // Checked before db is replaced, so an unusable folder leaves the caller's pointer as it was.
    ASSERT_TRUE(dir.isValid());
    db = std::make_unique<TestDatabase>(dialect, 20, servers);
    ASSERT_NO_FATAL_FAILURE(prepareStoreService(*db, ownTitle, dir.filePath(QStringLiteral("tmp")),
                                                dir.filePath(QStringLiteral("store")), peerTitle, peerRights));
}

RunningStoreService::RunningStoreService(quint16 port, const AETitlesCache& peers, const RegionalArchive& regional,
                                         bool secure)
    : m_pipeline(m_events, m_folders, regional.retrieved != nullptr ? *regional.retrieved : m_retrieved),
      m_service(std::make_unique<StoreService>(peers, StoreService::Commitment{m_commitments, m_commitmentReports},
                                               m_pipeline, secure, regional))
{
    // The port is awaited only after a successful start; m_listening stays false when either step
    // fails.
    m_listening = m_service->startListener(port) && waitUntilPortTaken(port);
}

RunningStoreService::~RunningStoreService()
{
    // The service goes first because it was built on references to the pipeline and the commitment
    // members. The members' declaration order must keep to this too.
    m_service.reset();
}
