/*
 * Runs a received file through the pipeline as one synchronous call, wrapping it in a context and
 * unpacking the outcome from that same context.
 */
#include "pipeline/StoreFile.h"

#include "core/logging/LogStream.h"
#include "pipeline/StoreDicomFileContextData.h"
#include "pipeline/StoreDicomFileOperationManager.h"

#include <QElapsedTimer>

StoredFile storeFileWithRecords(StoreDicomFileOperationManager& pipeline, const ReceivedFile& file)
{
    QElapsedTimer timer;
    timer.start();
    StoreDicomFileContextData data;
    data.received = file;
    QVariant context = StoreDicomFileContextData::toVariant(data);
    // The context is a named variable because the results are read back from it after the call, on
    // failure too: the refusal and UIDs come from there.
    const ItemResult result = pipeline.process(context);
    logTrace(LogModuleTag::StoreService) << " Store: processing file time: " << timer.elapsed() << " msec";
    const StoreDicomFileContextData done = StoreDicomFileContextData::fromVariant(context);
    return {result, done.object, done.refusal, done.fileSopClassUid, done.fileSopInstanceUid};
}

ItemResult storeFile(StoreDicomFileOperationManager& pipeline, const ReceivedFile& file)
{
    return storeFileWithRecords(pipeline, file).result;
}
