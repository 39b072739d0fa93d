/*
 * Keeps HL7 hosts as one SETTINGS row per field plus one row listing the host ids, separated by
 * commas; a host whose id is not listed is not loaded. The table in hostFields() drives loading,
 * saving, export and reading from a backup, so a field is described once. Saving and removing hold
 * m_mutex, change the rows and the id list in one transaction, commit, and then let loadOn()
 * rebuild m_hosts from the database. Readers get copies through hosts(). Where both locks are
 * held, m_mutex is taken before m_hostsLock.
 */
#include "settings/HL7Settings.h"

#include "core/logging/LogStream.h"
#include "db/SqlConnection.h"
#include "db/SqlTransaction.h"

#include <QJsonValue>
#include <QSqlError>
#include <QSqlQuery>

#include <functional>
#include <vector>

namespace {

using Host = Hl7HostSettings;

const QString hl7SettingsTag = QStringLiteral("HL7Settings");
// Serves a single key as well as a subtree: loadOn() binds the plain list key, readHost() a
// pattern ending in "%".
const QString subtreeSql = QStringLiteral("SELECT S.PARAM, S.VALUE FROM SETTINGS S WHERE S.PARAM LIKE :key;");

// One stored field of a host: its key suffix, its stored (and exported) form, and how a stored
// value is read back.
struct Field {
    QString suffix;
    std::function<QVariant(const Host&)> stored;
    std::function<void(Host&, const QVariant&)> load;
};

Field boolField(const char* suffix, bool Host::*member)
{
    return {QLatin1String(suffix), [member](const Host& h) { return QVariant(h.*member); },
            [member](Host& h, const QVariant& v) { h.*member = v.toBool(); }};
}

Field textField(const char* suffix, QString Host::*member)
{
    return {QLatin1String(suffix), [member](const Host& h) { return QVariant(h.*member); },
            [member](Host& h, const QVariant& v) { h.*member = v.toString(); }};
}

template <typename Integer>
Field intField(const char* suffix, Integer Host::*member)
{
    // Converting to int gives these members one QVariant type whatever their own integer type is;
    // hasJsonTypeOf() then expects a JSON number for them.
    return {QLatin1String(suffix), [member](const Host& h) { return QVariant(int(h.*member)); },
            [member](Host& h, const QVariant& v) { h.*member = static_cast<Integer>(v.toInt()); }};
}

const std::vector<Field>& hostFields()
{
    // A suffix is part of the database key and of the exported key, so its spelling has to stay as
    // it is: after a change, rows saved under the old suffix would no longer be read.
    static const std::vector<Field> fields = {
        boolField("enabled", &Host::enabled),
        textField("description", &Host::description),
        textField("serviceIdentificator", &Host::serviceIdentificator),
        {QStringLiteral("externalClientsIdentificators"),
         [](const Host& h) { return QVariant(h.externalClientsIdentificators.join(QLatin1Char('\n'))); },
         [](Host& h, const QVariant& v) { h.externalClientsIdentificators = v.toString().split(QLatin1Char('\n')); }},
        textField("encoding", &Host::encoding),
        textField("unicode_enterpretator", &Host::unicode_enterpretator),
        intField("startByte", &Host::startByte),
        {QStringLiteral("endByte"), [](const Host& h) { return QVariant(QString::fromLatin1(h.endByte.toHex())); },
         [](Host& h, const QVariant& v) {
             // The text "1c0d" becomes the two bytes 0x1c 0x0d. Text that yields no bytes leaves
             // the host's present value in place.
             const QByteArray bytes = QByteArray::fromHex(v.toString().toLatin1());
             if (!bytes.isEmpty())
                 h.endByte = bytes;
         }},
        intField("segmentSeparator", &Host::segmentSeparator),
        textField("hl7Version", &Host::hl7Version),
        intField("ConnectionType", &Host::ConnectionType),
        textField("hostIp", &Host::hostIp),
        intField("port", &Host::port),
        intField("SendCompleteTimeout", &Host::SendCompleteTimeout),
        boolField("in/adt", &Host::inAdt),
        boolField("in/omg", &Host::inOmg),
        boolField("in/omi", &Host::inOmi),
        boolField("in/orm", &Host::inOrm),
        boolField("in/oru", &Host::inOru),
        boolField("in/siu", &Host::inSiu),
        boolField("out/omg", &Host::outOmg),
        boolField("out/omi", &Host::outOmi),
        boolField("out/oru", &Host::outOru),
    };
    return fields;
}

// The ids of the hosts in list order, without the removed one and with the added one at the end.
QString idListText(const QList<Host>& hosts, std::optional<int> removedId, std::optional<int> addedId)
{
    QStringList ids;
    for (const Host& host : hosts) {
        // An empty optional is unequal to every id, so without a removed id all hosts stay. Hosts
        // 1, 2, 3 with 2 removed give "1,3".
        if (host.id != removedId)
            ids << QString::number(host.id);
    }
    // Saving a host that is already listed keeps its position and adds no duplicate.
    if (addedId && !ids.contains(QString::number(*addedId)))
        ids << QString::number(*addedId);
    return ids.join(QLatin1Char(','));
}

bool hasJsonTypeOf(const QJsonValue& value, const QVariant& stored)
{
    // The stored form of a field decides which JSON type fits. The default branch covers the
    // integer fields, since JSON has only one number type.
    switch (stored.type()) {
    case QVariant::Bool:
        return value.isBool();
    case QVariant::String:
        return value.isString();
    default:
        return value.isDouble();
    }
}

}  // namespace

HL7Settings::HL7Settings() : BaseSettings({hostIdListKey})
{
}

QString HL7Settings::hostKey(int id, const QString& suffix)
{
    // Host 3 with suffix "in/adt" gives "hl7/host/3/in/adt".
    return QStringLiteral("hl7/host/%1/%2").arg(id).arg(suffix);
}

// A successful save or removal announces itself through the changed() signal that loadOn() emits.
bool HL7Settings::changesNeedRestart() const
{
    return false;
}

// The caller gets its own copy and can walk through it without holding the lock while a reload
// replaces the list.
QList<Hl7HostSettings> HL7Settings::hosts() const
{
    QReadLocker lock(&m_hostsLock);
    return m_hosts;
}

// Replaces the base class's load: it reads the id list, then each host's rows, and neither inserts
// missing keys nor fills the base cache.
bool HL7Settings::loadOn(SqlConnection& connection)
{
    QMutexLocker lock(&m_mutex);
    if (!connection.isOpen()) {
        logError() << classMethodPrefix(Q_FUNC_INFO) << " Can't load settings from DB. DB not available!";
        return false;
    }
    QSqlQuery query(connection.database());
    query.prepare(subtreeSql);
    query.bindValue(QStringLiteral(":key"), hostIdListKey);
    if (!query.exec()) {
        connection.noteStatementError(query.lastError());
        return false;
    }
    // Without a list row the text stays empty, which loads as no hosts and still counts as
    // success.
    QString listText;
    if (query.next() && query.value(0).toString() == hostIdListKey)
        listText = query.value(1).toString();

    // Collected in a local list first, so that a failed read returns with the previous m_hosts
    // intact.
    QList<Host> hosts;
    for (const QString& idText : listText.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        Host host;
        host.id = idText.toInt();
        if (!readHost(connection, host.id, host))
            return false;
        hosts << host;
    }
    {
        // The hosts and the text they came from change under one lock, because saveHostOn() reads
        // both and compares them.
        QWriteLocker hostsLock(&m_hostsLock);
        m_hosts = hosts;
        m_hostIdListText = listText;
    }
    // Done after m_hostsLock is released, so that a directly connected slot can call hosts().
    // m_mutex is still held while the signal is emitted.
    setLoaded();
    emit changed();
    return true;
}

bool HL7Settings::readHost(SqlConnection& connection, int id, Hl7HostSettings& host) const
{
    QSqlQuery query(connection.database());
    query.prepare(subtreeSql);
    // arg() fills only "%1"; the last "%" remains as the LIKE wildcard. The slash before it keeps
    // host 1 from matching the rows of host 12.
    query.bindValue(QStringLiteral(":key"), QStringLiteral("hl7/host/%1/%").arg(id));
    if (!query.exec()) {
        connection.noteStatementError(query.lastError());
        return false;
    }
    while (query.next()) {
        const QString key = query.value(0).toString();
        // Rows with an unknown suffix are ignored, and a field without a row keeps the value the
        // host was passed in with, which is the default when loadOn() calls.
        for (const Field& field : hostFields()) {
            if (key == hostKey(id, field.suffix)) {
                field.load(host, query.value(1));
                break;
            }
        }
    }
    return true;
}

bool HL7Settings::saveHost(const Hl7HostSettings& host)
{
    // Held from reading the loaded hosts to the reload, so that two saves or removals at once
    // never write an id list made from the same hosts.
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection([&](SqlConnection& connection) { return saveHostOn(connection, host); });
}

bool HL7Settings::saveHostOn(SqlConnection& connection, const Hl7HostSettings& host)
{
    // The row writes below use this connection and so join the transaction; fields and id list
    // become visible together.
    SqlTransaction transaction(connection);
    if (!transaction.begun()) {
        logError(hl7SettingsTag) << "Cannot save hosts settings: " << transaction.begun().error().text();
        return false;
    }
    if (!writeHostFields(connection, host))
        return false;
    QString text;
    QString storedText;
    {
        QReadLocker lock(&m_hostsLock);
        text = idListText(m_hosts, std::nullopt, host.id);
        storedText = m_hostIdListText;
    }
    // Changing a listed host normally leaves the text equal and skips this write. A stored "1,,2"
    // loads as hosts 1 and 2, gives "1,2", and is rewritten.
    if (text != storedText && !writeIdList(connection, text))
        return false;
    // The reload comes after the commit and refreshes m_hosts, against which the next save
    // compares. The result is true only when both succeed.
    return transaction.commit() && loadOn(connection);
}

bool HL7Settings::writeHostFields(SqlConnection& connection, const Hl7HostSettings& host)
{
    // Stays empty for a new host, and then every field is written.
    std::optional<Host> loaded;
    for (const Host& candidate : hosts()) {
        if (candidate.id == host.id)
            loaded = candidate;
    }
    for (const Field& field : hostFields()) {
        const QVariant value = field.stored(host);
        // Compares stored forms, so only rows whose saved value would differ are written.
        if (loaded && field.stored(*loaded) == value)
            continue;
        if (!updateOneSettingsOn(connection, hostKey(host.id, field.suffix), value))
            return false;
    }
    return true;
}

bool HL7Settings::writeIdList(SqlConnection& connection, const QString& text)
{
    // Qt binds a null QString as SQL NULL, and joining an empty id list, as after removing the
    // last host, can give one; it is replaced by a text that is not null.
    return updateOneSettingsOn(connection, hostIdListKey, text.isNull() ? QString(QLatin1String("")) : text);
}

bool HL7Settings::removeHost(int id)
{
    // Held until the reload ends, for the same reason as in saveHost().
    QMutexLocker lock(&m_mutex);
    return onSettingsConnection([&](SqlConnection& connection) { return removeHostOn(connection, id); });
}

bool HL7Settings::removeHostOn(SqlConnection& connection, int id)
{
    SqlTransaction transaction(connection);
    if (!transaction.begun())
        return false;
    // hosts() still contains the removed host until the reload, so its id has to be left out of
    // the list explicitly.
    if (!removeTreeOn(connection, QStringLiteral("hl7/host/%1/%").arg(id))
        || !writeIdList(connection, idListText(hosts(), id, std::nullopt)))
        return false;
    return transaction.commit() && loadOn(connection);
}

QHash<QString, QVariant> HL7Settings::exportHosts()
{
    // Loads on demand, so an export also works before the load timer has succeeded. An empty
    // result means that loading failed, since a successful export holds at least the id list.
    if (!isLoaded() && !loadSettings()) {
        logError(hl7SettingsTag) << "Cannot export HL7 settings. Failed to load hosts from DB.";
        return {};
    }
    QHash<QString, QVariant> exported;
    // Fields and id list are both made from this one copy, so a save during the export cannot make
    // them disagree.
    const QList<Host> loadedHosts = hosts();
    for (const Host& host : loadedHosts) {
        const QHash<QString, QVariant> fields = storedFields(host);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it)
            exported.insert(hostKey(host.id, it.key()), it.value());
    }
    exported.insert(hostIdListKey, idListText(loadedHosts, std::nullopt, std::nullopt));
    return exported;
}

QHash<QString, QVariant> HL7Settings::storedFields(const Hl7HostSettings& host)
{
    QHash<QString, QVariant> fields;
    for (const Field& field : hostFields())
        fields.insert(field.suffix, field.stored(host));
    return fields;
}

// Returns the suffix of the first field with the wrong JSON type, or an empty string when all fit.
// Fields before the failing one are already in the host by then, so the caller should discard it
// after an error.
QString HL7Settings::readHostFromBackup(const QJsonObject& fields, Hl7HostSettings& host)
{
    // Only the types of the stored defaults are used, never their values.
    const Host defaults;
    for (const Field& field : hostFields()) {
        const QVariant stored = field.stored(defaults);
        const QJsonValue value = fields.value(field.suffix);
        // A missing text field is loaded as empty text, while a missing number or flag keeps what
        // the host already has. An explicit JSON null is not undefined and fails the type check
        // below.
        if (value.isUndefined()) {
            if (stored.type() == QVariant::String)
                field.load(host, QString());
            continue;
        }
        if (!hasJsonTypeOf(value, stored))
            return field.suffix;
        field.load(host, value.toVariant());
    }
    return QString();
}
