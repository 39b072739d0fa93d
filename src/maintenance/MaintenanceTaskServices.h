#pragma once

class CompressionTaskOperationHandler;
class StorageCommitmentTransactions;
class UpdateDatabaseEntitiesTaskOperationHandler;
class UploadTaskOperationHandler;

// What the maintenance tasks use besides the database and the settings: the object pipelines they
// run and the storage commitment transactions an upload waits on. The owner starts the maintenance
// and keeps these alive while any task may run.
struct MaintenanceTaskServices {
    const UploadTaskOperationHandler& upload;
    const CompressionTaskOperationHandler& compression;
    const UpdateDatabaseEntitiesTaskOperationHandler& updateDatabase;
    StorageCommitmentTransactions& commitments;
};
