#include "dimse/handlers/StoreHandler.h"

#include "core/logging/LogStream.h"
#include "dicom/FileUtils.h"
#include "dimse/DimseStatus.h"
#include "notify/EventSource.h"
#include "notify/SaveFileFailedError.h"
#include "pipeline/StoreDicomFileContextData.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QUuid>

#include <exception>
#include <memory>

namespace {

// "<temporary folder>/{uuid}", or empty when the folder cannot be made.
QString newTemporaryFilePath(int connectionNumber)
{
    const QString folder = ServicesSettings::instance()->temporaryFolder();
    if (!QDir().mkpath(folder)) {
        LogStream(LogLevel::Warn, connectionNumber, LogModuleTag::StoreService)
            << " C-Store: Can not create temporary directory " << folder;
        return QString();
    }
    return QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString());
}

void storeWhenComplete(T_DIMSE_C_StoreRQ* request, const char* fileName, T_DIMSE_C_StoreRSP* response)
{
    logTrace(LogModuleTag::StoreService) << " C-Store: store operation finished";
    if (!fileName || !*fileName) {
        response->DimseStatus = DimseStatus::RefusedOutOfResources;
        logWarn(LogModuleTag::StoreService) << " C-Store: image file name is empty. The file is not saved";
        return;
    }
    if (StoreHandler::storeReceivedFile(QString::fromLocal8Bit(fileName)))
        return;
    response->DimseStatus = DimseStatus::RefusedOutOfResources;
    logWarn(LogModuleTag::StoreService) << " C-Store: saving file with uid " << request->AffectedSOPInstanceUID
                                        << " is failed";
}

// Whether the received file reached the pipeline, which then owns it.
struct ReceiveState {
    bool handedOver = false;
};

// Called by DCMTK as the data set arrives; the pipeline runs once the whole data set is in the file.
void storeProviderCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                           char* fileName, DcmDataset**, T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail)
{
    // No status detail is ever sent.
    if (statusDetail) {
        std::unique_ptr<DcmDataset> detail(*statusDetail);
        *statusDetail = nullptr;
    }
    if (progress->state != DIMSE_StoreEnd)
        return;
    static_cast<ReceiveState*>(callbackData)->handedOver = true;
    try {
        storeWhenComplete(request, fileName, response);
    } catch (const std::exception& error) {
        response->DimseStatus = DimseStatus::RefusedOutOfResources;
        logError(LogModuleTag::StoreService) << " C-Store: " << error.what();
    } catch (...) {
        response->DimseStatus = DimseStatus::RefusedOutOfResources;
        logError(LogModuleTag::StoreService) << " C-Store: unknown exception";
    }
}

}  // namespace

OFCondition StoreHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                     T_ASC_PresentationContextID presentationContextId) const
{
    const QString filePath = newTemporaryFilePath(context.connectionNumber);
    const QByteArray encodedPath = filePath.toLocal8Bit();
    ReceiveState state;
    const OFCondition condition
        = DIMSE_storeProvider(context.association, presentationContextId, &message->msg.CStoreRQ, encodedPath.constData(),
                              OFTrue, nullptr, storeProviderCallback, &state, DIMSE_BLOCKING, 0);
    if (condition.bad()) {
        LogStream(LogLevel::Warn, context.connectionNumber, LogModuleTag::StoreService)
            << " C-Store provider failed. Text: " << condition.text();
        emit EventSource::instance()->sendEvent(
            SaveFileFailedError(filePath, QStringLiteral("C-Store provider failed")));
        // A transfer broken off half-way leaves nothing behind in the temporary folder.
        if (!state.handedOver && !filePath.isEmpty())
            removeFileLogged(filePath);
    }
    return condition;
}

bool StoreHandler::storeReceivedFile(const QString& filePath)
{
    QElapsedTimer timer;
    timer.start();
    StoreDicomFileContextData data;
    data.filePath = filePath;
    QVariant context = StoreDicomFileContextData::toVariant(data);
    const bool stored = StoreDicomFileOperationManager::instance()->process(context);
    logTrace(LogModuleTag::StoreService) << " C-Store: processing file time: " << timer.elapsed() << " msec";
    return stored;
}
