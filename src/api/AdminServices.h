#pragma once

#include "exchange/ArchiveContext.h"
#include "exchange/ContextManager.h"
#include "exchange/ReceiverContext.h"
#include "exchange/UploadContext.h"

class AETitlesCache;
class LoginThrottle;
class PasswordCheckPool;
class ServerState;
class SessionTable;
class StoreDicomFileOperationManager;
class SubscriptionManager;

// What the administration service and its handlers keep between requests or share with the rest
// of the server, handed to the service; each must outlive it.
struct AdminServices {
    AETitlesCache& peers;
    SessionTable& sessions;
    LoginThrottle& loginThrottle;
    // Where logins check their passwords, off the connection threads.
    PasswordCheckPool& passwordChecks;
    // The transfer sessions of the sender, receiver and archiver endpoints.
    ContextManager<UploadContext>& uploads;
    ContextManager<ReceiverContext>& receptions;
    ContextManager<ArchiveContext>& archives;
    // What the receiver's commits import through.
    StoreDicomFileOperationManager& storePipeline;
    // Who is notified of which event type.
    SubscriptionManager& subscriptions;
    // Told of the changes the handlers make; read for the restart flag and the scheduled task types.
    ServerState& state;
};
