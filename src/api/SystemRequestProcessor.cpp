#include "api/SystemRequestProcessor.h"

#include "api/MediaType.h"
#include "api/SettingsNotSaved.h"
#include "core/ApplicationInfo.h"
#include "db/SqlConnection.h"
#include "db/TablesDAO.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/EventsSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"

#include <QJsonObject>

#include <utility>
#include <vector>

using Http::ResponseData;
using Workers = ArchivingAndStorageSettings;

namespace {

struct WorkersMember {
    QString name;
    QString key;
    int defaultValue;
};

// In the order of the factory values.
const std::vector<WorkersMember>& workersMembers()
{
    static const std::vector<WorkersMember> members{
        {QStringLiteral("compressionTaskCount"), Workers::compressionTaskCountKey, Workers::defaultTaskCount},
        {QStringLiteral("autoremoveTaskCount"), Workers::autoremoveTaskCountKey, Workers::defaultTaskCount},
        {QStringLiteral("regionalPacsTaskCount"), Workers::regionalArchiveTaskCountKey, Workers::defaultTaskCount},
        {QStringLiteral("threadCount"), Workers::workerThreadCountKey, Workers::defaultWorkerThreadCount},
        {QStringLiteral("delay"), Workers::workerDelayKey, Workers::defaultWorkerDelayMs},
    };
    return members;
}

// The members a PUT must carry; "autoremoveTaskCount" is checked only as a value.
const QStringList requiredWorkersMembers{QStringLiteral("compressionTaskCount"),
                                         QStringLiteral("regionalPacsTaskCount"), QStringLiteral("threadCount"),
                                         QStringLiteral("delay")};

Workers& workers()
{
    return *Workers::instance();
}

ResponseData workersSettingsJson()
{
    QJsonObject answer{{QStringLiteral("canChange"), workers().isLoaded()},
                       {QStringLiteral("needRestart"), settingsChanged()}};
    for (const WorkersMember& member : workersMembers())
        answer.insert(member.name, workers().getInt(member.key, member.defaultValue));
    return ResponseData::jsonObject(answer);
}

// The factory values, group by group in the order they are written.
std::vector<std::pair<BaseSettings*, QHash<QString, QVariant>>> factoryValues()
{
    QHash<QString, QVariant> workerValues;
    for (const WorkersMember& member : workersMembers())
        workerValues.insert(member.key, member.defaultValue);
    return {
        {HttpServiceSettings::instance(),
         {{HttpServiceSettings::maxHttpPayloadSizeKey, HttpServiceSettings::defaultMaxHttpPayloadSizeMiB}}},
        {EventsSettings::instance(),
         {{EventsSettings::eventLifetimeKey, EventsSettings::defaultEventLifetimeHours},
          {EventsSettings::checkIntervalKey, EventsSettings::defaultCheckIntervalSeconds},
          {EventsSettings::attemptsProcessEventKey, EventsSettings::defaultAttemptsProcessEvent}}},
        {&workers(), workerValues},
    };
}

}  // namespace

ResponseData SystemRequestProcessor::getStatus(const ServerState& state, const Http::Request&, const Parameters&)
{
    SqlConnection connection;
    // A VERSION table without its row still answers: the gate calls that outdated.
    const bool connected = !TablesDAO::selectVersion(connection).isFailure();
    const bool outdated = connected && !TablesDAO::checkSchemaVersion(connection);
    return ResponseData::jsonObject({{QStringLiteral("isConnectedToDatabase"), connected},
                                     {QStringLiteral("needRestart"), state.needRestart()},
                                     {QStringLiteral("needUpdateDatabase"), outdated}});
}

ResponseData SystemRequestProcessor::getWorkersSettings(const Http::Request&, const Parameters&)
{
    return workersSettingsJson();
}

ResponseData SystemRequestProcessor::updateWorkersSettings(ServerState& state, const Http::Request& request,
                                                           const Parameters&)
{
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, requiredWorkersMembers, &refusal);
    if (refusal.status != Http::Status::ok)
        return refusal;
    if (!workers().isLoaded())
        return ResponseData::badRequest(QString());
    QHash<QString, QVariant> values;
    for (const WorkersMember& member : workersMembers()) {
        const QJsonValue value = body.value(member.name);
        if (value.isUndefined())
            return ResponseData::badRequest(QStringLiteral("request json has no %1").arg(member.name));
        // A fraction or a number beyond 32 bits counts as 0.
        if (!value.isDouble() || value.toInt() < 1)
            return invalidJsonMember(member.name);
        values.insert(member.key, value.toInt());
    }
    SettingsWriteTransaction transaction;
    if (!transaction.begun() || !workers().updateListOfSettings(values, true) || !transaction.commit())
        return SettingsNotSaved::answer();
    emit state.updateServerState();
    return workersSettingsJson();
}

ResponseData SystemRequestProcessor::resetSettings(const Http::Request&, const Parameters&)
{
    SettingsWriteTransaction transaction;
    if (!transaction.begun())
        return SettingsNotSaved::answer();
    for (const auto& [group, values] : factoryValues()) {
        if (!group->updateListOfSettings(values, true))
            return SettingsNotSaved::answer();
    }
    if (!transaction.commit())
        return SettingsNotSaved::answer();
    return ResponseData::jsonObject({{QStringLiteral("needRestart"), true}});
}

ResponseData SystemRequestProcessor::about(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject({{QStringLiteral("version"), ApplicationInfo::versionText()}});
}
