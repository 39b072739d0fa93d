/*
 * Collects the settings into one flat map, writes them out as a JSON object and stores such an
 * object again. On the way out, the key's kind decides the JSON type, and values that don't
 * convert are left out; on the way in, each value becomes text and goes to the groups owning the
 * keys, inside one transaction. The restore doesn't check values itself, so settingsBackupError()
 * has to pass first.
 */
#include "settings/SettingsBackup.h"

#include "settings/BaseSettings.h"
#include "settings/HL7Settings.h"
#include "settings/Hl7HostsBackup.h"
#include "settings/SettingKinds.h"
#include "settings/SettingValueChecks.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"

#include <cmath>

namespace {

const QString settingsBackupOsKey = QStringLiteral("os");
const QString exportedOs = QStringLiteral("windows");
// Host members are kept out of the group values, since Hl7HostsBackup reads them from the backup
// itself.
const QString settingsBackupHostPrefix = QStringLiteral("hl7/host/");
// Doubles hold every integer up to this size exactly.
constexpr double largestExactInteger = 9007199254740992.0;

std::optional<QJsonValue> integerToJson(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
        return QJsonValue(value.toInt());
    default:
        break;
    }
    // A setting cached as text still becomes a number: " 104 " gives 104, while "104x" gives
    // nothing and is left out.
    const std::optional<int> number = parseIntText(value.toString());
    return number ? std::optional<QJsonValue>(*number) : std::nullopt;
}

std::optional<QJsonValue> booleanToJson(const QVariant& value)
{
    if (value.type() == QVariant::Bool)
        return QJsonValue(value.toBool());
    // Also covers a number, whose text is "1" or "0": an int 1 is exported as true.
    const std::optional<bool> flag = parseBoolText(value.toString());
    return flag ? std::optional<QJsonValue>(*flag) : std::nullopt;
}

std::optional<QJsonValue> textToJson(const QVariant& value)
{
    const QString text = value.toString();
    // An unset text is left out because the checks of a restore refuse an empty text for many
    // keys, so the server's own export would fail there.
    return text.isEmpty() ? std::nullopt : std::optional<QJsonValue>(text);
}

// A key of no fixed kind follows the type of its value.
std::optional<QJsonValue> valueToJsonByType(const QVariant& value)
{
    switch (value.type()) {
    case QVariant::Bool:
        return QJsonValue(value.toBool());
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
        return QJsonValue(value.toInt());
    case QVariant::String:
        return textToJson(value);
    default:
        return std::nullopt;
    }
}

// The text a restored value is stored as, the same the groups' setters write. An integer setting
// takes a number as it was checked: a fraction counts as 0.
QString storedText(const QString& key, const QJsonValue& value)
{
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (!value.isDouble())
        return value.toString();
    if (isIntegerSettingKey(key))
        return QString::number(value.toInt());
    const double number = value.toDouble();
    // Whole numbers go through qint64 because QString::number(double) keeps six significant
    // digits: 1234567 would become "1.23457e+06". The size limit also keeps the cast within the
    // range of qint64.
    if (std::trunc(number) == number && std::fabs(number) <= largestExactInteger)
        return QString::number(static_cast<qint64>(number));
    return QString::number(number);
}

// Lets the restore leave out a group when the backup has none of its keys.
bool touchesGroup(const BaseSettings& group, const QHash<QString, QVariant>& values)
{
    for (const QString& key : group.keys()) {
        if (values.contains(key))
            return true;
    }
    return false;
}

}  // namespace

QHash<QString, QVariant> collectAllSettings()
{
    QHash<QString, QVariant> all;
    for (BaseSettings* group : settingsGroups()) {
        for (const QString& key : group->keys())
            all.insert(key, group->cachedValue(key));
    }
    const QHash<QString, QVariant> hosts = HL7Settings::instance()->exportHosts();
    for (auto it = hosts.cbegin(); it != hosts.cend(); ++it)
        all.insert(it.key(), it.value());
    // Inserted last, so it replaces an equal key from a group or host.
    all.insert(settingsBackupOsKey, exportedOs);
    return all;
}

std::optional<QJsonValue> settingValueToJson(const QString& key, const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // The order matters for keys matching two kinds: text wins over integer, and integer over
    // boolean.
    if (isStringSettingKey(key))
        return textToJson(value);
    if (isIntegerSettingKey(key))
        return integerToJson(value);
    if (isBooleanSettingKey(key))
        return booleanToJson(value);
    return valueToJsonByType(value);
}

QJsonObject exportSettingsBackup()
{
    QJsonObject backup;
    const QHash<QString, QVariant> all = collectAllSettings();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (isCredentialSettingKey(it.key()))
            continue;
        if (const std::optional<QJsonValue> json = settingValueToJson(it.key(), it.value()))
            backup.insert(it.key(), *json);
    }
    return backup;
}

bool restoreSettingsBackup(const QJsonObject& backup)
{
    QHash<QString, QVariant> values;
    for (auto it = backup.constBegin(); it != backup.constEnd(); ++it) {
        // Keys that belong to no group may enter the map too; they don't cause a group to be
        // updated.
        if (!it.key().startsWith(settingsBackupHostPrefix) && !isCredentialSettingKey(it.key()))
            values.insert(it.key(), storedText(it.key(), it.value()));
    }
    const Hl7HostsBackup hosts(backup);
    SettingsWriteTransaction transaction;
    // The conditions run from left to right, so the hosts are written only once the transaction
    // has begun and their part of the backup has parsed without an error.
    if (!transaction.begun() || !hosts.error().isEmpty() || !hosts.apply())
        return false;
    for (BaseSettings* group : settingsGroups()) {
        if (touchesGroup(*group, values) && !group->updateListOfSettings(values, true))
            return false;
    }
    // The only way to success. Each earlier return leaves the transaction uncommitted.
    return transaction.commit();
}
