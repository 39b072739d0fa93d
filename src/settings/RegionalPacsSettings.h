/*
 * Declares a settings group that offers the regional archive's keys without typed getters, setters
 * or defaults. The key texts equal those in RegionalArchiveSettings, so a key renamed in one class
 * must be renamed in the other to go on naming the same setting.
 */
#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The upstream ("regional") archive that this server works for as a subsidiary.
class RegionalPacsSettings : public BaseSettings, public SettingsSingltoneTemlate<RegionalPacsSettings> {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("regional_pacs/enabled");
    static inline const QString extendedSearchEnabledKey = QStringLiteral("regional_pacs/extended_search_enabled");
    // RegionalArchiveSettings writes an empty text here for "As it is" and reads both forms as
    // empty.
    static inline const QString preferredTsKey = QStringLiteral("regional_pacs/preferred_ts");
    static inline const QString storageCommitmentEnabledKey = QStringLiteral("regional_pacs/storage_commitment_enabled");
    // Milliseconds, like the timeouts read by RegionalArchiveSettings, where an absent interval
    // counts as 60000.
    static inline const QString storageCommitmentIntervalKey = QStringLiteral("regional_pacs/storage_commitment_interval");
    static inline const QString dcmConnectionTimeoutKey = QStringLiteral("regional_pacs/dcm_connection_timeout");
    // RegionalArchiveSettings reads a value below 1 as 10000 ms.
    static inline const QString tcpConnectionTimeoutKey = QStringLiteral("regional_pacs/tcp_connection_timeout");
    static inline const QString uploadTimeoutKey = QStringLiteral("regional_pacs/upload_timeout");
    static inline const QString associationTimeoutKey = QStringLiteral("regional_pacs/association_timeout");
    // RegionalArchiveSettings::setCert() checks the folder and drops the cached bytes when it
    // writes this key.
    static inline const QString certKey = QStringLiteral("regional_pacs/cert");
    static inline const QString aeTitleKey = QStringLiteral("regional_pacs/ae_title");
    static inline const QString addressKey = QStringLiteral("regional_pacs/address");
    static inline const QString portKey = QStringLiteral("regional_pacs/port");
    static inline const QString useTlsKey = QStringLiteral("regional_pacs/use_tls");

private:
    friend class SettingsSingltoneTemlate<RegionalPacsSettings>;
    RegionalPacsSettings();
};
