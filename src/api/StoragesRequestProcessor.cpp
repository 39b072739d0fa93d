#include "api/StoragesRequestProcessor.h"

#include "api/ColumnText.h"
#include "api/MediaType.h"
#include "core/logging/LogStream.h"
#include "db/BoundedTextColumns.h"
#include "db/DicomObjectsDAO.h"
#include "db/DicomStorageDevicesDAO.h"
#include "db/SqlConnection.h"
#include "core/FileUtils.h"
#include "dicom/records/JsonMembers.h"
#include "dicom/records/StorageDevice.h"
#include "http/HttpStatus.h"
#include "http/ItemsRangePaging.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "pipeline/DeleteFilesThread.h"
#include "settings/FolderValidation.h"
#include "settings/ServicesSettings.h"

#include <QJsonArray>
#include <QUrlQuery>

#include <optional>

using Http::ResponseData;
using Parameters = StoragesRequestProcessor::Parameters;

namespace {

const QString storagePathKey = QStringLiteral("storagePath");
const QString enabledKey = QStringLiteral("enabled");
const QString removeFilesItem = QStringLiteral("remove-files");

int storagesPathId(const Parameters& parameters)
{
    return parameters.value(QStringLiteral("storage-id")).toInt();
}

// The storage of the path, or the answer: 500 when the lookup failed, 404 when there is none.
std::optional<ResponseData> findStorage(int id, QSharedPointer<StorageDevice>& device)
{
    SqlConnection connection;
    DbResult<QSharedPointer<StorageDevice>> found = DicomStorageDevicesDAO::selectById(connection, id);
    if (found.isNotFound())
        return ResponseData::notFound();
    if (found.isFailure()) {
        logWarn(LogModuleTag::Http) << "StoragesRequestProcessor: cannot read storage " << id << ": "
                                    << found.error().text();
        return ResponseData::internalServerError();
    }
    device = std::move(found).value();
    return std::nullopt;
}

// The record of a create or change body with its free space measured, or the answer refusing it:
// the JSON reader's, 400 naming a path too long for its column, or 400 for a body whose "id" names
// another row than `pathId` (0 for a create, which has none).
std::optional<StorageDevice> storageOfBody(const Http::Request& request, int storagesPathId, ResponseData& refusal)
{
    const QJsonObject body = Http::parseRequestJson(request, {storagePathKey, enabledKey}, &refusal);
    if (refusal.status != Http::Status::ok)
        return std::nullopt;
    const int bodyId = JsonMembers::integer(body, QStringLiteral("id"));
    if (storagesPathId != 0 && bodyId != 0 && bodyId != storagesPathId) {
        refusal = ResponseData::badRequest(
            QStringLiteral("The body's id %1 is not the storage %2 of the path").arg(bodyId).arg(storagesPathId));
        return std::nullopt;
    }
    StorageDevice device = StoragesRequestProcessor::storageFromJson(body, storagesPathId);
    if (std::optional<ResponseData> overlong
        = ColumnText::firstOverlong({{storagePathKey, device.storagePath(), BoundedTextColumns::storagePath}})) {
        refusal = std::move(*overlong);
        return std::nullopt;
    }
    if (device.enabled)
        device.freeSpace = int(freeDiskSpace(device.storagePath()));
    return device;
}

// The files to delete with the storage: none without "remove-files" or with "false", all of them
// with "true" (any letter case). None (answer 400) for another value; false when the list failed.
std::optional<bool> filesToRemove(const Http::Request& request, int storageId, QStringList& paths)
{
    const QUrlQuery query(request.url);
    if (!query.hasQueryItem(removeFilesItem))
        return true;
    const QString value = query.queryItemValue(removeFilesItem, QUrl::FullyDecoded);
    if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return true;
    if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    SqlConnection connection;
    DbResult<QStringList> listed = DicomObjectsDAO::selectPathsByStorage(connection, storageId);
    if (!listed) {
        logWarn(LogModuleTag::Http) << "StoragesRequestProcessor: cannot list the files of storage " << storageId
                                    << ": " << listed.error().text();
        return false;
    }
    paths = std::move(listed).value();
    return true;
}

// A storage inside the server's work folder would be emptied with it at every start and stop: 400.
std::optional<ResponseData> workFolderClash(const QString& storagePath)
{
    const QString workFolder = ServicesSettings::instance()->workFolder();
    if (!isPathInsideFolder(storagePath, workFolder))
        return std::nullopt;
    return ResponseData::badRequest(
        QStringLiteral(
            "The storage %1 lies inside the server's work folder %2, which is emptied at every start and stop")
            .arg(storagePath, workFolder));
}

}  // namespace

QJsonObject StoragesRequestProcessor::storageToJson(const StorageDevice& device)
{
    return {{QStringLiteral("id"), device.id},
            {storagePathKey, device.storagePath()},
            {enabledKey, device.enabled},
            {QStringLiteral("freeSpace"), device.freeSpace}};
}

StorageDevice StoragesRequestProcessor::storageFromJson(const QJsonObject& object, int defaultId)
{
    const int id = JsonMembers::integer(object, QStringLiteral("id"));
    StorageDevice device(id == 0 ? defaultId : id, JsonMembers::text(object, storagePathKey));
    device.enabled = JsonMembers::flag(object, enabledKey);
    return device;
}

ResponseData StoragesRequestProcessor::getStorages(const Http::Request&, const Parameters&)
{
    SqlConnection connection;
    const DbResult<RecordList<StorageDevice>> devices = DicomStorageDevicesDAO::selectAll(connection);
    if (!devices) {
        logWarn(LogModuleTag::Http) << "StoragesRequestProcessor: cannot read the storages: " << devices.error().text();
        return ResponseData::internalServerError();
    }
    QJsonArray rows;
    for (const auto& device : *devices)
        rows.append(storageToJson(*device));
    return Http::ItemsRangePaging::wholeList(rows);
}

ResponseData StoragesRequestProcessor::addStorage(const Http::Request& request, const Parameters&)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    ResponseData refusal;
    std::optional<StorageDevice> device = storageOfBody(request, 0, refusal);
    if (!device)
        return refusal;
    if (std::optional<ResponseData> clash = workFolderClash(device->storagePath()))
        return std::move(*clash);
    SqlConnection connection;
    const DbResult<int> newId = DicomStorageDevicesDAO::insert(connection, *device);
    if (!newId) {
        logWarn(LogModuleTag::Http) << "StoragesRequestProcessor: cannot add the storage " << device->storagePath()
                                    << ": " << newId.error().text();
        return ResponseData::internalServerError();
    }
    device->id = *newId;
    ResponseData answer = ResponseData::jsonObject(storageToJson(*device));
    answer.status = Http::Status::created;
    Http::Headers::add(answer.headers, Http::Headers::location, QStringLiteral("/v2/storages/%1").arg(*newId));
    return answer;
}

ResponseData StoragesRequestProcessor::getStorage(const Http::Request&, const Parameters& parameters)
{
    QSharedPointer<StorageDevice> device;
    if (std::optional<ResponseData> failure = findStorage(storagesPathId(parameters), device))
        return std::move(*failure);
    return ResponseData::jsonObject(storageToJson(*device));
}

ResponseData StoragesRequestProcessor::updateStorage(const Http::Request& request, const Parameters& parameters)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    const int id = storagesPathId(parameters);
    QSharedPointer<StorageDevice> stored;
    if (std::optional<ResponseData> failure = findStorage(id, stored))
        return std::move(*failure);
    ResponseData refusal;
    const std::optional<StorageDevice> device = storageOfBody(request, id, refusal);
    if (!device)
        return refusal;
    // A path already stored stays changeable in its other members.
    if (std::optional<ResponseData> clash
        = device->storagePath() == stored->storagePath() ? std::nullopt : workFolderClash(device->storagePath()))
        return std::move(*clash);
    {
        SqlConnection connection;
        const DbStatus updated = DicomStorageDevicesDAO::update(connection, *device);
        if (!updated) {
            logWarn(LogModuleTag::Http) << "StoragesRequestProcessor: cannot change storage " << device->id << ": "
                                        << updated.error().text();
            return ResponseData::internalServerError();
        }
    }
    QSharedPointer<StorageDevice> changed;
    if (std::optional<ResponseData> failure = findStorage(id, changed))
        return std::move(*failure);
    return ResponseData::jsonObject(storageToJson(*changed));
}

ResponseData StoragesRequestProcessor::removeStorage(KnownFolders& folders, const Http::Request& request,
                                                     const Parameters& parameters)
{
    QSharedPointer<StorageDevice> device;
    if (std::optional<ResponseData> failure = findStorage(storagesPathId(parameters), device))
        return std::move(*failure);
    QStringList paths;
    const std::optional<bool> listed = filesToRemove(request, device->id, paths);
    if (!listed)
        return ResponseData::badRequest(QString());
    if (!*listed)
        return ResponseData::internalServerError();
    {
        SqlConnection connection;
        const DbStatus removed = DicomStorageDevicesDAO::removeWithObjects(connection, *device);
        if (!removed) {
            logWarn(LogModuleTag::Http) << "StoragesRequestProcessor: cannot remove storage " << device->id << ": "
                                        << removed.error().text();
            return ResponseData::internalServerError();
        }
    }
    if (!paths.isEmpty())
        DeleteFilesThread::start(std::move(paths), device->storagePath(), &folders);
    return ResponseData::noContent();
}
