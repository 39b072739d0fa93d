/*
 * Decides whether a backup may be restored and returns an empty text if so, otherwise the key at
 * fault or a sentence with the reason. The operating system is checked first, then each member
 * whose key the server currently has, then the temporary folder against the other folders, and
 * last the HL7 hosts. A member is judged by the first check that applies to its key: certificate
 * setting, own rule, port, boolean, or the type of the current value. Nothing is changed, so a
 * refusal leaves the settings as they were.
 */
#include "settings/SettingsBackupValidation.h"

#include "db/TextColumn.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/Hl7HostsBackup.h"
#include "settings/LoggingSettings.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/SettingsBackup.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingKinds.h"
#include "settings/SettingValueChecks.h"
#include "settings/SmtpSettings.h"
#include "settings/TemporaryFolderConflict.h"

#include <QDir>
#include <QHash>

#include <functional>
#include <limits>
#include <optional>

// The checks of a backup's members. A key the server does not know passes unchecked (and is not
// restored); a known one must have the JSON type of its kind and lie within the bounds its
// setters and readers assume.

namespace {

using Rule = std::function<bool(const QJsonValue&)>;

const QString settingsBackupValidationOsKey = QStringLiteral("os");
const QString otherOsReason = QStringLiteral("Configuration file for servers on other operating systems");
const QString settingsBackupValidationCertPrefix = QStringLiteral("CERT/");
const QString settingsBackupValidationPortSuffix = QStringLiteral("/port");
constexpr int settingsBackupValidationHighestPort = 65535;
// toInt() can't exceed this, so with it as the upper bound only the lower one has an effect.
constexpr int unbounded = std::numeric_limits<int>::max();

// Wraps a plain text check as a rule that also asks for a JSON string. Without that test,
// toString() would turn a number into an empty text and the type error would be hidden.
Rule settingsBackupValidationText(bool (*check)(const QString&))
{
    return [check](const QJsonValue& value) { return value.isString() && check(value.toString()); };
}

bool notEmptyTrimmed(const QString& settingsBackupValidationText)
{
    return !settingsBackupValidationText.trimmed().isEmpty();
}

bool settingsBackupValidationNotEmpty(const QString& settingsBackupValidationText)
{
    return !settingsBackupValidationText.isEmpty();
}

// A fraction or a number beyond 32 bits reads as 0.
Rule settingsBackupValidationNumber(int lowest, int highest = unbounded)
{
    // The bounds see the value as it will be stored. With a lowest value of 1, the fraction 2.5
    // reads as 0 and is refused; with 0 it passes and storedText() writes "0". A port of 70000
    // fails the upper bound of 65535, and the string "104" fails isDouble().
    return [lowest, highest](const QJsonValue& value) {
        return value.isDouble() && value.toInt() >= lowest && value.toInt() <= highest;
    };
}

// For numbers without bounds: negative ones pass too.
bool anyNumber(const QJsonValue& value)
{
    return value.isDouble();
}

// The comparison is case-sensitive after trimming: " linux " passes and "Windows" doesn't.
bool isKnownOs(const QJsonValue& value)
{
    const QString os = value.toString().trimmed();
    return os == QLatin1String("windows") || os == QLatin1String("linux");
}

const QHash<QString, Rule>& rulesByKey()
{
    using Storage = ArchivingAndStorageSettings;
    using Regional = RegionalArchiveSettings;
    using Http = HttpServiceSettings;
    // Each key in integerKeys() has an entry here, and a new one needs its own unless it ends in
    // /port. Text keys without an entry fall through to hasTypeOf(). A lowest value of -1 admits
    // -1 itself, which a 0 there would refuse in a backup that holds it.
    static const QHash<QString, Rule> rules{
        {ServicesSettings::aeTitleKey, settingsBackupValidationText(isValidAeTitleText)},
        {ServicesSettings::temporaryFolderKey, settingsBackupValidationText(isValidFolderText)},
        {LoggingSettings::dirPathKey, settingsBackupValidationText(isValidFolderText)},
        {SmtpSettings::smtpHostKey, settingsBackupValidationText(isValidHostText)},
        {SmtpSettings::smtpUserKey, settingsBackupValidationText(notEmptyTrimmed)},
        {SmtpSettings::smtpPasswordKey, settingsBackupValidationText(settingsBackupValidationNotEmpty)},
        {SmtpSettings::notifyTargetEmailKey, settingsBackupValidationText(isValidEmailAddress)},
        {SmtpSettings::smtpConTypeKey, settingsBackupValidationNumber(0, 3)},
        {ExchangeSettings::hostKey, settingsBackupValidationText(notEmptyTrimmed)},
        {ExchangeSettings::urlKey, settingsBackupValidationText(notEmptyTrimmed)},
        {ExchangeSettings::userKey, settingsBackupValidationText(notEmptyTrimmed)},
        {ExchangeSettings::channelKey, settingsBackupValidationNumber(0)},
        {Regional::aeTitleKey, settingsBackupValidationText(notEmptyTrimmed)},
        {Regional::addressKey, settingsBackupValidationText(notEmptyTrimmed)},
        {Regional::dcmConnectionTimeoutKey, settingsBackupValidationNumber(0)},
        {Regional::tcpConnectionTimeoutKey, settingsBackupValidationNumber(0)},
        {Regional::storageCommitmentIntervalKey, settingsBackupValidationNumber(0)},
        {Regional::associationTimeoutKey, settingsBackupValidationNumber(0)},
        {Regional::uploadTimeoutKey, settingsBackupValidationNumber(1)},
        {Storage::compressionLevelKey, settingsBackupValidationNumber(0, 9)},
        {Storage::compressAfterKey, settingsBackupValidationNumber(0)},
        {Storage::autoremoveStoreDaysKey, settingsBackupValidationNumber(0)},
        {Storage::compressionTaskCountKey, settingsBackupValidationNumber(0)},
        {Storage::autoremoveTaskCountKey, settingsBackupValidationNumber(0)},
        {Storage::regionalArchiveTaskCountKey, settingsBackupValidationNumber(0)},
        {Storage::workerThreadCountKey, settingsBackupValidationNumber(0)},
        {Storage::workerDelayKey, settingsBackupValidationNumber(0)},
        {Storage::autoremoveByStorageTaskCountKey, settingsBackupValidationNumber(0)},
        {ServicesSettings::freeDiskSpaceLimitKey, settingsBackupValidationNumber(0)},
        {Storage::autoremoveThresholdKey, settingsBackupValidationNumber(-1)},
        {Storage::notifyFreeSpaceLimitKey, settingsBackupValidationNumber(-1)},
        {Storage::diskFreeSpaceCheckFrequencyKey, settingsBackupValidationNumber(10)},
        {Storage::garbageCollectorStartFrequencyKey, settingsBackupValidationNumber(1)},
        {Http::webLifetimeKey, settingsBackupValidationNumber(1)},
        {Http::importSessionTimeoutKey, settingsBackupValidationNumber(1)},
        {Http::maxHttpPayloadSizeKey, settingsBackupValidationNumber(1)},
        {Http::idleTimeoutKey, settingsBackupValidationNumber(1)},
        {Http::requestTimeoutKey, settingsBackupValidationNumber(1)},
        {Http::maxConnectionsKey, settingsBackupValidationNumber(1)},
        {Http::maxConnectionsPerAddressKey, settingsBackupValidationNumber(1)},
        {Http::maxDocumentBodySizeKey, settingsBackupValidationNumber(1)},
        {Http::httpPortKey, settingsBackupValidationNumber(1, settingsBackupValidationHighestPort)},
        {SmtpSettings::smtpPortKey, settingsBackupValidationNumber(1, settingsBackupValidationHighestPort)},
        {LoggingSettings::logLevelKey, settingsBackupValidationText(isValidLogLevelText)},
        {LoggingSettings::maxFileSizeKey, anyNumber},
        {LoggingSettings::maxFileCountKey, anyNumber},
        {EventsSettings::eventLifetimeKey, anyNumber},
        {EventsSettings::checkIntervalKey, anyNumber},
        {EventsSettings::attemptsProcessEventKey, anyNumber},
    };
    return rules;
}

// A current setting without a rule of its own keeps the JSON type of its value.
bool hasTypeOf(const QJsonValue& value, const QVariant& current)
{
    // All integer types and Double share one answer because JSON has a single number type.
    switch (current.type()) {
    case QVariant::Bool:
        return value.isBool();
    case QVariant::Int:
    case QVariant::UInt:
    case QVariant::LongLong:
    case QVariant::ULongLong:
    case QVariant::Double:
        return value.isDouble();
    case QVariant::String:
        return value.isString();
    // Covers a setting that has no value yet: there is no type to compare with, so any JSON value
    // passes.
    default:
        return true;
    }
}

// The certificates folder the backup's file paths must lie in: its own when it names one.
QString certsFolderOf(const QJsonObject& backup)
{
    // A missing member and one that isn't a string both read as empty here and lead to the current
    // folder. Using the backup's own folder first lets a backup move the folder and its files
    // together; against the old folder, the new file paths would be refused.
    const QString named = backup.value(CertSettings::certsPathKey).toString();
    return named.trimmed().isEmpty() ? CertSettings::instance()->certsPath() : named;
}

bool isValidMember(const QString& key, const QJsonValue& value, const QVariant& current, const QString& certsFolder)
{
    // A text is restored as it stands.
    if (value.isString() && !TextColumn::keeps(value.toString()))
        return false;
    // Comes before the port test, so a CERT/ key ending in /port is still checked as a path, in
    // line with settingValueToJson().
    if (key.startsWith(settingsBackupValidationCertPrefix))
        return value.isString() && isValidCertificateSetting(key, value.toString(), certsFolder);
    // An own rule comes before the general port and type checks, because it can be narrower than
    // they are.
    const auto rule = rulesByKey().constFind(key);
    if (rule != rulesByKey().cend())
        return (*rule)(value);
    // Reached by port keys that have no entry in the table, such as hl7/host/a/port.
    if (key.endsWith(settingsBackupValidationPortSuffix))
        return settingsBackupValidationNumber(1, settingsBackupValidationHighestPort)(value);
    // Asked before the current value's type, because a boolean may be cached as the text "true";
    // hasTypeOf() would then demand a string and refuse the true that the export writes.
    if (isBooleanSettingKey(key))
        return value.isBool();
    return hasTypeOf(value, current);
}

// A temporary folder the backup sets anew stands apart from the storages and from the log folder
// the backup leaves; the folder already set passes as it is (the start warns of a clash).
QString temporaryFolderClashOf(const QJsonObject& backup)
{
    const QString folder = backup.value(ServicesSettings::temporaryFolderKey).toString();
    // cleanPath() drops differences of spelling, so D:/tmp/ and D:/tmp count as the same folder.
    // An absent member gives an empty text and leaves nothing to compare.
    if (folder.isEmpty() || QDir::cleanPath(folder) == QDir::cleanPath(ServicesSettings::instance()->temporaryFolder()))
        return QString();
    // The log folder that will hold after the restore: the backup's own if it names one as a
    // string, otherwise the current one.
    const QString logFolder
        = backup.value(LoggingSettings::dirPathKey).toString(LoggingSettings::instance()->dirPath());
    const std::optional<QString> clash = TemporaryFolderConflict::of(folder, logFolder);
    // Three outcomes have to be kept apart: no result means the storages couldn't be read, which
    // refuses the backup; an empty text means no clash; any other text names the clash and goes
    // into the refusal.
    if (!clash)
        return QStringLiteral("The storages can't be read to check the temporary folder %1").arg(folder);
    return clash->isEmpty() ? QString() : TemporaryFolderConflict::refusal(folder, *clash);
}

}  // namespace

// Stops at the first fault. Callers must test the result for being empty and can't assume a key in
// it, since some refusals are whole sentences.
QString settingsBackupError(const QJsonObject& backup)
{
    const QJsonValue os = backup.value(settingsBackupValidationOsKey);
    if (os.isUndefined())
        return QStringLiteral("no info about operating system");
    if (!os.isString())
        return settingsBackupValidationOsKey;
    if (!isKnownOs(os))
        return otherOsReason;
    // Taken once before the loop: its keys define which members are known, and its values supply
    // the types for hasTypeOf().
    const QHash<QString, QVariant> current = collectAllSettings();
    const QString certsFolder = certsFolderOf(backup);
    for (auto it = backup.constBegin(); it != backup.constEnd(); ++it) {
        // The operating system has been checked above, and credentials are never restored, so a
        // bad one is no reason to refuse the rest.
        if (it.key() == settingsBackupValidationOsKey || isCredentialSettingKey(it.key()))
            continue;
        const auto known = current.constFind(it.key());
        if (known != current.cend() && !isValidMember(it.key(), it.value(), *known, certsFolder))
            return it.key();
    }
    // Runs after the loop, so a temporary folder that fails its own folder check is reported by
    // its key before it is compared with other folders.
    const QString clash = temporaryFolderClashOf(backup);
    if (!clash.isEmpty())
        return clash;
    // The same parser that restoreSettingsBackup() uses, so the hosts are judged alike in both
    // places.
    return Hl7HostsBackup(backup).error();
}
