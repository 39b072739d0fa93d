#pragma once

#include <QString>

#include <optional>

// Checks of setting values shared by the settings backup and the legacy INI import. Texts are
// trimmed by the checks where the setting is stored trimmed.

// "true" or "1", "false" or "0", trimmed, any letter case; nothing for any other text.
std::optional<bool> parseBoolText(const QString& text);
// A decimal 32-bit integer, trimmed.
std::optional<int> parseIntText(const QString& text);
// 1 to 16 characters, no backslash, no control character.
bool isValidAeTitleText(const QString& text);
// Not empty and without blanks.
bool isValidHostText(const QString& text);
bool isValidEmailAddress(const QString& text);
// "TRACE", "DEBUG", "INFO", "WARN", "ERROR" or "FATAL", exactly.
bool isValidLogLevelText(const QString& text);
// A folder the server may write to (see validateFolderPath), without its message.
bool isValidFolderText(const QString& text);

// Whether the key names a key or certificate file of the TLS settings, which must lie in the
// certificates folder, rather than a folder.
bool isCertificateFileKey(const QString& key);
// A certificates setting: the folders pass the folder check (the trusted folder must also lie in
// the certificates folder), the files must lie in the certificates folder.
bool isValidCertificateSetting(const QString& key, const QString& path, const QString& certsFolder);
