/*
 * Carries an HL7 host between its settings struct and JSON. One direction builds the object from
 * the struct. The other runs a list of small steps over the body, each of which checks one part,
 * writes it into the host and gives back a refusal text, where an empty text means success. Both
 * directions share the table of message flags and the names of the connection types, so the two
 * sides stay in step. The host is filled in place: a refusal halfway leaves the earlier members
 * already changed, so a caller must pass a copy it can throw away.
 */
#include "api/Hl7HostJson.h"

#include "api/ColumnText.h"
#include "settings/HL7Settings.h"

#include <QJsonArray>

#include <functional>
#include <vector>

using Host = Hl7HostSettings;

namespace {

const QString incomingMember = QStringLiteral("incoming");
const QString outgoingMember = QStringLiteral("outgoing");
const QString clientType = QStringLiteral("TCP/IP Client");
const QString serverType = QStringLiteral("TCP/IP Server");
const QString defaultAddress = QStringLiteral("127.0.0.1");
const QString defaultInterpretation = QStringLiteral("UTF-8");
constexpr int defaultPort = 2575;
constexpr int hl7HostJsonHighestPort = 65535;

// Ties a JSON name inside "incoming" or "outgoing" to the bool it stands for. The group is held by
// reference, so it must name a string that outlives the table, as the constants above do.
struct Flag {
    const QString& group;
    QString name;
    bool Host::*member;
};

const std::vector<Flag>& flags()
{
    // Built on the first call and kept from then on. A new flag needs just a row here, since
    // toJson and directionFlags both walk this table. There is no "adt", "orm" or "siu" row for
    // the outgoing side, so those names are ignored there when read.
    static const std::vector<Flag> table{
        {incomingMember, QStringLiteral("adt"), &Host::inAdt},  {incomingMember, QStringLiteral("omg"), &Host::inOmg},
        {incomingMember, QStringLiteral("omi"), &Host::inOmi},  {incomingMember, QStringLiteral("orm"), &Host::inOrm},
        {incomingMember, QStringLiteral("oru"), &Host::inOru},  {incomingMember, QStringLiteral("siu"), &Host::inSiu},
        {outgoingMember, QStringLiteral("omg"), &Host::outOmg}, {outgoingMember, QStringLiteral("omi"), &Host::outOmi},
        {outgoingMember, QStringLiteral("oru"), &Host::outOru},
    };
    return table;
}

// The low eight bits of a number (a fraction counts as 0).
qint8 byteOf(const QJsonValue& value)
{
    // The mask makes signed and unsigned spellings of a byte meet: 200 and -56 both become 0xC8,
    // which is kept as -56. A number of 256 wraps to 0 and is not refused.
    return static_cast<qint8>(static_cast<quint8>(value.toInt() & 0xFF));
}

QString connectionTypeName(int type)
{
    switch (type) {
    case Host::TcpClient:
        return clientType;
    case Host::TcpServer:
        return serverType;
    default:
        // A type outside the two known ones can still be shown, but connectionType() does not
        // accept this text on the way back.
        return QStringLiteral("Unknown");
    }
}

// The reading of one member; it gives the refusal text, empty when the member was taken.
using Step = std::function<QString(const QJsonObject&, Host&)>;
// Puts a member of the right JSON kind into the host, or gives a refusal text.
using Take = std::function<QString(const QJsonValue&, Host&)>;

// Wraps a take in the check for presence and kind. The take is captured by copy because the step
// runs long after the temporary passed in here is gone.
Step member(const char* name, bool (QJsonValue::*isKind)() const, const Take& take)
{
    return [name = QString::fromLatin1(name), isKind, take](const QJsonObject& body, Host& host) {
        // A missing member comes back as an undefined value, which fails each kind check used
        // here. Missing and wrong kind therefore give the same refusal, the member's name.
        const QJsonValue value = body.value(name);
        if (!(value.*isKind)())
            return name;
        return take(value, host);
    };
}

// Builds a take that can't refuse: the kind was checked by member() before, so it converts, stores
// and reports success with an empty text.
template <typename Value>
Take assign(Value Host::*field, const std::function<Value(const QJsonValue&)>& convert)
{
    return [field, convert](const QJsonValue& value, Host& host) {
        host.*field = convert(value);
        return QString();
    };
}

Step boolean(const char* name, bool Host::*field)
{
    return member(name, &QJsonValue::isBool, assign<bool>(field, [](const QJsonValue& v) { return v.toBool(); }));
}

Step hl7HostJsonText(const char* name, QString Host::*field)
{
    return member(name, &QJsonValue::isString,
                  assign<QString>(field, [](const QJsonValue& v) { return v.toString(); }));
}

// JSON has one number kind, so isDouble lets whole numbers and fractions through alike, and the
// conversion decides what a fraction becomes. Callers name the number type themselves, because it
// can't be deduced from a plain function such as byteOf.
template <typename Number>
Step hl7HostJsonNumber(const char* name, Number Host::*field, const std::function<Number(const QJsonValue&)>& convert)
{
    return member(name, &QJsonValue::isDouble, assign<Number>(field, convert));
}

Step directionFlags(const QString& group)
{
    return [group](const QJsonObject& body, Host& host) {
        // The group object itself is required, though its flags are not: an empty object passes
        // and changes nothing.
        const QJsonValue object = body.value(group);
        if (!object.isObject())
            return group;
        for (const Flag& flag : flags()) {
            if (flag.group != group || !object.toObject().contains(flag.name))
                continue;
            const QJsonValue value = object.toObject().value(flag.name);
            // The refusal names the path of the flag, for example "incoming.adt" when that flag
            // holds a number. Flags of earlier rows are already stored by then.
            if (!value.isBool())
                return group + QLatin1Char('.') + flag.name;
            host.*flag.member = value.toBool();
        }
        return QString();
    };
}

QString takeClients(const QJsonValue& value, Host& host)
{
    // The sent list replaces the old one, so an empty array removes all the clients. Elements go
    // through a variant so that a number is kept as its text: 12 becomes "12".
    host.externalClientsIdentificators.clear();
    for (const QJsonValue& element : value.toArray())
        host.externalClientsIdentificators << element.toVariant().toString();
    return QString();
}

Take endBytes(const QString& elementRefusal)
{
    return [elementRefusal](const QJsonValue& value, Host& host) {
        const QJsonArray elements = value.toArray();
        // An empty array selects the default end block rather than no end block; toJson later
        // shows it as [28, 13].
        if (elements.isEmpty()) {
            host.endByte = QByteArray("\x1C\x0D", 2);
            return QString();
        }
        // Collected apart from the host, so a bad element leaves the former end bytes as they
        // were.
        QByteArray bytes;
        for (const QJsonValue& element : elements) {
            if (!element.isDouble())
                return elementRefusal;
            bytes.append(static_cast<char>(byteOf(element)));
        }
        host.endByte = bytes;
        return QString();
    };
}

Take connectionType(const QString& refusal)
{
    // Case does not matter here, so "tcp/ip client" is taken, and toJson answers with the spelling
    // of the constants. The refusal text must not be empty, or read() would take an unknown type
    // as success.
    return [refusal](const QJsonValue& value, Host& host) {
        const QString type = value.toString();
        if (type.compare(clientType, Qt::CaseInsensitive) == 0)
            host.ConnectionType = Host::TcpClient;
        else if (type.compare(serverType, Qt::CaseInsensitive) == 0)
            host.ConnectionType = Host::TcpServer;
        else
            return refusal;
        return QString();
    };
}

// Unlike the other steps, this one puts a default in place of a missing member or one of the wrong
// kind. The host's former address, interpretation or port is not kept when the body leaves it out.
QString readOptionalMembers(const QJsonObject& body, Host& host)
{
    const QJsonValue address = body.value(QStringLiteral("ip"));
    host.hostIp = address.isString() ? address.toString() : defaultAddress;
    const QJsonValue interpretation = body.value(QStringLiteral("unicodeInterpritation"));
    host.unicode_enterpretator = interpretation.isString() ? interpretation.toString() : defaultInterpretation;
    const QJsonValue port = body.value(QStringLiteral("port"));
    if (!port.isDouble()) {
        host.port = defaultPort;
        return QString();
    }
    // Checked before the cast, since 65536 would wrap to 0 in sixteen bits. A fraction such as
    // 104.5 reads as 0 and is refused too, while a port sent as the text "104" never gets here and
    // becomes 2575.
    if (port.toInt() < 1 || port.toInt() > hl7HostJsonHighestPort)
        return QStringLiteral("Invalid HL7 port range");
    host.port = static_cast<quint16>(port.toInt());
    return QString();
}

}  // namespace

QJsonObject Hl7HostJson::toJson(const Hl7HostSettings& host)
{
    QJsonArray endBlock;
    // Whether plain char is signed depends on the platform; the cast makes byte 0xC8 go out as -56
    // everywhere.
    for (const char byte : host.endByte)
        endBlock << static_cast<qint8>(byte);
    QJsonObject incoming;
    QJsonObject outgoing;
    for (const Flag& flag : flags())
        (flag.group == incomingMember ? incoming : outgoing).insert(flag.name, host.*flag.member);
    return {
        {QStringLiteral("connectionType"), connectionTypeName(host.ConnectionType)},
        {QStringLiteral("description"), host.description},
        {QStringLiteral("enabled"), host.enabled},
        {QStringLiteral("encoding"), host.encoding},
        {QStringLiteral("endBlock"), endBlock},
        {QStringLiteral("externalClientsIdentificators"),
         QJsonArray::fromStringList(host.externalClientsIdentificators)},
        {QStringLiteral("hl7Version"), host.hl7Version},
        {QStringLiteral("id"), host.id},
        {incomingMember, incoming},
        {QStringLiteral("ip"), host.hostIp},
        {outgoingMember, outgoing},
        {QStringLiteral("port"), host.port},
        {QStringLiteral("segmentSeparator"), host.segmentSeparator},
        {QStringLiteral("serviceIdentificator"), host.serviceIdentificator},
        {QStringLiteral("startBlock"), host.startByte},
        {QStringLiteral("timeoutSendDoneAftreLastReceivingDicom"), host.SendCompleteTimeout},
        {QStringLiteral("unicodeInterpritation"), host.unicode_enterpretator},
    };
}

QString Hl7HostJson::read(const QJsonObject& body, const Refusals& refusals, Hl7HostSettings& host)
{
    // A fraction is not rounded: toInt gives 0 for 12.5.
    const std::function<int(const QJsonValue&)> whole = [](const QJsonValue& v) { return v.toInt(); };
    // The order decides which refusal a body with several mistakes gets. The list is built anew
    // for each call because two of the steps carry the caller's own refusal texts.
    const std::vector<Step> steps{
        directionFlags(incomingMember),
        directionFlags(outgoingMember),
        boolean("enabled", &Host::enabled),
        hl7HostJsonText("description", &Host::description),
        hl7HostJsonText("serviceIdentificator", &Host::serviceIdentificator),
        member("externalClientsIdentificators", &QJsonValue::isArray, takeClients),
        hl7HostJsonText("encoding", &Host::encoding),
        hl7HostJsonNumber<qint8>("startBlock", &Host::startByte, byteOf),
        member("endBlock", &QJsonValue::isArray, endBytes(refusals.endBlockElement)),
        hl7HostJsonNumber<qint8>("segmentSeparator", &Host::segmentSeparator, byteOf),
        hl7HostJsonText("hl7Version", &Host::hl7Version),
        member("connectionType", &QJsonValue::isString, connectionType(refusals.connectionType)),
        hl7HostJsonNumber<int>("timeoutSendDoneAftreLastReceivingDicom", &Host::SendCompleteTimeout, whole),
        readOptionalMembers,
    };
    for (const Step& step : steps) {
        const QString refusal = step(body, host);
        if (!refusal.isEmpty())
            return refusal;
    }
    // Looked at after the steps, as it needs the encoding they stored; a missing or mistyped
    // member is therefore reported before an unknown codec.
    if (!host.hasKnownEncoding())
        return QStringLiteral("encoding \"%1\" names no known text codec").arg(host.encoding);
    // The texts as the host's rows keep them (the client list one a line, the end bytes in hex).
    return ColumnText::firstOverlongReason(ColumnText::settingValues(
        HL7Settings::storedFields(host),
        {{QStringLiteral("description"), QStringLiteral("description")},
         {QStringLiteral("serviceIdentificator"), QStringLiteral("serviceIdentificator")},
         {QStringLiteral("externalClientsIdentificators"), QStringLiteral("externalClientsIdentificators")},
         {QStringLiteral("endBlock"), QStringLiteral("endByte")},
         {QStringLiteral("hl7Version"), QStringLiteral("hl7Version")},
         {QStringLiteral("ip"), QStringLiteral("hostIp")},
         {QStringLiteral("unicodeInterpritation"), QStringLiteral("unicode_enterpretator")}}));
}
