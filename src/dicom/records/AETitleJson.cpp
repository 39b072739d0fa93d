/*
 * Turns a peer record into the administration JSON and back. Both directions walk the same table
 * of rights and use the same two type texts, so what one writes the other can read. Reading
 * refuses a body without an address or a known type, since a peer could not be found or told apart
 * without them.
 */
#include "dicom/records/AETitleJson.h"

#include "dicom/records/JsonMembers.h"
#include "dicom/codec/TransferSyntaxNames.h"

namespace {

const QString aeTitleJsonDicomType = QStringLiteral("dicom");
const QString wadoType = QStringLiteral("wado");

struct RightKey {
    const char* key;
    int bit;
};

// Each row ties a JSON flag to its bit; a right without a row here is neither shown nor accepted.
const RightKey rightKeys[] = {
    {"allowFind", AERights::Find},
    {"allowGet", AERights::Get},
    {"allowStore", AERights::Store},
    {"allowMwl", AERights::Mwl},
};

QString aeTitleJsonTypeText(int type)
{
    switch (static_cast<AETitleType>(type)) {
    case AETitleType::Dicom:
        return aeTitleJsonDicomType;
    case AETitleType::Wado:
        return wadoType;
    }
    // Reached when the number is no AETitleType value; typeFromJson refuses the resulting empty
    // text if it comes back in a body.
    return QString();
}

// The type of a body; none for a non-text member or a text other than "dicom" or "wado".
std::optional<AETitleType> typeFromJson(const QJsonObject& object)
{
    const QJsonValue value = object.value(QStringLiteral("type"));
    if (!value.isString())
        return std::nullopt;
    // Lower-casing lets "DICOM" and "Wado" pass as well.
    const QString text = value.toString().toLower();
    if (text == aeTitleJsonDicomType)
        return AETitleType::Dicom;
    if (text == wadoType)
        return AETitleType::Wado;
    return std::nullopt;
}

}  // namespace

QJsonObject aeTitleToJson(const AETitle& title)
{
    QJsonObject object{
        {QStringLiteral("id"), title.id},
        {QStringLiteral("title"), title.title},
        {QStringLiteral("description"), title.description},
        {QStringLiteral("preferredTransferSyntax"),
         TransferSyntaxNames::transferSyntaxName(title.preferredTransferSyntax)},
        {QStringLiteral("address"), title.address},
        {QStringLiteral("port"), title.port},
        {QStringLiteral("useTlsPort"), title.useTlsPort},
        {QStringLiteral("certFile"), title.certFile},
        {QStringLiteral("type"), aeTitleJsonTypeText(title.type)},
    };
    // Rights of 5 (Find 1 and Store 4) give true for allowFind and allowStore and false for the
    // other two.
    for (const RightKey& right : rightKeys)
        object.insert(QLatin1String(right.key), (title.rights & right.bit) != 0);
    return object;
}

std::optional<AETitle> aeTitleFromJson(const QJsonObject& object, int defaultId)
{
    using namespace JsonMembers;
    const int id = integer(object, QStringLiteral("id"));
    const QString address = text(object, QStringLiteral("address"));
    const std::optional<AETitleType> type = typeFromJson(object);
    if (address.isEmpty() || !type)
        return std::nullopt;
    // Rights start from none, so a flag that is missing or not a boolean leaves its right out.
    int rights = 0;
    for (const RightKey& right : rightKeys) {
        if (flag(object, QLatin1String(right.key)))
            rights |= right.bit;
    }
    return AETitle(id == 0 ? defaultId : id, text(object, QStringLiteral("title")), address,
                   integer(object, QStringLiteral("port")), flag(object, QStringLiteral("useTlsPort")), rights,
                   static_cast<int>(*type),
                   TransferSyntaxNames::supportedUid(text(object, QStringLiteral("preferredTransferSyntax"))),
                   text(object, QStringLiteral("description")), text(object, QStringLiteral("certFile")));
}

// These are the two members without which aeTitleFromJson gives no record; keep this list in step
// with its check.
QStringList aeTitleRequiredKeys()
{
    return {QStringLiteral("address"), QStringLiteral("type")};
}
