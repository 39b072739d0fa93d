/*
 * Reads the HL7 hosts out of a settings backup, checks them, and puts them in place of the
 * server's hosts. The constructor collects the ids and groups the members by host, then readHosts
 * turns each group into checked settings; the first wrong member puts its key in m_error and ends
 * the reading. error() has to be empty before apply() is called, because a reading that stopped
 * early leaves m_ids incomplete and apply() removes the hosts missing from it.
 */
#include "settings/Hl7HostsBackup.h"

#include "core/logging/LogStream.h"
#include "db/TextColumn.h"
#include "settings/HL7Settings.h"

#include <QJsonValue>

#include <optional>

namespace {

const QString hl7HostsBackupHostPrefix = QStringLiteral("hl7/host/");
const QString portField = QStringLiteral("port");
const QString encodingField = QStringLiteral("encoding");
constexpr int hl7HostsBackupHighestPort = 65535;

// Base 10 is fixed, so "0x10" gives nullopt, as does a number outside the range of int.
std::optional<int> decimal(const QString& text)
{
    bool number = false;
    const int value = text.toInt(&number, 10);
    return number ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

Hl7HostsBackup::Hl7HostsBackup(const QJsonObject& backup)
{
    QMap<int, QJsonObject> fields;
    for (auto it = backup.constBegin(); it != backup.constEnd() && m_error.isEmpty(); ++it) {
        if (it.key() == HL7Settings::hostIdListKey) {
            readIdList(it.value());
            continue;
        }
        if (!it.key().startsWith(hl7HostsBackupHostPrefix))
            continue;
        const QString rest = it.key().mid(hl7HostsBackupHostPrefix.size());
        const int slash = rest.indexOf(QLatin1Char('/'));
        // Skips a key with no slash after the prefix (-1) or with an empty id (0); neither counts
        // as an error.
        if (slash < 1)
            continue;
        const std::optional<int> id = decimal(rest.left(slash));
        if (!id) {
            m_error = it.key();
            return;
        }
        m_ids.insert(*id);
        // "hl7/host/7/port" becomes the member "port" of group 7, the form readHostFromBackup
        // takes.
        fields[*id].insert(rest.mid(slash + 1), it.value());
    }
    if (m_error.isEmpty())
        readHosts(fields);
}

void Hl7HostsBackup::readIdList(const QJsonValue& value)
{
    if (!value.isString()) {
        m_error = HL7Settings::hostIdListKey;
        return;
    }
    for (const QString& part : value.toString().split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const std::optional<int> id = decimal(part.trimmed());
        if (!id) {
            m_error = HL7Settings::hostIdListKey;
            return;
        }
        m_ids.insert(*id);
    }
}

void Hl7HostsBackup::readHosts(const QMap<int, QJsonObject>& fields)
{
    // An id that is only in the id list has no group here, so it stays in m_ids without an entry
    // in m_hosts, and apply() neither removes nor saves that host.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        const QString prefix = hl7HostsBackupHostPrefix + QString::number(it.key()) + QLatin1Char('/');
        Hl7HostSettings host;
        host.id = it.key();
        const QString wrongField = HL7Settings::readHostFromBackup(*it, host);
        if (!wrongField.isEmpty()) {
            m_error = prefix + wrongField;
            return;
        }
        // The range is checked on the JSON value because host.port has 16 bits, where 70000 would
        // turn into 4464. toInt() gives 0 for anything but a whole number, so 80.5 is refused too.
        const QJsonValue port = it->value(portField);
        if (!port.isUndefined() && (port.toInt() < 1 || port.toInt() > hl7HostsBackupHighestPort)) {
            m_error = prefix + portField;
            return;
        }
        // A backup leaves an empty encoding out; one it names must be a codec the program has.
        if (it->contains(encodingField) && !host.hasKnownEncoding()) {
            m_error = prefix + encodingField;
            return;
        }
        const QString overlong = overlongField(*it, host);
        if (!overlong.isEmpty()) {
            m_error = prefix + overlong;
            return;
        }
        m_hosts.insert(host.id, host);
    }
}

QString Hl7HostsBackup::overlongField(const QJsonObject& fields, const Hl7HostSettings& host)
{
    const QHash<QString, QVariant> stored = HL7Settings::storedFields(host);
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const auto value = stored.constFind(it.key());
        if (value != stored.cend() && !TextColumn::keeps(value->toString()))
            return it.key();
    }
    return QString();
}

bool Hl7HostsBackup::apply() const
{
    if (!namesHosts())
        return true;
    HL7Settings& settings = *HL7Settings::instance();
    // hosts() returns a list by value, so the reloads done by removeHost do not disturb this loop.
    for (const Hl7HostSettings& host : settings.hosts()) {
        if (m_ids.contains(host.id))
            continue;
        if (!settings.removeHost(host.id)) {
            logError() << "Cannot remove the HL7 host " << QString::number(host.id) << " while restoring settings";
            // Earlier removals are not undone here; that is up to the enclosing transaction.
            return false;
        }
    }
    for (const Hl7HostSettings& host : m_hosts) {
        if (!settings.saveHost(host)) {
            logError() << "Cannot save the HL7 host " << QString::number(host.id) << " while restoring settings";
            return false;
        }
    }
    return true;
}
