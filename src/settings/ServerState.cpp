/*
 * Turns the scheduled maintenance task types into a bit mask, guarded by a read-write lock, and
 * tells whether the mail settings are complete. The settings are consulted only while the mask is
 * computed, so switching a feature on or off shows in taskTypeFlags() after the next
 * currentExistedTaskTypes() call.
 */
#include "settings/ServerState.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/SmtpSettings.h"

namespace {

// ScheduleItem::TaskType codes.
enum TaskType { UploadTask = 0, CompressionTask = 1, RemoveTask = 2, UpdateDatabaseTask = 3 };

}  // namespace

int ServerState::taskTypeFlags() const
{
    QReadLocker lock(&m_taskTypesLock);
    return m_taskTypeFlags;
}

int ServerState::flagOf(int taskType)
{
    switch (taskType) {
    case UploadTask:
        return RegionalArchiveSettings::instance()->enabled() ? Upload : 0;
    case CompressionTask:
        return ArchivingAndStorageSettings::instance()->compressionLevel() != 0 ? Compression : 0;
    case RemoveTask:
        return ArchivingAndStorageSettings::instance()->autoremoveStoreDays() >= 1 ? Autoremove : 0;
    case UpdateDatabaseTask:
        return UpdateDatabase;
    default:
        return 0;
    }
}

void ServerState::currentExistedTaskTypes(const QSet<int>& types)
{
    QWriteLocker lock(&m_taskTypesLock);
    int flags = 0;
    // Types 0, 2 and 3 with the regional archive disabled and 30 days to keep give 0 | 4 | 8 = 12;
    // an unknown type adds nothing.
    for (int type : types)
        flags |= flagOf(type);
    m_taskTypeFlags = flags;
}

bool isSmtpConfigured()
{
    const SmtpSettings* smtp = SmtpSettings::instance();
    return !smtp->smtpHost().isEmpty() && smtp->smtpPort() >= 1 && !smtp->smtpUser().isEmpty()
        && !smtp->smtpPassword().isEmpty();
}
