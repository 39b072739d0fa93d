#pragma once

#include "pipeline/OperationHandlerManager.h"

// The one store pipeline of the process, run by every C-STORE association and by the
// server-to-server receiver. It is rebuilt whenever a setting is written, which is when the
// regional archive's switches can change.
class StoreDicomFileOperationManager : public OperationHandlerManager {
    Q_OBJECT
public:
    // Creates the manager when there is none and connects it to the server state's changes.
    static StoreDicomFileOperationManager* createInstance();
    // The manager, created on first use.
    static StoreDicomFileOperationManager* instance();
    static void destroyInstance();

protected:
    std::unique_ptr<OperationHandler> createHandler() override;

private:
    StoreDicomFileOperationManager();
};
