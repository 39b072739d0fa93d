/*
 * Looks up the received object's UID among those a retrieval waits for. On a match it records the
 * file's path there and ends the pipeline; other objects go on to the next step.
 */
#include "pipeline/CheckIsTheFileFromRegionalArchiveCommand.h"

#include "core/logging/LogStream.h"
#include "pipeline/RegionalArchiveRetrievedObjects.h"
#include "pipeline/StoreDicomFileContextData.h"

#include <QFileInfo>

CommandResult CheckIsTheFileFromRegionalArchiveCommand::execute(QVariant& context)
{
    if (!StoreDicomFileContextData::isIn(context))
        return CommandResult::fail();
    const StoreDicomFileContextData data = StoreDicomFileContextData::fromVariant(context);
    // An item without a parsed object or whose received file is gone can't be handed over, but
    // that is no failure of this step.
    if (!data.object || !QFileInfo::exists(data.received.path))
        return CommandResult::proceed();
    const QString& uid = data.object->sopInstanceUid;
    if (!m_retrieved.contains(uid))
        return CommandResult::proceed();
    logDebug(LogModuleTag::StoreService) << " CheckIsTheFileFromRegionalPacsCommand: the object " << uid
                                         << " is retrieved by C-Move command";
    m_retrieved.setPath(uid, data.received.path);
    return CommandResult::finish();
}
