#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

// The text of an older installation's INI-style configuration file.

// The settings of the text by full key: "<section>/<key>", or the key alone before the first
// section line. Lines are trimmed; empty lines and those beginning with ";" or "#" are comments,
// lines without "=" are ignored, a value quoted with double quotes loses them, and a later line
// replaces an earlier one of the same key.
QMap<QString, QString> parseLegacyConfiguration(const QByteArray& text);

// Whether the file leaves the setting unset: an empty value, or an SMTP port of 0.
bool isUnsetIniValue(const QString& key, const QString& value);
