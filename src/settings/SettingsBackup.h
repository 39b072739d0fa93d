#pragma once

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariant>

#include <optional>

// The settings backup: every database setting of the server as one flat JSON object, keyed by
// the settings keys, plus "os". Credentials (see isCredentialSettingKey) are neither written
// into a backup nor taken from one.

// The cached values of the settings groups, the HL7 host keys and "os".
QHash<QString, QVariant> collectAllSettings();
// The JSON form of a value by its key's kind; nothing for a missing or empty value or one that
// does not convert.
std::optional<QJsonValue> settingValueToJson(const QString& key, const QVariant& value);
QJsonObject exportSettingsBackup();

// Writes a backup that passed settingsBackupError: the HL7 hosts and the settings groups in one
// transaction. On failure nothing changes, in the database or in the groups.
bool restoreSettingsBackup(const QJsonObject& backup);
