/*
 * Parses and checks single setting values given as text. The two parsers return an empty optional
 * for text they can't read, so a caller can tell "no value" from false or 0; the other checks only
 * answer yes or no and leave the text as it was.
 */
#include "settings/SettingValueChecks.h"

#include "settings/CertSettings.h"
#include "settings/FolderValidation.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

constexpr int longestAeTitle = 16;

// hasMatch() is also true for a match in the middle of the text, so each pattern passed in has to
// carry its own ^ and $.
bool settingValueChecksMatchesWhole(const QRegularExpression& expression, const QString& text)
{
    return expression.match(text).hasMatch();
}

}  // namespace

std::optional<bool> parseBoolText(const QString& text)
{
    const QString word = text.trimmed().toLower();
    if (word == QLatin1String("true") || word == QLatin1String("1"))
        return true;
    if (word == QLatin1String("false") || word == QLatin1String("0"))
        return false;
    return std::nullopt;
}

std::optional<int> parseIntText(const QString& text)
{
    bool number = false;
    // The flag is false for an empty text and on overflow, so "2147483648" gives nothing instead
    // of a wrapped number.
    const int value = text.trimmed().toInt(&number, 10);
    return number ? std::optional<int>(value) : std::nullopt;
}

bool isValidAeTitleText(const QString& text)
{
    static const QRegularExpression allowed(QStringLiteral("^[^\\\\\\x00-\\x1F\\x7F]+$"));
    // The length counts after trimming: 16 characters with a blank on each side pass. Blanks
    // inside the title are allowed.
    const QString title = text.trimmed();
    return !title.isEmpty() && title.size() <= longestAeTitle && settingValueChecksMatchesWhole(allowed, title);
}

bool isValidHostText(const QString& text)
{
    const QString host = text.trimmed();
    return !host.isEmpty() && !host.contains(QLatin1Char(' '));
}

bool isValidEmailAddress(const QString& text)
{
    // Nothing is trimmed here, so a leading blank is refused, as is a one-letter ending after the
    // last dot.
    static const QRegularExpression address(QStringLiteral("^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}$"));
    return !text.isEmpty() && settingValueChecksMatchesWhole(address, text);
}

bool isValidLogLevelText(const QString& text)
{
    static const QStringList levels{QStringLiteral("TRACE"), QStringLiteral("DEBUG"), QStringLiteral("INFO"),
                                    QStringLiteral("WARN"),  QStringLiteral("ERROR"), QStringLiteral("FATAL")};
    return levels.contains(text);
}

bool isValidFolderText(const QString& text)
{
    QString message;
    return validateFolderPath(text, message);
}

bool isCertificateFileKey(const QString& key)
{
    return key == CertSettings::scuPrivateKeyKey || key == CertSettings::scuPublicCertKey
        || key == CertSettings::scpPrivateKeyKey || key == CertSettings::scpPublicCertKey;
}

bool isValidCertificateSetting(const QString& key, const QString& path, const QString& certsFolder)
{
    if (key == CertSettings::certsPathKey)
        return isValidFolderText(path);
    // Both the files and the remaining folders must lie inside; only the folders go on to the
    // folder check.
    const bool inside = !path.trimmed().isEmpty() && isPathInsideFolder(path, certsFolder);
    if (isCertificateFileKey(key))
        return inside;
    return inside && isValidFolderText(path);
}
