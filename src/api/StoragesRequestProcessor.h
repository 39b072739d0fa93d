#pragma once

#include "http/ResourceHandler.h"

#include <QJsonObject>

class KnownFolders;
class StorageDevice;

// The storage roots as the administration front-end lists, creates, changes and removes them.
// Each handler runs on the connection thread and keeps no state.
class StoragesRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static QJsonObject storageToJson(const StorageDevice& device);
    // A body "id" of 0, or none, gives the default id; the free space is left at 0.
    static StorageDevice storageFromJson(const QJsonObject& object, int defaultId);

    // GET "/v2/storages": every storage, never paged.
    static Http::ResponseData getStorages(const Http::Request&, const Parameters&);
    // POST "/v2/storages": 201 with the free space measured for an enabled storage.
    static Http::ResponseData addStorage(const Http::Request& request, const Parameters&);
    static Http::ResponseData getStorage(const Http::Request&, const Parameters& parameters);
    // PUT "/v2/storages/{storage-id}": a body "id" other than 0 must be the path's.
    static Http::ResponseData updateStorage(const Http::Request& request, const Parameters& parameters);
    // DELETE "/v2/storages/{storage-id}[?remove-files=true|false]": the rows of the storage and its
    // objects at once, in one transaction; the files, when asked for, in the background, the
    // folders that go with them forgotten in `folders`.
    static Http::ResponseData removeStorage(KnownFolders& folders, const Http::Request& request,
                                            const Parameters& parameters);
};
