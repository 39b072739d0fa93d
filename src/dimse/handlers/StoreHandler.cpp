#include "dimse/handlers/StoreHandler.h"

#include "core/KnownFolders.h"
#include "core/logging/LogStream.h"
#include "core/FileUtils.h"
#include "dimse/DimseStatus.h"
#include "dimse/handlers/StoreFileCharge.h"
#include "notify/EventSource.h"
#include "notify/SaveFileFailedError.h"
#include "pipeline/StoreDicomFileOperationManager.h"
#include "pipeline/StoreFile.h"
#include "settings/ServicesSettings.h"

#include "dcmtk/dcmdata/dcdeftag.h"

#include <QUuid>

#include <cstdint>
#include <exception>
#include <memory>

namespace {

// An Error Comment is a Long String.
constexpr int errorCommentLength = 64;

// "<temporary folder>/{uuid}", or empty when the folder cannot be made.
QString newTemporaryFilePath(KnownFolders& folders, const QString& folder, int connectionNumber)
{
    if (!folders.make(folder)) {
        LogStream(LogLevel::Warn, connectionNumber, LogModuleTag::StoreService)
            << " C-Store: Cannot create temporary directory " << folder;
        return QString();
    }
    return QStringLiteral("%1/%2").arg(folder, QUuid::createUuid().toString());
}

// What the callback needs to know about the association and the request, whether the received
// file reached the pipeline (which then owns it), and the status detail of a refusal, kept here
// because DCMTK sends it without taking it over.
struct ReceiveState {
    StoreDicomFileOperationManager* pipeline = nullptr;
    QString callingAeTitle;
    QString peerAddress;
    // The abstract syntax of the request's presentation context.
    QString contextSopClassUid;
    StoreFileCharge* charge = nullptr;
    bool handedOver = false;
    std::unique_ptr<DcmDataset> statusDetail;
};

void refuseStore(ReceiveState& state, T_DIMSE_C_StoreRSP* response, std::uint16_t status, const char* comment)
{
    response->DimseStatus = status;
    state.statusDetail = std::make_unique<DcmDataset>();
    state.statusDetail->putAndInsertString(DCM_ErrorComment, comment);
}

// The Error Comment of a stored file's refusal: a refused structure is named as the pipeline named
// it (which of its faults), cut to what the comment holds; any other reason by its own words.
QByteArray storeRefusalComment(const StoredFile& stored)
{
    if (stored.result.reason == FailureReason::StructureRefused && !stored.refusal.isEmpty())
        return stored.refusal.left(errorCommentLength).toLatin1();
    return DimseStatus::storeFailureComment(stored.result.reason);
}

// The context was negotiated for one SOP class; an object of another one on it is refused, so an
// archive that accepted an MR context never files a CT under it.
bool storeMatchesContext(const ReceiveState& state, const T_DIMSE_C_StoreRQ* request)
{
    return state.contextSopClassUid == QLatin1String(request->AffectedSOPClassUID);
}

void storeWhenComplete(ReceiveState& state, T_DIMSE_C_StoreRQ* request, const char* fileName,
                       T_DIMSE_C_StoreRSP* response)
{
    logTrace(LogModuleTag::StoreService) << " C-Store: store operation finished";
    if (!state.charge->kept()) {
        if (fileName && *fileName)
            removeFileLogged(QString::fromLocal8Bit(fileName));
        refuseStore(state, response, DimseStatus::RefusedOutOfResources,
                    DimseStatus::storeFailureComment(FailureReason::OutOfResources));
        logWarn(LogModuleTag::StoreService) << " C-Store: the object " << request->AffectedSOPInstanceUID
                                            << " is not kept: " << state.charge->fault() << ", answered 0xA700";
        return;
    }
    if (!fileName || !*fileName) {
        refuseStore(state, response, DimseStatus::RefusedOutOfResources,
                    DimseStatus::storeFailureComment(FailureReason::OutOfResources));
        logWarn(LogModuleTag::StoreService) << " C-Store: image file name is empty. The file is not saved";
        return;
    }
    if (!storeMatchesContext(state, request)) {
        removeFileLogged(QString::fromLocal8Bit(fileName));
        refuseStore(state, response, DimseStatus::SopClassNotSupported,
                    "SOP class differs from the presentation context's");
        logWarn(LogModuleTag::StoreService)
            << " C-Store: the object " << request->AffectedSOPInstanceUID << " of SOP class "
            << request->AffectedSOPClassUID << " came on a context for " << state.contextSopClassUid
            << ", answered 0x122";
        return;
    }
    ReceivedFile file;
    file.path = QString::fromLocal8Bit(fileName);
    file.callingAeTitle = state.callingAeTitle;
    file.senderAddress = state.peerAddress;
    file.announcedSopClassUid = QString::fromLatin1(request->AffectedSOPClassUID);
    file.announcedSopInstanceUid = QString::fromLatin1(request->AffectedSOPInstanceUID);
    const StoredFile stored = storeFileWithRecords(*state.pipeline, file);
    if (stored.result.succeeded)
        return;
    refuseStore(state, response, DimseStatus::ofStoreFailure(stored.result.reason),
                storeRefusalComment(stored).constData());
    // The pipeline's line for a refused structure is throttled, against a peer flooding with them.
    if (stored.result.reason == FailureReason::StructureRefused)
        return;
    logWarn(LogModuleTag::StoreService) << " C-Store: saving file with uid " << request->AffectedSOPInstanceUID
                                        << " is failed, answered 0x"
                                        << QString::number(response->DimseStatus, 16).toUpper();
}

QString storeContextAbstractSyntax(T_ASC_Association* association, T_ASC_PresentationContextID presentationContextId)
{
    T_ASC_PresentationContext context;
    if (ASC_findAcceptedPresentationContext(association->params, presentationContextId, &context).bad())
        return QString();
    return QString::fromLatin1(context.abstractSyntax);
}

// Called by DCMTK as the data set arrives; the pipeline runs once the whole data set is in the file.
void storeProviderCallback(void* callbackData, T_DIMSE_StoreProgress* progress, T_DIMSE_C_StoreRQ* request,
                           char* fileName, DcmDataset**, T_DIMSE_C_StoreRSP* response, DcmDataset** statusDetail)
{
    ReceiveState& state = *static_cast<ReceiveState*>(callbackData);
    if (progress->state == DIMSE_StoreProgressing && fileName)
        state.charge->charge(fileName, std::uint64_t(progress->progressBytes));
    if (progress->state != DIMSE_StoreEnd)
        return;
    state.charge->arrived();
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
    if (statusDetail)
        *statusDetail = state.statusDetail.get();
}

}  // namespace

OFCondition StoreHandler::operator()(const Dicom::AssociationContext& context, T_DIMSE_Message* message,
                                     T_ASC_PresentationContextID presentationContextId) const
{
    const QString folder = ServicesSettings::instance()->workFolder();
    const QString filePath = newTemporaryFilePath(m_pipeline->folders(), folder, context.connectionNumber);
    const QByteArray encodedPath = filePath.toLocal8Bit();
    ReceiveState state;
    state.pipeline = m_pipeline;
    state.callingAeTitle = context.peer.callingAeTitle;
    state.peerAddress = context.peer.address;
    state.contextSopClassUid = storeContextAbstractSyntax(context.association, presentationContextId);
    StoreFileCharge charge(context.association, folder);
    state.charge = &charge;
    const OFCondition condition = DIMSE_storeProvider(context.association, presentationContextId,
                                                      &message->msg.CStoreRQ, encodedPath.constData(), OFTrue, nullptr,
                                                      storeProviderCallback, &state, DIMSE_BLOCKING, 0);
    if (condition.bad()) {
        LogStream(LogLevel::Warn, context.connectionNumber, LogModuleTag::StoreService)
            << " C-Store provider failed. Text: " << condition.text();
        emit m_pipeline->events().sendEvent(SaveFileFailedError(filePath, QStringLiteral("C-Store provider failed")));
        // A transfer broken off half-way leaves nothing behind in the temporary folder.
        if (!state.handedOver && !filePath.isEmpty())
            removeFileLogged(filePath);
        // The folder may have been removed meanwhile: the next object makes it again.
        m_pipeline->folders().forget(folder);
    }
    return condition;
}
