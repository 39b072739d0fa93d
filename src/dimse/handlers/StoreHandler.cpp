#include "dimse/handlers/StoreHandler.h"

#include "core/KnownFolders.h"
#include "core/logging/LogStream.h"
#include "dicom/FileUtils.h"
#include "dimse/DimseStatus.h"
#include "notify/EventSource.h"
#include "notify/SaveFileFailedError.h"
#include "pipeline/StoreFile.h"
#include "settings/ServicesSettings.h"

#include <QUuid>

#include <exception>
#include <memory>

namespace {

// "<temporary folder>/{uuid}", or empty when the folder cannot be made.
QString newTemporaryFilePath(const QString& folder, int connectionNumber)
{
    if (!KnownFolders::instance().make(folder)) {
        LogStream(LogLevel::Warn, connectionNumber, LogModuleTag::StoreService)
            << " C-Store: Can not create temporary directory " << folder;
        return QString();
    }
    return QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString());
}

// What the callback needs to know about the association, and whether the received file reached
// the pipeline, which then owns it.
struct ReceiveState {
    QString callingAeTitle;
    bool handedOver = false;
};

void storeWhenComplete(const ReceiveState& state, T_DIMSE_C_StoreRQ* request, const char* fileName,
                       T_DIMSE_C_StoreRSP* response)
{
    logTrace(LogModuleTag::StoreService) << " C-Store: store operation finished";
    if (!fileName || !*fileName) {
        response->DimseStatus = DimseStatus::RefusedOutOfResources;
        logWarn(LogModuleTag::StoreService) << " C-Store: image file name is empty. The file is not saved";
        return;
    }
    const ReceivedFile file{QString::fromLocal8Bit(fileName), state.callingAeTitle,
                            QString::fromLatin1(request->AffectedSOPClassUID),
                            QString::fromLatin1(request->AffectedSOPInstanceUID)};
    const ItemResult result = storeFile(file);
    if (result.succeeded)
        return;
    response->DimseStatus = DimseStatus::ofStoreFailure(result.reason);
    logWarn(LogModuleTag::StoreService) << " C-Store: saving file with uid " << request->AffectedSOPInstanceUID
                                        << " is failed, answered 0x"
                                        << QString::number(response->DimseStatus, 16).toUpper();
}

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
    ReceiveState& state = *static_cast<ReceiveState*>(callbackData);
    state.handedOver = true;
    try {
        storeWhenComplete(state, request, fileName, response);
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
    const QString folder = ServicesSettings::instance()->temporaryFolder();
    const QString filePath = newTemporaryFilePath(folder, context.connectionNumber);
    const QByteArray encodedPath = filePath.toLocal8Bit();
    ReceiveState state{context.peer.callingAeTitle};
    const OFCondition condition
        = DIMSE_storeProvider(context.association, presentationContextId, &message->msg.CStoreRQ,
                              encodedPath.constData(), OFTrue, nullptr, storeProviderCallback, &state, DIMSE_BLOCKING, 0);
    if (condition.bad()) {
        LogStream(LogLevel::Warn, context.connectionNumber, LogModuleTag::StoreService)
            << " C-Store provider failed. Text: " << condition.text();
        emit EventSource::instance()->sendEvent(
            SaveFileFailedError(filePath, QStringLiteral("C-Store provider failed")));
        // A transfer broken off half-way leaves nothing behind in the temporary folder.
        if (!state.handedOver && !filePath.isEmpty())
            removeFileLogged(filePath);
        // The folder may have been removed meanwhile: the next object makes it again.
        KnownFolders::instance().forget(folder);
    }
    return condition;
}
