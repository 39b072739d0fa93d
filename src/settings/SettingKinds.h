#pragma once

#include <QString>

// The value kind of a settings key in a settings backup: what JSON type it is written as and
// checked against. Keys of none of the three kinds follow the type of their current value.
bool isStringSettingKey(const QString& key);
bool isIntegerSettingKey(const QString& key);
bool isBooleanSettingKey(const QString& key);

// Keys that a backup neither carries nor restores: the administrator login data, the master
// cookie and the stored e-mail and message-broker passwords. They change only through their
// own endpoints.
bool isCredentialSettingKey(const QString& key);
