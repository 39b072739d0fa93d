#pragma once

#include "api/LoginThrottle.h"
#include "api/PasswordCheckPool.h"
#include "api/SessionTable.h"
#include "core/KnownFolders.h"
#include "dimse/AETitlesCache.h"
#include "exchange/ArchiveContext.h"
#include "exchange/ContextManager.h"
#include "exchange/ReceiverContext.h"
#include "exchange/UploadContext.h"
#include "dimse/StorageCommitmentReportSender.h"
#include "dimse/StorageCommitmentTransactions.h"
#include "notify/AmqpConnectionParams.h"
#include "notify/EventSource.h"
#include "notify/SubscriptionManager.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"

// The stateful services of one server process that several others use. The application object
// owns them and builds them once the settings have loaded (the store pipeline reads them); they are
// built in member order and destroyed in reverse, and the services and handlers that use them get
// references. While they exist, settings changes are published to their server state.
struct ServerServices {
    // Raised events are stored for their subscribers on the thread that builds the services; the
    // store pipeline is rebuilt on the thread that wrote a setting.
    ServerServices()
    {
        QObject::connect(&events, &EventSource::sendEvent, &subscriptions, &SubscriptionManager::onEvent);
        QObject::connect(&state, &ServerState::updateServerState, &storePipeline,
                         &OperationHandlerManager::reinitializePipeline, Qt::DirectConnection);
        attachServerState(state);
    }
    ~ServerServices() { detachServerState(state); }
    ServerServices(const ServerServices&) = delete;
    ServerServices& operator=(const ServerServices&) = delete;

    // What running parts learn about settings changes and the scheduled maintenance.
    ServerState state;
    AETitlesCache peers;
    StorageCommitmentTransactions commitments;
    // Sends the reports answering storage commitment requests in the background; the services
    // starter stops it once the store services have stopped.
    StorageCommitmentReportSender commitmentReports;
    // The administration sessions and login throttle outlive a restart of its service.
    SessionTable adminSessions;
    LoginThrottle loginThrottle;
    PasswordCheckPool passwordChecks;
    ContextManager<UploadContext> uploads;
    ContextManager<ReceiverContext> receptions;
    ContextManager<ArchiveContext> archives;
    EventSource events;
    SubscriptionManager subscriptions;
    // The broker of the worklist consumer as the settings name it when the services are built; a
    // change takes a restart of the process.
    const AmqpConnectionParams broker = AmqpConnectionParams::fromSettings();
    // The objects that retrievals asked the regional archive for, awaited by the retrieve handlers
    // and recorded by the store pipeline.
    RegionalArchiveRetrievedObjects retrievedObjects;
    // The folders that received and stored files are written into, made once.
    KnownFolders folders;
    // Run by the store services, the DICOMweb store and the receiver's commits.
    StoreDicomFileOperationManager storePipeline{events, folders, retrievedObjects};
};
