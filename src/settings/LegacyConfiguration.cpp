/*
 * Turns the text of a legacy INI configuration into a LegacyConfiguration record. One table ties
 * fields of the record to the INI keys they may appear under; importLegacyConfiguration parses the
 * text into a map, walks the table, takes the first key present for each field, and converts its
 * text by the type of the field. A field with none of its keys in the map keeps the value the
 * record was constructed with. keysOf reads the same table to give the aliases of a key, so a key
 * added to a row serves both.
 */
#include "settings/LegacyConfiguration.h"

#include "settings/LegacyIniText.h"

#include <initializer_list>
#include <variant>
#include <vector>

namespace LegacyConfigurationFields {

using Member = std::variant<bool LegacyConfiguration::*, int LegacyConfiguration::*, QString LegacyConfiguration::*>;

// One field of the record and its INI keys, in lookup order.
struct Field {
    // Must not be empty, as keysOf calls first() on it. The first key is the current name, the
    // only one keysOf compares; the import tries the others when the ones before them are absent.
    QStringList keys;
    // Names a field without being bound to a record. The alternative it holds decides which assign
    // overload converts the text; a further field type needs both a new alternative in Member and
    // an assign overload, or the code will not compile.
    Member member;
};

// Value is deduced from the member pointer, so a table row names no type: a pointer to an int
// field fills the int alternative of the variant. The keys keep the order they are given in, which
// is their order of precedence.
template <typename Value>
Field field(std::initializer_list<const char*> keys, Value LegacyConfiguration::*member)
{
    Field made{{}, member};
    for (const char* key : keys)
        made.keys << QLatin1String(key);
    return made;
}

// The table is built on the first call, which C++ guards against concurrent callers, and is
// constant afterwards, so references to its rows stay valid while the program runs.
const std::vector<Field>& fields()
{
    // The order of the keys in a row matters, the order of the rows does not, as no two rows share
    // a field. With both "http_server/port" at 8080 and "http/port" at 80 in the map,
    // httpServerPort gets 8080. The keys are looked up exactly as spelled here, so changing a
    // spelling such as "storage/ovewrite-image" would leave that key unread in files that use it.
    static const std::vector<Field> table{
        field({"wado/study_web_service/enabled", "enable_wado_study_web_service"},
              &LegacyConfiguration::wadoStudyWebServiceEnabled),
        field({"wado/study_web_service/port", "wado_study_service_port"},
              &LegacyConfiguration::wadoStudyWebServicePort),
        field({"http_server/port", "http/port"}, &LegacyConfiguration::httpServerPort),
        field({"web_admin/login"}, &LegacyConfiguration::webAdminLogin),
        field({"web_admin/password"}, &LegacyConfiguration::webAdminPassword),
        field({"web_admin/session_timeout"}, &LegacyConfiguration::webAdminSessionTimeout),
        field({"http_server/master_cookie", "master_cookie"}, &LegacyConfiguration::httpServerMasterCookie),
        field({"http_server/acceptable_address", "acceptable_address"},
              &LegacyConfiguration::httpServerAcceptableAddress),
        field({"overwrite_image", "storage/overwrite_image", "storage/ovewrite-image"},
              &LegacyConfiguration::overwriteImage),
        field({"dicom/ae_title"}, &LegacyConfiguration::dicomAeTitle),
        field({"dicom/accept_unknown"}, &LegacyConfiguration::dicomAcceptUnknown),
        field({"dicom/store_service/unsecure/port"}, &LegacyConfiguration::dicomStoreServiceUnsecurePort),
        field({"dicom/mwl_service/unsecure/port"}, &LegacyConfiguration::dicomMwlServiceUnsecurePort),
        field({"dicom/ups_service/unsecure/port"}, &LegacyConfiguration::dicomUpsServiceUnsecurePort),
        field({"storage/free_disk_space_limit"}, &LegacyConfiguration::storageFreeDiskSpaceLimit),
        field({"storage/dcm_temporary_folder", "dicom/temporary_folder"},
              &LegacyConfiguration::storageDcmTemporaryFolder),
        field({"exchange/enabled"}, &LegacyConfiguration::exchangeEnabled),
        field({"exchange/host"}, &LegacyConfiguration::exchangeHost),
        field({"exchange/name"}, &LegacyConfiguration::exchangeName),
        field({"exchange/port"}, &LegacyConfiguration::exchangePort),
        field({"exchange/user"}, &LegacyConfiguration::exchangeUser),
        field({"exchange/password"}, &LegacyConfiguration::exchangePassword),
        field({"exchange/channel"}, &LegacyConfiguration::exchangeChannel),
        field({"exchange/url"}, &LegacyConfiguration::exchangeUrl),
        field({"dicom/store_service/unsecure/enabled"}, &LegacyConfiguration::dicomStoreServiceUnsecureEnabled),
        field({"dicom/mwl_service/unsecure/enabled"}, &LegacyConfiguration::dicomMwlServiceUnsecureEnabled),
        field({"dicom/ups_service/unsecure/enabled"}, &LegacyConfiguration::dicomUpsServiceUnsecureEnabled),
        field({"dicom/store_service/secure/enabled"}, &LegacyConfiguration::dicomStoreServiceSecureEnabled),
        field({"dicom/store_service/secure/port"}, &LegacyConfiguration::dicomStoreServiceSecurePort),
        field({"dicom/mwl_service/secure/enabled"}, &LegacyConfiguration::dicomMwlServiceSecureEnabled),
        field({"dicom/mwl_service/secure/port"}, &LegacyConfiguration::dicomMwlServiceSecurePort),
        field({"dicom/ups_service/secure/enabled"}, &LegacyConfiguration::dicomUpsServiceSecureEnabled),
        field({"dicom/ups_service/secure/port"}, &LegacyConfiguration::dicomUpsServiceSecurePort),
        field({"dicom/cut_accession_and_studyid_to_standard"},
              &LegacyConfiguration::dicomCutAccessionAndStudyidToStandard),
        field({"dicom/tls/certs_path"}, &LegacyConfiguration::dicomTlsCertsPath),
        field({"dicom/tls/trusted_certs_path"}, &LegacyConfiguration::dicomTlsTrustedCertsPath),
        field({"dicom/tls/scu_private_key"}, &LegacyConfiguration::dicomTlsScuPrivateKey),
        field({"dicom/tls/scu_public_cert"}, &LegacyConfiguration::dicomTlsScuPublicCert),
        field({"dicom/tls/scp_private_key"}, &LegacyConfiguration::dicomTlsScpPrivateKey),
        field({"dicom/tls/scp_public_cert"}, &LegacyConfiguration::dicomTlsScpPublicCert),
        field({"storage/garbage_collector_start_frequency"},
              &LegacyConfiguration::storageGarbageCollectorStartFrequency),
        field({"storage/disk_free_space_check_frequency"}, &LegacyConfiguration::storageDiskFreeSpaceCheckFrequency),
        field({"compression/level"}, &LegacyConfiguration::compressionLevel),
        field({"compression/compress_after"}, &LegacyConfiguration::compressionCompressAfter),
        field({"autoremove/store_days"}, &LegacyConfiguration::autoremoveStoreDays),
        field({"autoremove/threshold"}, &LegacyConfiguration::autoremoveThreshold),
        field({"autoremove/by_storage_enabled"}, &LegacyConfiguration::autoremoveByStorageEnabled),
        field({"autoremove/by_storage_confirmed"}, &LegacyConfiguration::autoremoveByStorageConfirmed),
        field({"autoremove/remove_not_uploaded_enabled"}, &LegacyConfiguration::autoremoveRemoveNotUploadedEnabled),
        field({"workers/compression_task_count"}, &LegacyConfiguration::workersCompressionTaskCount),
        field({"workers/autoremove_task_count"}, &LegacyConfiguration::workersAutoremoveTaskCount),
        field({"workers/regional_pacs_task_count"}, &LegacyConfiguration::workersRegionalArchiveTaskCount),
        field({"workers/thread_count"}, &LegacyConfiguration::workersThreadCount),
        field({"workers/delay"}, &LegacyConfiguration::workersDelay),
        field({"workers/autoremove_by_storage_task_count"}, &LegacyConfiguration::workersAutoremoveByStorageTaskCount),
        field({"regional_pacs/enabled"}, &LegacyConfiguration::regionalArchiveEnabled),
        field({"regional_pacs/ae_title"}, &LegacyConfiguration::regionalArchiveAeTitle),
        field({"regional_pacs/address"}, &LegacyConfiguration::regionalArchiveAddress),
        field({"regional_pacs/port"}, &LegacyConfiguration::regionalArchivePort),
        field({"regional_pacs/use_tls"}, &LegacyConfiguration::regionalArchiveUseTls),
        field({"regional_pacs/extended_search_enabled"}, &LegacyConfiguration::regionalArchiveExtendedSearchEnabled),
        field({"regional_pacs/preferred_ts"}, &LegacyConfiguration::regionalArchivePreferredTs),
        field({"regional_pacs/storage_commitment_enabled"},
              &LegacyConfiguration::regionalArchiveStorageCommitmentEnabled),
        field({"regional_pacs/storage_commitment_interval"},
              &LegacyConfiguration::regionalArchiveStorageCommitmentInterval),
        field({"regional_pacs/connection_timeout"}, &LegacyConfiguration::regionalArchiveConnectionTimeout),
        field({"regional_pacs/tcp_connection_timeout"}, &LegacyConfiguration::regionalArchiveTcpConnectionTimeout),
        field({"regional_pacs/upload_timeout"}, &LegacyConfiguration::regionalArchiveUploadTimeout),
        field({"regional_pacs/association_timeout"}, &LegacyConfiguration::regionalArchiveAssociationTimeout),
        field({"regional_pacs/cert_filename"}, &LegacyConfiguration::regionalArchiveCertFilename),
        field({"logger/level"}, &LegacyConfiguration::loggerLevel),
        field({"logger/max_file_size"}, &LegacyConfiguration::loggerMaxFileSize),
        field({"logger/max_file_count"}, &LegacyConfiguration::loggerMaxFileCount),
        field({"logger/files_path"}, &LegacyConfiguration::loggerFilesPath),
        field({"events/event_lifetime"}, &LegacyConfiguration::eventsEventLifetime),
        field({"events/check_interval"}, &LegacyConfiguration::eventsCheckInterval),
        field({"events/attempts_process_event"}, &LegacyConfiguration::eventsAttemptsProcessEvent),
        field({"notifications/storage_free_space_limit"}, &LegacyConfiguration::notificationsStorageFreeSpaceLimit),
        field({"notifications/target_email"}, &LegacyConfiguration::notificationsTargetEmail),
        field({"smtp/host"}, &LegacyConfiguration::smtpHost),
        field({"smtp/port"}, &LegacyConfiguration::smtpPort),
        field({"smtp/user"}, &LegacyConfiguration::smtpUser),
        field({"smtp/password"}, &LegacyConfiguration::smtpPassword),
        field({"smtp/connection_type"}, &LegacyConfiguration::smtpConnectionType),
        field({"import/chunk_size"}, &LegacyConfiguration::importChunkSize),
        field({"import/session_timeout"}, &LegacyConfiguration::importSessionTimeout),
        field({"ris/notifications_enabled"}, &LegacyConfiguration::risNotificationsEnabled),
        field({"ris/address"}, &LegacyConfiguration::risAddress),
        field({"ris/port"}, &LegacyConfiguration::risPort),
    };
    return table;
}

// Everything but an empty text, "0" and "false" in any letter case is true. So "1" and "yes" are
// true, but so are "no", "off" and "00".
void assign(LegacyConfiguration& record, bool LegacyConfiguration::*member, const QString& text)
{
    record.*member = !text.isEmpty() && text != QLatin1String("0")
        && text.compare(QLatin1String("false"), Qt::CaseInsensitive) != 0;
}

// 0 for a text that is no decimal number.
void assign(LegacyConfiguration& record, int LegacyConfiguration::*member, const QString& text)
{
    // The success flag of toInt() is not asked for: "12abc" and "3000000000", which does not fit
    // an int, both store 0, replacing the field's default.
    record.*member = text.toInt();
}

void assign(LegacyConfiguration& record, QString LegacyConfiguration::*member, const QString& text)
{
    record.*member = text;
}

}  // namespace LegacyConfigurationFields

// keysOf("http_server/port") gives {"http_server/port", "http/port"}, while keysOf("http/port")
// gives just {"http/port"}, because a key is compared with the first of each row and not with the
// aliases.
QStringList LegacyConfiguration::keysOf(const QString& currentKey)
{
    for (const LegacyConfigurationFields::Field& field : LegacyConfigurationFields::fields()) {
        if (field.keys.first() == currentKey)
            return field.keys;
    }
    // A key that starts no row is returned alone, so the result has at least one entry and can go
    // straight to lookupAliasedKey.
    return {currentKey};
}

// Presence decides, not content: a key found with an empty value ends the search, and later
// aliases are not tried. The default is returned when none of the keys is in the map, or when the
// list is empty.
QVariant lookupAliasedKey(const IniMap& map, const QStringList& keys, const QVariant& defaultValue)
{
    for (const QString& key : keys) {
        const auto found = map.constFind(key);
        if (found != map.cend())
            return *found;
    }
    return defaultValue;
}

// Does no range checks: a port of 70000 arrives in the record as 70000, so whoever uses the record
// has to judge the values.
LegacyConfiguration importLegacyConfiguration(const QByteArray& text)
{
    const IniMap map = parseLegacyConfiguration(text);
    LegacyConfiguration record;
    for (const LegacyConfigurationFields::Field& field : LegacyConfigurationFields::fields()) {
        // An invalid QVariant as the default marks a field that has no key in the map. Without the
        // isValid() check, toString() would turn it into an empty text, and the field would become
        // false, 0 or empty instead of keeping its default.
        const QVariant value = lookupAliasedKey(map, field.keys, QVariant());
        // std::visit hands the lambda the member pointer with its real type, and overload
        // resolution then picks the matching assign: "8080" is stored as a number in an int field
        // and as text in a QString field.
        if (value.isValid())
            std::visit([&](auto member) { LegacyConfigurationFields::assign(record, member, value.toString()); },
                       field.member);
    }
    return record;
}
