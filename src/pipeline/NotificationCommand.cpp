/*
 * Passes each item through untouched on the way forward, and on undo sends a SaveFileFailedError
 * that names the path the object's file was meant to have.
 */
#include "pipeline/NotificationCommand.h"

#include "notify/EventSource.h"
#include "notify/SaveFileFailedError.h"
#include "pipeline/StoreDicomFileContextData.h"

namespace {

// Where the object's file would lie; empty while no storage was chosen for it.
QString intendedFilePath(const StoreDicomFileContextData& data)
{
    const DicomObject* object = data.object.data();
    if (!object || !object->storageDevice || object->storageDevice->storagePath().isEmpty())
        return QString();
    return object->filePath();
}

}  // namespace

CommandResult NotificationCommand::execute(QVariant&)
{
    return CommandResult::proceed();
}

void NotificationCommand::undo(QVariant& context)
{
    // An item refused before a storage was chosen still raises the event, with an empty file name.
    if (!StoreDicomFileContextData::isIn(context))
        return;
    const QString fileName = intendedFilePath(StoreDicomFileContextData::fromVariant(context));
    emit m_events.sendEvent(SaveFileFailedError(fileName, QString()));
}
