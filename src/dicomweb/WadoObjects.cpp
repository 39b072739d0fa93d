#include "dicomweb/WadoObjects.h"

#include "core/logging/LogStream.h"
#include "db/DicomObjectsDAO.h"
#include "db/SqlConnection.h"
#include "dicom/records/AttributeMap.h"

#include <QRegularExpression>

namespace {

// Anything else could be read by the search as a pattern or a list.
bool isUid(const QString& text)
{
    static const QRegularExpression uid(QStringLiteral("^[0-9.]{1,64}$"));
    return uid.match(text).hasMatch();
}

}  // namespace

std::optional<RecordList<DicomObject>> WadoObjects::find(Level level, const Http::ResourceHandler::Parameters& path)
{
    std::vector<std::pair<int, QString>> keys{{AttributeKey::StudyInstanceUid, QStringLiteral("study")}};
    if (level != Level::Study)
        keys.emplace_back(AttributeKey::SeriesInstanceUid, QStringLiteral("series"));
    if (level == Level::Instance)
        keys.emplace_back(AttributeKey::SopInstanceUid, QStringLiteral("instance"));
    AttributeMap conditions;
    for (const auto& [key, name] : keys) {
        const QString uid = path.value(name);
        if (!isUid(uid))
            return RecordList<DicomObject>();
        conditions.insert(key, uid);
    }
    SqlConnection connection;
    DbResult<RecordList<DicomObject>> objects = DicomObjectsDAO::selectByUid(connection, conditions);
    if (!objects) {
        logWarn(LogModuleTag::Http) << "WadoObjects: cannot select the objects: " << objects.error().text();
        return std::nullopt;
    }
    return std::move(objects).value();
}
