/*
 * Compares the received object's UID with the process-wide registry of relayed objects. A match
 * gets the path of the received file and finishes the item, so no later step runs for it.
 */
#include "pipeline/CheckIsTheFileFromRegionalPacsCommand.h"

#include "core/logging/LogStream.h"
#include "pipeline/RegionalPacsRetrievedObjects.h"
#include "pipeline/StoreDicomFileContextData.h"

#include <QFileInfo>

CommandResult CheckIsTheFileFromRegionalPacsCommand::execute(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return CommandResult::fail();
    const StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    // The file must exist before its path is handed on; an item that lacks it, or lacks the
    // object, simply proceeds.
    if (!data.object || !QFileInfo::exists(data.received.path))
        return CommandResult::proceed();
    const QString& uid = data.object->sopInstanceUid;
    RegionalPacsRetrievedObjects* relayed = RegionalPacsRetrievedObjects::instance();
    if (!relayed->contains(uid))
        return CommandResult::proceed();
    logDebug(LogModuleTag::StoreService) << " CheckIsTheFileFromRegionalPacsCommand: the object " << uid
                                         << " is retrieved by C-Move command";
    relayed->setPath(uid, data.received.path);
    return CommandResult::finish();
}
