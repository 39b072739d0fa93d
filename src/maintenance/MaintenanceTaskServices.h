#pragma once

class CompressionTaskOperationHandler;
class ServerState;
class StorageCommitmentTransactions;
class UpdateDatabaseEntitiesTaskOperationHandler;
class UploadTaskOperationHandler;

// What the maintenance tasks use besides the database and the settings: the object pipelines they
// run, the storage commitment transactions an upload waits on and the server state that tells which
// task types are scheduled. The owner starts the maintenance and keeps these alive while any task
// may run.
struct MaintenanceTaskServices {
    const UploadTaskOperationHandler& upload;
    const CompressionTaskOperationHandler& compression;
    const UpdateDatabaseEntitiesTaskOperationHandler& updateDatabase;
    StorageCommitmentTransactions& commitments;
    const ServerState& state;
};
