#pragma once

#include "core/SettingsSingletonTemplate.h"
#include "dicom/records/AETitle.h"
#include "settings/BaseSettings.h"

#include <QMutex>

#include <optional>

// The regional archive that this server works for as a subsidiary: whether it does,
// how to reach the regional archive, its transfer syntax and certificate, and the timeouts of the
// work with it.
class RegionalArchiveSettings : public BaseSettings, public SettingsSingletonTemplate<RegionalArchiveSettings> {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("regional_pacs/enabled");
    static inline const QString extendedSearchEnabledKey = QStringLiteral("regional_pacs/extended_search_enabled");
    static inline const QString preferredTsKey = QStringLiteral("regional_pacs/preferred_ts");
    static inline const QString storageCommitmentEnabledKey
        = QStringLiteral("regional_pacs/storage_commitment_enabled");
    static inline const QString storageCommitmentIntervalKey
        = QStringLiteral("regional_pacs/storage_commitment_interval");
    static inline const QString dcmConnectionTimeoutKey = QStringLiteral("regional_pacs/dcm_connection_timeout");
    static inline const QString tcpConnectionTimeoutKey = QStringLiteral("regional_pacs/tcp_connection_timeout");
    static inline const QString uploadTimeoutKey = QStringLiteral("regional_pacs/upload_timeout");
    // Kept, exported, imported and validated; nothing reads it.
    static inline const QString associationTimeoutKey = QStringLiteral("regional_pacs/association_timeout");
    static inline const QString certKey = QStringLiteral("regional_pacs/cert");
    static inline const QString aeTitleKey = QStringLiteral("regional_pacs/ae_title");
    static inline const QString addressKey = QStringLiteral("regional_pacs/address");
    static inline const QString portKey = QStringLiteral("regional_pacs/port");
    static inline const QString useTlsKey = QStringLiteral("regional_pacs/use_tls");

    static constexpr int defaultStorageCommitmentIntervalMs = 60000;
    static constexpr int defaultDcmConnectionTimeoutMs = 30000;
    static constexpr int defaultTcpConnectionTimeoutMs = 10000;
    static constexpr int defaultUploadTimeoutMs = 15000;
    static inline const QString defaultAeTitle = QStringLiteral("AE_DEFAULT");
    static inline const QString defaultAddress = QStringLiteral("127.0.0.1");
    static constexpr int defaultPort = 3000;

    bool enabled() const { return getBool(enabledKey); }
    bool extendedSearchEnabled() const { return getBool(extendedSearchEnabledKey); }
    // Empty: each object's own transfer syntax (a stored "As it is" reads as empty too).
    QString preferredTs() const;
    bool storageCommitmentEnabled() const { return getBool(storageCommitmentEnabledKey); }
    int storageCommitmentInterval() const
    {
        return getInt(storageCommitmentIntervalKey, defaultStorageCommitmentIntervalMs);
    }
    int dcmConnectionTimeout() const { return getInt(dcmConnectionTimeoutKey, defaultDcmConnectionTimeoutMs); }
    // A value below 1 (once "no limit") counts as the default: a connect must not wait for ever.
    int tcpConnectionTimeout() const
    {
        const int milliseconds = getInt(tcpConnectionTimeoutKey, defaultTcpConnectionTimeoutMs);
        return milliseconds < 1 ? defaultTcpConnectionTimeoutMs : milliseconds;
    }
    int uploadTimeout() const { return getInt(uploadTimeoutKey, defaultUploadTimeoutMs); }
    // Full path of the regional archive's certificate file, in the certificates folder.
    QString cert() const { return getString(certKey, QString()); }
    QString aeTitle() const { return getString(aeTitleKey, defaultAeTitle); }
    QString address() const { return getString(addressKey, defaultAddress); }
    int port() const { return getInt(portKey, defaultPort); }
    bool useTls() const { return getBool(useTlsKey); }

    // The regional archive as a peer: id -1, type DICOM, rights find, get/move and store. Built on
    // first use and again after the group's settings change, since every DIMSE association asks.
    AETitle peerRecord();
    // The certificate file's bytes, read once and kept until the path is set again; empty (logged)
    // for a file outside the certificates folder.
    QByteArray certificate();
    // Deletes the certificate file (only inside the certificates folder) and clears its key.
    bool removeCertificate();

    bool setEnabled(bool value) { return set(enabledKey, value, true); }
    bool setExtendedSearchEnabled(bool value) { return set(extendedSearchEnabledKey, value, true); }
    // "As it is" is stored as the empty text.
    bool setPreferredTs(const QString& value);
    bool setStorageCommitmentEnabled(bool value) { return set(storageCommitmentEnabledKey, value, true); }
    bool setStorageCommitmentInterval(int value) { return set(storageCommitmentIntervalKey, value, true); }
    bool setDcmConnectionTimeout(int value) { return set(dcmConnectionTimeoutKey, value, true); }
    bool setTcpConnectionTimeout(int value) { return set(tcpConnectionTimeoutKey, value, true); }
    bool setUploadTimeout(int value) { return set(uploadTimeoutKey, value, true); }
    // Stored like the others, so that imports and backups carry it.
    bool setAssociationTimeout(int value) { return set(associationTimeoutKey, value, true); }
    // Refused (logged) outside the certificates folder; an empty path clears the key. The kept
    // certificate bytes are read again on their next use.
    bool setCert(const QString& path);
    bool setAeTitle(const QString& value) { return set(aeTitleKey, value, true); }
    bool setAddress(const QString& value) { return set(addressKey, value, true); }
    bool setPort(int value) { return set(portKey, value, true); }
    bool setUseTls(bool value) { return set(useTlsKey, value, true); }

private:
    friend class SettingsSingletonTemplate<RegionalArchiveSettings>;
    RegionalArchiveSettings();

    AETitle buildPeerRecord();
    void forgetPeerRecord();
    void forgetCertificate();

    QMutex m_peerRecordMutex;
    std::optional<AETitle> m_peerRecord;
    QMutex m_certificateMutex;
    QByteArray m_certificateCache;
};
