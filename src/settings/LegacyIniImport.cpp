#include "settings/LegacyIniImport.h"

#include "core/logging/LogModuleTag.h"
#include "core/logging/LogStream.h"
#include "db/TextColumn.h"
#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LegacyConfiguration.h"
#include "settings/LegacyIniText.h"
#include "settings/LoggingSettings.h"
#include "settings/PasswordScrambler.h"
#include "settings/RegionalArchiveSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SettingValueChecks.h"
#include "settings/SettingsRegistry.h"
#include "settings/SettingsWriteTransaction.h"
#include "settings/SmtpSettings.h"

#include <QDir>
#include <QStringList>

#include <QMap>

#include <algorithm>
#include <functional>
#include <limits>
#include <type_traits>
#include <vector>

namespace {

using Parse = std::function<std::optional<QVariant>(const QString&)>;
using Apply = std::function<bool(const QVariant&)>;

constexpr int legacyIniImportHighestPort = 65535;
constexpr int largest = std::numeric_limits<int>::max();
constexpr int smallest = std::numeric_limits<int>::min();
constexpr int secondsPerMinute = 60;
constexpr int bytesPerMebibyte = 1024 * 1024;

// A file value that passes gives the value its setter receives.
struct Check {
    Parse parse;
    QString reason;
    // The setter keeps the text scrambled.
    bool scrambled = false;
};

// One known key of the file: the names it is looked up by (the first present wins), its check,
// and the setter of the setting it becomes.
struct LegacyIniImportRow {
    QStringList keys;
    Check check;
    Apply apply;
    // The name logged when the setter fails; empty: the key read.
    QString failureName;
};

Check flag()
{
    return {[](const QString& text) -> std::optional<QVariant> {
                const std::optional<bool> value = parseBoolText(text);
                return value ? std::optional<QVariant>(*value) : std::nullopt;
            },
            QStringLiteral("invalid bool")};
}

Check integerIn(int lowest, int highest, const QString& reason)
{
    return {[lowest, highest](const QString& text) -> std::optional<QVariant> {
                const std::optional<int> value = parseIntText(text);
                if (!value || *value < lowest || *value > highest)
                    return std::nullopt;
                return QVariant(*value);
            },
            reason};
}

Check atLeast(int lowest)
{
    return integerIn(lowest, largest, QStringLiteral("must be >= %1").arg(lowest));
}

Check between(int lowest, int highest)
{
    return integerIn(lowest, highest, QStringLiteral("must be %1..%2").arg(lowest).arg(highest));
}

Check port()
{
    return integerIn(1, legacyIniImportHighestPort, QStringLiteral("invalid port"));
}

Check integer()
{
    return integerIn(smallest, largest, QStringLiteral("invalid integer"));
}

Check textWhere(const std::function<bool(const QString&)>& accepts, const QString& reason)
{
    return {[accepts](const QString& text) -> std::optional<QVariant> {
                return accepts(text) ? std::optional<QVariant>(text) : std::nullopt;
            },
            reason};
}

// Stored without the blanks around it.
Check aeTitle()
{
    return {[](const QString& text) -> std::optional<QVariant> {
                return isValidAeTitleText(text) ? std::optional<QVariant>(text.trimmed()) : std::nullopt;
            },
            QStringLiteral("invalid AE title")};
}

Check anyText()
{
    return textWhere([](const QString&) { return true; }, QString());
}

Check legacyIniImportNotEmpty()
{
    return textWhere([](const QString& text) { return !text.trimmed().isEmpty(); }, QStringLiteral("empty value"));
}

Check legacyIniImportPassword()
{
    Check check = legacyIniImportNotEmpty();
    check.scrambled = true;
    return check;
}

// Whether the database in use keeps a passed value as its setter writes it.
bool legacyIniImportKeptWhole(const Check& check, const QVariant& value)
{
    if (value.type() != QVariant::String)
        return true;
    return TextColumn::keeps(check.scrambled ? scramblePassword(value.toString()) : value.toString());
}

Check folder()
{
    return {[](const QString& text) -> std::optional<QVariant> {
                return isValidFolderText(text) ? std::optional<QVariant>(QDir::toNativeSeparators(text)) : std::nullopt;
            },
            QStringLiteral("invalid path")};
}

// Read at the time of the check, so that a certificates folder set by an earlier row counts.
Check certificate(const QString& settingKey)
{
    return textWhere(
        [settingKey](const QString& text) {
            return isValidCertificateSetting(settingKey, text, CertSettings::instance()->certsPath());
        },
        QStringLiteral("invalid path"));
}

template <typename Group, typename Value>
Apply to(bool (Group::*setter)(Value))
{
    using Plain = std::decay_t<Value>;
    return [setter](const QVariant& value) { return (Group::instance()->*setter)(value.value<Plain>()); };
}

// A setting kept in a coarser unit than the file's: divided, at least 1.
template <typename Group>
Apply scaled(bool (Group::*setter)(int), int divisor)
{
    return [setter, divisor](const QVariant& value) {
        return (Group::instance()->*setter)(qMax(1, value.toInt() / divisor));
    };
}

// Looked up by the key and its older names.
LegacyIniImportRow row(const char* key, const Check& check, const Apply& apply, const QString& failureName = QString())
{
    return {LegacyConfiguration::keysOf(QLatin1String(key)), check, apply, failureName};
}

const std::vector<LegacyIniImportRow>& rows()
{
    using Http = HttpServiceSettings;
    using Services = ServicesSettings;
    using Cert = CertSettings;
    using Storage = ArchivingAndStorageSettings;
    using Regional = RegionalArchiveSettings;
    using Smtp = SmtpSettings;
    using Exchange = ExchangeSettings;
    static const std::vector<LegacyIniImportRow> table{
        row("http_server/port", port(), to(&Http::setHttpPort)),
        row("http_server/acceptable_address", anyText(), to(&Http::setWebAcceptAddress)),
        row("web_admin/session_timeout", atLeast(1), to(&Http::setWebLifetime)),
        row("import/chunk_size", atLeast(1), to(&Http::setMaxHttpPayloadSize)),
        row("import/session_timeout", atLeast(1), to(&Http::setImportSessionTimeout)),
        row("wado/study_web_service/enabled", flag(), to(&Services::setWadoStudyWebServiceEnabled)),
        row("wado/study_web_service/port", port(), to(&Services::setWadoStudyWebServicePort)),
        row("dicom/ae_title", aeTitle(), to(&Services::setAeTitle)),
        row("dicom/accept_unknown", flag(), to(&Services::setAcceptUnknown)),
        row("dicom/store_service/unsecure/enabled", flag(), to(&Services::setStoreServiceUnsecureEnabled)),
        row("dicom/store_service/unsecure/port", port(), to(&Services::setStoreServiceUnsecurePort)),
        row("dicom/mwl_service/unsecure/enabled", flag(), to(&Services::setMwlServiceUnsecureEnabled)),
        row("dicom/mwl_service/unsecure/port", port(), to(&Services::setMwlServiceUnsecurePort)),
        row("dicom/cut_accession_and_studyid_to_standard", flag(), to(&Services::setCutAccessionAndStudyIdToStandard)),
        row("dicom/ups_service/unsecure/enabled", flag(), to(&Services::setUpsServiceUnsecureEnabled)),
        row("dicom/ups_service/unsecure/port", port(), to(&Services::setUpsServiceUnsecurePort)),
        row("dicom/store_service/secure/enabled", flag(), to(&Services::setStoreServiceSecureEnabled)),
        row("dicom/store_service/secure/port", port(), to(&Services::setStoreServiceSecurePort)),
        row("dicom/mwl_service/secure/enabled", flag(), to(&Services::setMwlServiceSecureEnabled)),
        row("dicom/mwl_service/secure/port", port(), to(&Services::setMwlServiceSecurePort)),
        row("dicom/tls/certs_path", certificate(Cert::certsPathKey), to(&Cert::setCertsPath)),
        row("dicom/tls/trusted_certs_path", certificate(Cert::trustedCertsPathKey), to(&Cert::setTrustedCertsPath)),
        row("dicom/tls/scu_private_key", certificate(Cert::scuPrivateKeyKey), to(&Cert::setScuPrivateKey)),
        row("dicom/tls/scu_public_cert", certificate(Cert::scuPublicCertKey), to(&Cert::setScuPublicCert)),
        row("dicom/tls/scp_private_key", certificate(Cert::scpPrivateKeyKey), to(&Cert::setScpPrivateKey)),
        row("dicom/tls/scp_public_cert", certificate(Cert::scpPublicCertKey), to(&Cert::setScpPublicCert)),
        row("overwrite_image", flag(), to(&Storage::setOverwriteImage), QStringLiteral("overwrite_image")),
        row("storage/free_disk_space_limit", atLeast(0), to(&Services::setFreeDiskSpaceLimit)),
        row("storage/dcm_temporary_folder", folder(), to(&Services::setTemporaryFolder)),
        row("workers/thread_count", atLeast(0), to(&Storage::setWorkerThreadCount)),
        row("workers/delay", atLeast(0), to(&Storage::setWorkerDelay)),
        // Minutes in the file, hours in the settings.
        row("storage/garbage_collector_start_frequency", integerIn(1, largest, QStringLiteral("must be >= 1 minute")),
            scaled(&Storage::setGarbageCollectorStartFrequency, secondsPerMinute),
            QStringLiteral("garbage_collector_freq")),
        row("storage/disk_free_space_check_frequency", atLeast(10), to(&Storage::setDiskFreeSpaceCheckFrequency)),
        row("compression/level", between(0, 9), to(&Storage::setCompressionLevel)),
        row("compression/compress_after", atLeast(0), to(&Storage::setCompressAfter)),
        row("autoremove/store_days", atLeast(0), to(&Storage::setAutoremoveStoreDays)),
        row("autoremove/threshold", atLeast(-1), to(&Storage::setAutoremoveThreshold)),
        row("autoremove/by_storage_enabled", flag(), to(&Storage::setAutoremoveByStorageEnabled)),
        row("autoremove/remove_not_uploaded_enabled", flag(), to(&Storage::setRemoveNotUploadedEnabled)),
        row("workers/compression_task_count", atLeast(0), to(&Storage::setCompressionTaskCount)),
        row("workers/autoremove_task_count", atLeast(0), to(&Storage::setAutoremoveTaskCount)),
        row("workers/regional_pacs_task_count", atLeast(0), to(&Storage::setRegionalArchiveTaskCount)),
        row("workers/autoremove_by_storage_task_count", atLeast(0), to(&Storage::setAutoremoveByStorageTaskCount)),
        row("notifications/storage_free_space_limit", atLeast(-1), to(&Storage::setNotifyFreeSpaceLimit)),
        row("regional_pacs/enabled", flag(), to(&Regional::setEnabled)),
        row("regional_pacs/address", legacyIniImportNotEmpty(), to(&Regional::setAddress)),
        row("regional_pacs/ae_title", legacyIniImportNotEmpty(), to(&Regional::setAeTitle)),
        row("regional_pacs/port", port(), to(&Regional::setPort)),
        row("regional_pacs/use_tls", flag(), to(&Regional::setUseTls)),
        row("regional_pacs/extended_search_enabled", flag(), to(&Regional::setExtendedSearchEnabled)),
        row("regional_pacs/preferred_ts", anyText(), to(&Regional::setPreferredTs)),
        row("regional_pacs/storage_commitment_enabled", flag(), to(&Regional::setStorageCommitmentEnabled)),
        row("regional_pacs/storage_commitment_interval", atLeast(0), to(&Regional::setStorageCommitmentInterval)),
        row("regional_pacs/connection_timeout", atLeast(0), to(&Regional::setDcmConnectionTimeout)),
        row("regional_pacs/tcp_connection_timeout", atLeast(0), to(&Regional::setTcpConnectionTimeout)),
        row("regional_pacs/upload_timeout", atLeast(1), to(&Regional::setUploadTimeout)),
        row("regional_pacs/association_timeout", atLeast(0), to(&Regional::setAssociationTimeout)),
        row("regional_pacs/cert_filename", anyText(), to(&Regional::setCert)),
        row("logger/level", textWhere(isValidLogLevelText, QStringLiteral("invalid logger level")),
            to(&LoggingSettings::setLogLevel)),
        // Bytes in the file, MiB in the settings.
        row("logger/max_file_size", integer(), scaled(&LoggingSettings::setMaxFileSize, bytesPerMebibyte)),
        row("logger/max_file_count", integer(), to(&LoggingSettings::setMaxFileCount)),
        row("logger/files_path", folder(), to(&LoggingSettings::setDirPath)),
        row("events/event_lifetime", integer(), to(&EventsSettings::setEventLifetime)),
        row("events/check_interval", integer(), to(&EventsSettings::setCheckInterval)),
        row("events/attempts_process_event", integer(), to(&EventsSettings::setAttemptsProcessEvent)),
        row("notifications/target_email", textWhere(isValidEmailAddress, QStringLiteral("invalid email")),
            to(&Smtp::setNotifyTargetEmail)),
        row("smtp/host", textWhere(isValidHostText, QStringLiteral("invalid host")), to(&Smtp::setSmtpHost)),
        row("smtp/port", port(), to(&Smtp::setSmtpPort)),
        row("smtp/user", legacyIniImportNotEmpty(), to(&Smtp::setSmtpUser)),
        row("smtp/password", legacyIniImportPassword(), to(&Smtp::setSmtpPassword)),
        row("smtp/connection_type", between(0, 3), to(&Smtp::setSmtpConType)),
        row("exchange/enabled", flag(), to(&Exchange::setEnabled)),
        row("exchange/host", legacyIniImportNotEmpty(), to(&Exchange::setHost)),
        row("exchange/name", legacyIniImportNotEmpty(), to(&Exchange::setName)),
        row("exchange/port", port(), to(&Exchange::setPort)),
        row("exchange/channel", atLeast(0), to(&Exchange::setChannel)),
        row("exchange/url", legacyIniImportNotEmpty(), to(&Exchange::setUrl)),
        row("exchange/user", legacyIniImportNotEmpty(), to(&Exchange::setUser)),
        row("exchange/password", legacyIniImportPassword(), to(&Exchange::setPassword)),
    };
    return table;
}

// Keys a file may set that the import leaves alone: the login data change only with the current
// password, and the master cookie opens the service without one.
const QStringList& credentialKeys()
{
    static const QStringList keys = LegacyConfiguration::keysOf(QStringLiteral("http_server/master_cookie"))
        + LegacyConfiguration::keysOf(QStringLiteral("web_admin/login"))
        + LegacyConfiguration::keysOf(QStringLiteral("web_admin/password"));
    return keys;
}

// Drops (and logs) what the file leaves unset or must not change.
void dropSkippedKeys(QMap<QString, QString>& settings)
{
    for (auto it = settings.begin(); it != settings.end();) {
        if (isUnsetIniValue(it.key(), it.value())) {
            logWarn(LogModuleTag::Http) << "INI import: skipped unset setting '" << it.key() << "'";
            it = settings.erase(it);
        } else if (credentialKeys().contains(it.key())) {
            logWarn(LogModuleTag::Http) << "INI import: skipped credential setting '" << it.key() << "'";
            it = settings.erase(it);
        } else {
            ++it;
        }
    }
}

LegacyIniImport::Result legacyIniImportFailed()
{
    return {LegacyIniImport::Outcome::Failed, QString(), QString()};
}

}  // namespace

LegacyIniImport::Result LegacyIniImport::run(const QByteArray& text)
{
    QMap<QString, QString> settings = parseLegacyConfiguration(text);
    dropSkippedKeys(settings);
    if (!loadAllSettingsNow())
        return legacyIniImportFailed();
    SettingsWriteTransaction transaction;
    if (!transaction.begun())
        return legacyIniImportFailed();
    for (const LegacyIniImportRow& entry : rows()) {
        const auto present = std::find_if(entry.keys.cbegin(), entry.keys.cend(),
                                          [&](const QString& key) { return settings.contains(key); });
        if (present == entry.keys.cend())
            continue;
        const std::optional<QVariant> value = entry.check.parse(settings.value(*present));
        if (!value) {
            logError(LogModuleTag::Http) << "Abort transaction in apply settings from ini";
            logWarn(LogModuleTag::Http) << "INI import: validation failed for key '" << *present
                                        << "': " << entry.check.reason;
            return {Outcome::Refused, *present, entry.check.reason};
        }
        if (!legacyIniImportKeptWhole(entry.check, *value)) {
            logWarn(LogModuleTag::Http) << "INI import: the value of '" << *present << "' is too long to keep";
            return {Outcome::Refused, *present, QStringLiteral("longer than the database keeps")};
        }
        if (!entry.apply(*value)) {
            logError(LogModuleTag::Http) << "Failed to apply setting:"
                                         << (entry.failureName.isEmpty() ? *present : entry.failureName);
            return legacyIniImportFailed();
        }
    }
    if (!transaction.commit())
        return legacyIniImportFailed();
    logInfo(LogModuleTag::Http) << "Success apply ini settings";
    return {Outcome::Applied, QString(), QString()};
}
