/*
 * Saves the context's dataset as an encoded file in the work folder and passes the file's path on
 * in the context. execute trades the dataset in memory for that path; undo takes the path from the
 * context and deletes the file.
 */
#include "maintenance/WriteToTempFileCommand.h"

#include "core/logging/LogStream.h"
#include "dicom/codec/ObjectTranscoding.h"
#include "maintenance/MaintenanceTaskContextData.h"
#include "pipeline/StorageFiles.h"
#include "settings/ServicesSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <optional>

CommandResult WriteToTempFileCommand::execute(QVariant& context)
{
    MaintenanceTaskContextData data = MaintenanceTaskContextData::fromVariant(context);
    if (!data.object || !data.file)
        return CommandResult::fail();
    const QString folder = ServicesSettings::instance()->workFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        logWarn(LogModuleTag::ServerCore)
            << "WriteToTempFileCommand: error creating temporary folder. Compression failed";
        return CommandResult::fail();
    }
    // Encoding comes before the file is created, so a failed conversion leaves nothing on disk.
    const std::optional<QByteArray> bytes = ObjectTranscoding::encode(*data.file, data.transferSyntax);
    if (!bytes) {
        logWarn(LogModuleTag::ServerCore) << "WriteToTempFileCommand: error converting dicom object "
                                          << data.object->filePath() << ". Can't write Xfer " << data.transferSyntax;
        return CommandResult::fail();
    }
    // A name of our own: the object's UIDs come from outside and never name a path.
    QTemporaryFile temporary(QDir(folder).filePath(QStringLiteral("compression-XXXXXX.dcm")));
    // The file must outlive this local object. The price is that the failure branch below has to
    // remove it itself.
    temporary.setAutoRemove(false);
    // A short write counts as a failure, and the flush brings out errors of buffered bytes, such
    // as a full disk, while they can still be handled.
    if (!temporary.open() || temporary.write(*bytes) != bytes->size() || !temporary.flush()) {
        logWarn(LogModuleTag::ServerCore) << "WriteToTempFileCommand: error saving file " << temporary.fileName()
                                          << ". Error text: " << temporary.errorString();
        temporary.remove();
        return CommandResult::fail();
    }
    temporary.close();
    // The context gives up its hold on the dataset once the file is complete; later steps have the
    // path instead.
    data.file.reset();
    // Set only after a complete write, so a failed execute never puts the path of its removed file
    // into the context.
    data.tempFilePath = temporary.fileName();
    context = MaintenanceTaskContextData::toVariant(data);
    return CommandResult::proceed();
}

void WriteToTempFileCommand::undo(QVariant& context)
{
    const QString path = MaintenanceTaskContextData::fromVariant(context).tempFilePath;
    // Nothing is left to do when no path was set, the file is already gone, or the removal
    // succeeds. Only a file that is still there goes on to be recorded.
    if (path.isEmpty() || !QFile::exists(path) || QFile::remove(path))
        return;
    logDebug(LogModuleTag::ServerCore) << "WriteToTempFileCommand: removing temporary file " << path << " failed";
    StorageFiles::recordUnremoved(path);
}
