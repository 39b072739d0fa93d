#include "api/ModulesSettingsRequestProcessor.h"

#include "api/MediaType.h"
#include "api/ModuleSettingMember.h"
#include "api/SettingsNotSaved.h"
#include "db/DatabaseSettings.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingsRegistry.h"
#include "settings/TemporaryFolderConflict.h"

#include <QDir>
#include <QJsonObject>

#include <optional>

using Http::ResponseData;

namespace {

const QString maxRequestSizeKey = QStringLiteral("maxRequestSize");
constexpr int largestRequestSizeMiB = 10000;

ResponseData importSettingsJson()
{
    const HttpServiceSettings& settings = *HttpServiceSettings::instance();
    return ResponseData::jsonObject({{QStringLiteral("canChange"), settings.isLoaded()},
                                     {maxRequestSizeKey, settings.maxHttpPayloadSize()},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

using Member = ModuleSettingMember;

// A new temporary folder stands apart from the storages and the log folder: 400 naming the clash,
// 500 when the storages can't be read. The folder already set passes as it is: an older
// installation may have set one that clashes, and the start warns of it.
std::optional<ResponseData> temporaryFolderClash(const QVariant& value)
{
    const QString folder = value.toString();
    if (QDir::cleanPath(folder) == QDir::cleanPath(ServicesSettings::instance()->temporaryFolder()))
        return std::nullopt;
    const std::optional<QString> clash = TemporaryFolderConflict::of(folder);
    if (!clash)
        return ResponseData::internalServerError();
    if (clash->isEmpty())
        return std::nullopt;
    return ResponseData::badRequest(TemporaryFolderConflict::refusal(folder, *clash));
}

// The database password is never answered; the front-end shows this text in its place.
const QString hiddenDatabasePassword = QStringLiteral("kuoc");
const QString httpPortMember = QStringLiteral("httpPort");

// In the order the members of a PUT are checked.
std::vector<Member> dicomMembers()
{
    ServicesSettings* services = ServicesSettings::instance();
    ArchivingAndStorageSettings* storage = ArchivingAndStorageSettings::instance();
    using S = ServicesSettings;
    using A = ArchivingAndStorageSettings;
    return {
        {QStringLiteral("aeTitle"), services, S::aeTitleKey, Member::acceptAeTitle,
         [services] { return QJsonValue(services->aeTitle()); }},
        {QStringLiteral("activateStoreService"), services, S::storeServiceUnsecureEnabledKey, Member::acceptBoolean,
         [services] { return QJsonValue(services->storeServiceUnsecureEnabled()); }},
        {QStringLiteral("storeServicePort"), services, S::storeServiceUnsecurePortKey, Member::acceptPort,
         [services] { return QJsonValue(services->storeServiceUnsecurePort()); }},
        {QStringLiteral("activateSecureStoreService"), services, S::storeServiceSecureEnabledKey, Member::acceptBoolean,
         [services] { return QJsonValue(services->storeServiceSecureEnabled()); }},
        {QStringLiteral("secureStoreServicePort"), services, S::storeServiceSecurePortKey, Member::acceptPort,
         [services] { return QJsonValue(services->storeServiceSecurePort()); }},
        {QStringLiteral("freeDiskSpaceLimit"), services, S::freeDiskSpaceLimitKey, Member::acceptInteger(0),
         [services] { return QJsonValue(services->effectiveFreeDiskSpaceLimit()); }},
        {QStringLiteral("dcmTemporaryFolder"), services, S::temporaryFolderKey, Member::acceptFolder,
         [services] { return QJsonValue(services->temporaryFolder()); }, temporaryFolderClash},
        {QStringLiteral("activateMwlService"), services, S::mwlServiceUnsecureEnabledKey, Member::acceptBoolean,
         [services] { return QJsonValue(services->mwlServiceUnsecureEnabled()); }},
        {QStringLiteral("mwlServicePort"), services, S::mwlServiceUnsecurePortKey, Member::acceptPort,
         [services] { return QJsonValue(qint64(services->mwlServiceUnsecurePort())); }},
        {QStringLiteral("activateSecureMwlService"), services, S::mwlServiceSecureEnabledKey, Member::acceptBoolean,
         [services] { return QJsonValue(services->mwlServiceSecureEnabled()); }},
        {QStringLiteral("secureMwlServicePort"), services, S::mwlServiceSecurePortKey, Member::acceptPort,
         [services] { return QJsonValue(qint64(services->mwlServiceSecurePort())); }},
        {QStringLiteral("acceptAssociationFromAny"), services, S::acceptUnknownKey, Member::acceptBoolean,
         [services] { return QJsonValue(services->acceptUnknown()); }},
        {QStringLiteral("cropTagsValueToStandard"), services, S::cutAccessionAndStudyIdToStandardKey,
         Member::acceptBoolean, [services] { return QJsonValue(services->cutAccessionAndStudyIdToStandard()); }},
        {QStringLiteral("garbageCollectorTimeout"), storage, A::garbageCollectorStartFrequencyKey,
         Member::acceptInteger(1), [storage] { return QJsonValue(storage->garbageCollectorStartFrequency()); }},
        {QStringLiteral("diskFreeSpaceCheckTimeout"), storage, A::diskFreeSpaceCheckFrequencyKey,
         Member::acceptInteger(A::minimumDiskFreeSpaceCheckFrequencySeconds),
         [storage] { return QJsonValue(storage->diskFreeSpaceCheckFrequency()); }},
        {QStringLiteral("overwriteExistExam"), storage, A::overwriteImageKey, Member::acceptBoolean,
         [storage] { return QJsonValue(storage->overwriteImage()); }},
        {QStringLiteral("autoremoveByStorageTaskCount"), storage, A::autoremoveByStorageTaskCountKey,
         Member::acceptInteger(0), [storage] { return QJsonValue(storage->autoremoveByStorageTaskCount()); }},
    };
}

std::vector<Member> wadoMembers()
{
    ServicesSettings* services = ServicesSettings::instance();
    return {
        {QStringLiteral("activateWado"), services, ServicesSettings::wadoStudyWebServiceEnabledKey,
         Member::acceptBoolean, [services] { return QJsonValue(services->wadoStudyWebServiceEnabled()); }},
        {QStringLiteral("wadoStudyServicePort"), services, ServicesSettings::wadoStudyWebServicePortKey,
         Member::acceptPort, [services] { return QJsonValue(qint64(services->wadoStudyWebServicePort())); }},
    };
}

QStringList namesOf(const std::vector<Member>& members)
{
    QStringList names;
    for (const Member& member : members)
        names << member.name;
    return names;
}

// The PUT of a document of members: 415 for another content type, the JSON reader's 400, 400
// naming a refused or overlong value, 500 when the write fails; else the document as it now stands.
ResponseData updateMembers(const Http::Request& request, const std::vector<Member>& members)
{
    QJsonObject body;
    if (std::optional<ResponseData> refusal = readJsonBody(request, namesOf(members), body))
        return std::move(*refusal);
    ModuleSettingsSave save = saveModuleSettings(members, body);
    if (save.refusal)
        return std::move(*save.refusal);
    if (!save.saved)
        return SettingsNotSaved::answer();
    return ResponseData::jsonObject(moduleSettingsJson(members, *ServicesSettings::instance()));
}

ResponseData httpSettingsJson()
{
    const HttpServiceSettings& settings = *HttpServiceSettings::instance();
    return ResponseData::jsonObject({{QStringLiteral("activateHttpService"), true},
                                     {QStringLiteral("canChange"), settings.isLoaded()},
                                     {httpPortMember, qint64(settings.httpPort())},
                                     {QStringLiteral("needRestart"), settingsChanged()}});
}

// A task switched on in the settings whose type has no window in the schedule.
ResponseData maintenanceSettingsJson(const ServerState& state)
{
    const int scheduled = state.taskTypeFlags();
    const ArchivingAndStorageSettings& storage = *ArchivingAndStorageSettings::instance();
    const auto unscheduled = [scheduled](bool wanted, int flag) { return wanted && (scheduled & flag) == 0; };
    return ResponseData::jsonObject(
        {{QStringLiteral("stopCompressionTasks"),
          unscheduled(storage.compressionLevel() != 0, ServerState::Compression)},
         {QStringLiteral("stopRemoveTasks"), unscheduled(storage.autoremoveStoreDays() >= 1, ServerState::Autoremove)},
         {QStringLiteral("stopUploadTasks"),
          unscheduled(RegionalArchiveSettings::instance()->enabled(), ServerState::Upload)}});
}

}  // namespace

ResponseData ModulesSettingsRequestProcessor::getDatabaseSettings(const Http::Request&, const Parameters&)
{
    const DatabaseSettings& database = *DatabaseSettings::instance();
    return ResponseData::jsonObject({{QStringLiteral("address"), database.address()},
                                     {QStringLiteral("canChange"), false},
                                     {QStringLiteral("dbSettingsLocation"), database.settingsFilePath()},
                                     {QStringLiteral("driverType"), database.driverName()},
                                     {QStringLiteral("maxConnectionNumber"), database.maxConnections()},
                                     {QStringLiteral("name"), database.databaseName()},
                                     {QStringLiteral("password"), hiddenDatabasePassword},
                                     {QStringLiteral("port"), database.port()},
                                     {QStringLiteral("user"), database.user()}});
}

ResponseData ModulesSettingsRequestProcessor::getDicomSettings(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(moduleSettingsJson(dicomMembers(), *ServicesSettings::instance()));
}

ResponseData ModulesSettingsRequestProcessor::updateDicomSettings(const Http::Request& request, const Parameters&)
{
    return updateMembers(request, dicomMembers());
}

ResponseData ModulesSettingsRequestProcessor::getHttpSettings(const Http::Request&, const Parameters&)
{
    return httpSettingsJson();
}

ResponseData ModulesSettingsRequestProcessor::updateHttpSettings(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    const QJsonObject body
        = Http::parseRequestJson(request, {QStringLiteral("activateHttpService"), httpPortMember}, &refusal);
    if (body.isEmpty())
        return refusal;
    const QJsonValue port = body.value(httpPortMember);
    if (!port.isDouble())
        return ResponseData::badRequest(httpPortMember);
    if (!ModuleSettingMember::acceptPort(port))
        return ResponseData::badRequest(QStringLiteral("Invalid port range"));
    if (!HttpServiceSettings::instance()->setHttpPort(port.toInt()))
        return SettingsNotSaved::answer();
    return httpSettingsJson();
}

ResponseData ModulesSettingsRequestProcessor::getWadoSettings(const Http::Request&, const Parameters&)
{
    return ResponseData::jsonObject(moduleSettingsJson(wadoMembers(), *ServicesSettings::instance()));
}

ResponseData ModulesSettingsRequestProcessor::updateWadoSettings(const Http::Request& request, const Parameters&)
{
    return updateMembers(request, wadoMembers());
}

ResponseData ModulesSettingsRequestProcessor::getMaintenanceSettings(const ServerState& state, const Http::Request&,
                                                                     const Parameters&)
{
    return maintenanceSettingsJson(state);
}

ResponseData ModulesSettingsRequestProcessor::refreshMaintenance(ServerState& state, const Http::Request&,
                                                                 const Parameters&)
{
    emit state.updateServerState();
    return maintenanceSettingsJson(state);
}

ResponseData ModulesSettingsRequestProcessor::getImportSettings(const Http::Request&, const Parameters&)
{
    return importSettingsJson();
}

ResponseData ModulesSettingsRequestProcessor::updateImportSettings(const Http::Request& request, const Parameters&)
{
    ResponseData refusal;
    const QJsonObject body = Http::parseRequestJson(request, {maxRequestSizeKey}, &refusal);
    if (body.isEmpty())
        return refusal;
    const QJsonValue size = body.value(maxRequestSizeKey);
    // A value given as anything but a number is left alone.
    if (!size.isDouble())
        return importSettingsJson();
    // A fraction or a value beyond 32 bits reads as 0.
    const int mebibytes = size.toInt();
    if (mebibytes <= 0 || mebibytes > largestRequestSizeMiB)
        return invalidJsonMember(maxRequestSizeKey);
    if (!HttpServiceSettings::instance()->setMaxHttpPayloadSize(mebibytes))
        return SettingsNotSaved::answer();
    return importSettingsJson();
}
