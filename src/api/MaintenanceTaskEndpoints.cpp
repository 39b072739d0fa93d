#include "api/MaintenanceTaskEndpoints.h"

#include "api/MediaType.h"
#include "http/RequestJson.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/ServerState.h"
#include "settings/SettingsWriteTransaction.h"

#include <utility>

namespace MaintenanceTaskEndpoints {

namespace {

constexpr int waitingStatus = 0;
constexpr int failedStatus = 2;

}  // namespace

std::optional<QJsonObject> body(const Http::Request& request, const QStringList& requiredKeys,
                                MissingKeyAnswer missingKey, Http::ResponseData& answer)
{
    if (!hasMediaType(request, jsonMediaType)) {
        answer = Http::ResponseData::unsupportedMediaType();
        return std::nullopt;
    }
    Http::ResponseData readerAnswer = Http::ResponseData::badRequest(QString());
    const QJsonObject object = Http::parseRequestJson(request, requiredKeys, &readerAnswer);
    if (!object.isEmpty())
        return object;
    answer = missingKey == MissingKeyAnswer::NameTheKey ? std::move(readerAnswer)
                                                        : Http::ResponseData::badRequest(QString());
    return std::nullopt;
}

bool writeSettings(const QHash<QString, QVariant>& values)
{
    SettingsWriteTransaction transaction;
    if (!transaction.write(*ArchivingAndStorageSettings::instance(), values) || !transaction.commit())
        return false;
    emit ServerState::instance()->updateServerState();
    return true;
}

QJsonObject summaryJson(const QMap<int, int>& countsByStatus)
{
    return {{QStringLiteral("failedErrorsCount"), countsByStatus.value(failedStatus)},
            {QStringLiteral("scheduledSeriesCount"), countsByStatus.value(waitingStatus)}};
}

}
