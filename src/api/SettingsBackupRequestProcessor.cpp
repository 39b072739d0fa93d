#include "api/SettingsBackupRequestProcessor.h"

#include "api/SettingsNotSaved.h"
#include "core/logging/LogModuleTag.h"
#include "core/logging/LogStream.h"
#include "http/ContentNegotiation.h"
#include "http/DocumentBody.h"
#include "http/HttpStatus.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/LegacyIniImport.h"
#include "settings/SettingsBackup.h"
#include "settings/SettingsBackupValidation.h"
#include "settings/SettingsRegistry.h"

#include <QJsonObject>

using Http::ResponseData;

namespace {

const QString settingsBackupJsonType = QStringLiteral("application/json");
const QString plainTextType = QStringLiteral("text/plain");

// The content type as the headers keep it (the last element of a list), tested loosely so that
// parameters and capitals still count.
bool settingsBackupContentTypeNames(const Http::Request& request, const QString& mediaType)
{
    return Http::Headers::value(request.headers, Http::Headers::contentType).contains(mediaType, Qt::CaseInsensitive);
}

// An Accept header that admits no JSON keeps the status this resource has always given it.
ResponseData settingsBackupJsonNotAccepted()
{
    ResponseData refusal = ResponseData::text(
        QStringLiteral("The Accept header admits no type of this resource: it answers %1").arg(settingsBackupJsonType));
    refusal.status = Http::Status::unsupportedMediaType;
    return refusal;
}

ResponseData settingsBackupRestoreBackup(const Http::Request& request)
{
    ResponseData refusal;
    const QJsonObject backup = Http::parseRequestJson(request, {}, &refusal, QStringLiteral("Invalid JSON format"));
    if (refusal.status != Http::Status::ok)
        return refusal;
    if (!loadAllSettingsNow())
        return ResponseData::internalServerError();
    const QString reason = settingsBackupError(backup);
    if (!reason.isEmpty()) {
        logWarn(LogModuleTag::Http) << "Backup data is not valid: " << reason;
        return ResponseData::badRequest(reason);
    }
    if (!restoreSettingsBackup(backup)) {
        logError(LogModuleTag::Http) << "Abort transaction in apply json settings";
        return SettingsNotSaved::answer();
    }
    logInfo(LogModuleTag::Http) << "Success apply json settings";
    return ResponseData::ok();
}

ResponseData importIni(const QByteArray& body)
{
    const LegacyIniImport::Result result = [&body] {
        const Http::DocumentBody::Turn turn;
        return LegacyIniImport::run(body);
    }();
    switch (result.outcome) {
    case LegacyIniImport::Outcome::Applied:
        return ResponseData::ok();
    case LegacyIniImport::Outcome::Refused:
        return ResponseData::badRequest(
            QStringLiteral("Invalid value for setting '%1': %2").arg(result.key, result.reason));
    case LegacyIniImport::Outcome::Failed:
        break;
    }
    return SettingsNotSaved::answer();
}

}  // namespace

ResponseData SettingsBackupRequestProcessor::exportSettings(const Http::Request& request, const Parameters&)
{
    if (negotiateContentType(Http::Headers::values(request.headers, Http::Headers::accept), {settingsBackupJsonType})
            .isEmpty())
        return settingsBackupJsonNotAccepted();
    return ResponseData::jsonObject(exportSettingsBackup());
}

ResponseData SettingsBackupRequestProcessor::importSettings(const Http::Request& request, const Parameters&)
{
    if (Http::DocumentBody::isTooLarge(request))
        return ResponseData::payloadTooLarge();
    if (settingsBackupContentTypeNames(request, settingsBackupJsonType))
        return settingsBackupRestoreBackup(request);
    if (settingsBackupContentTypeNames(request, plainTextType))
        return importIni(request.body);
    return ResponseData::badRequest(QString());
}
