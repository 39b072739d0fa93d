#pragma once

#include "core/PixelMemory.h"
#include "core/SettingsSingletonTemplate.h"
#include "settings/BaseSettings.h"

// The DICOM and DICOMweb services: switches, ports, the own AE title, the temporary folder; and the
// limits of the connections the HL7 hosts open.
class ServicesSettings : public BaseSettings, public SettingsSingletonTemplate<ServicesSettings> {
    Q_OBJECT
public:
    static inline const QString storeServiceUnsecureEnabledKey = QStringLiteral("dicom/store_service/unsecure/enabled");
    static inline const QString storeServiceUnsecurePortKey = QStringLiteral("dicom/store_service/unsecure/port");
    static inline const QString aeTitleKey = QStringLiteral("dicom/ae_title");
    static inline const QString acceptUnknownKey = QStringLiteral("dicom/accept_unknown");
    static inline const QString cutAccessionAndStudyIdToStandardKey
        = QStringLiteral("dicom/cut_accession_and_studyid_to_standard");
    static inline const QString mwlServiceUnsecureEnabledKey = QStringLiteral("dicom/mwl_service/unsecure/enabled");
    static inline const QString mwlServiceUnsecurePortKey = QStringLiteral("dicom/mwl_service/unsecure/port");
    static inline const QString upsServiceUnsecureEnabledKey = QStringLiteral("dicom/ups_service/unsecure/enabled");
    static inline const QString upsServiceUnsecurePortKey = QStringLiteral("dicom/ups_service/unsecure/port");
    static inline const QString storeServiceSecureEnabledKey = QStringLiteral("dicom/store_service/secure/enabled");
    static inline const QString storeServiceSecurePortKey = QStringLiteral("dicom/store_service/secure/port");
    static inline const QString mwlServiceSecureEnabledKey = QStringLiteral("dicom/mwl_service/secure/enabled");
    static inline const QString mwlServiceSecurePortKey = QStringLiteral("dicom/mwl_service/secure/port");
    // Kept and backed up only: there is no UPS service on a TLS port.
    static inline const QString upsServiceSecureEnabledKey = QStringLiteral("dicom/ups_service/secure/enabled");
    static inline const QString upsServiceSecurePortKey = QStringLiteral("dicom/ups_service/secure/port");
    static inline const QString wadoStudyWebServiceEnabledKey = QStringLiteral("wado/study_web_service/enabled");
    static inline const QString wadoStudyWebServicePortKey = QStringLiteral("wado/study_web_service/port");
    static inline const QString temporaryFolderKey = QStringLiteral("dicom/temporary_folder");
    static inline const QString workFolderName = QStringLiteral("marvessa-work");
    static inline const QString freeDiskSpaceLimitKey = QStringLiteral("dicom/free_disk_space_limit");
    static inline const QString associationIdleTimeoutKey = QStringLiteral("dicom/association_idle_timeout");
    static inline const QString maxAssociationsKey = QStringLiteral("dicom/max_associations");
    static inline const QString maxAssociationsPerAddressKey = QStringLiteral("dicom/max_associations_per_address");
    static inline const QString maxInMemoryDataSetSizeKey = QStringLiteral("dicom/max_in_memory_data_set_size");
    static inline const QString maxParsedObjectSizeKey = QStringLiteral("dicom/max_parsed_object_size");
    static inline const QString maxDecodedFrameSizeKey = QStringLiteral("dicom/max_decoded_frame_size");
    static inline const QString maxDecodedPixelsSizeKey = QStringLiteral("dicom/max_decoded_pixels_size");
    static inline const QString commitmentReportRetryPeriodKey = QStringLiteral("dicom/commitment_report_retry_period");
    static inline const QString hl7ConnectionIdleTimeoutKey = QStringLiteral("hl7/connection_idle_timeout");
    static inline const QString hl7MaxConnectionsPerHostKey = QStringLiteral("hl7/max_connections_per_host");
    static inline const QString hl7FrameTimeoutKey = QStringLiteral("hl7/frame_timeout");
    static inline const QString hl7MaxClockSkewKey = QStringLiteral("hl7/max_clock_skew");

    static constexpr int defaultStoreServiceUnsecurePort = 3000;
    static constexpr uint defaultMwlServiceUnsecurePort = 3001;
    static constexpr uint defaultUpsServiceUnsecurePort = 3002;
    static constexpr int defaultStoreServiceSecurePort = 3100;
    static constexpr uint defaultMwlServiceSecurePort = 3101;
    static constexpr uint defaultWadoStudyWebServicePort = 8010;
    static constexpr int defaultFreeDiskSpaceLimit = 2048;
    static constexpr int defaultAssociationIdleTimeout = 60;
    static constexpr int defaultMaxAssociations = 300;
    static constexpr int defaultMaxAssociationsPerAddress = 50;
    // KiB: twice the storage commitment request for 100,000 instances with the longest UIDs.
    static constexpr int defaultMaxInMemoryDataSetSize = 32768;
    // KiB: what DCMTK may hold of a received object it parses to store it. Real objects take far
    // less: a multi-frame object of 5,000 frames with 40 per-frame elements some 50 MiB, a structure
    // set of 50,000 contours some 120 MiB, a sequence of 300,000 items of 4 short elements some
    // 450 MiB.
    static constexpr int defaultMaxParsedObjectSize = 524288;
    // KiB of one decoded frame (PixelMemory::defaultFrameBytes), and the most it may be set to: the
    // decoders' buffers are counted in 32 bits.
    static constexpr int defaultMaxDecodedFrameSize = int(PixelMemory::defaultFrameBytes / 1024);
    static constexpr int largestMaxDecodedFrameSize = 1048576;
    // KiB of decoded pixels the whole process holds at once (PixelMemory::defaultTotalBytes).
    static constexpr int defaultMaxDecodedPixelsSize = int(PixelMemory::defaultTotalBytes / 1024);
    static constexpr int defaultCommitmentReportRetryPeriod = 60;
    static constexpr int defaultHl7ConnectionIdleTimeout = 300;
    static constexpr int defaultHl7MaxConnectionsPerHost = 10;
    static constexpr int defaultHl7FrameTimeout = 30;
    static constexpr int defaultHl7MaxClockSkew = 300;
    static inline const QString defaultAeTitle = QStringLiteral("PACS_Marvessa");

    bool storeServiceUnsecureEnabled() const { return getBool(storeServiceUnsecureEnabledKey); }
    int storeServiceUnsecurePort() const
    {
        return getInt(storeServiceUnsecurePortKey, defaultStoreServiceUnsecurePort);
    }
    QString aeTitle() const { return getString(aeTitleKey, defaultAeTitle); }
    bool acceptUnknown() const { return getBool(acceptUnknownKey); }
    bool cutAccessionAndStudyIdToStandard() const { return getBool(cutAccessionAndStudyIdToStandardKey); }
    bool mwlServiceUnsecureEnabled() const { return getBool(mwlServiceUnsecureEnabledKey); }
    uint mwlServiceUnsecurePort() const { return getUInt(mwlServiceUnsecurePortKey, defaultMwlServiceUnsecurePort); }
    bool upsServiceUnsecureEnabled() const { return getBool(upsServiceUnsecureEnabledKey); }
    uint upsServiceUnsecurePort() const { return getUInt(upsServiceUnsecurePortKey, defaultUpsServiceUnsecurePort); }
    bool storeServiceSecureEnabled() const { return getBool(storeServiceSecureEnabledKey); }
    int storeServiceSecurePort() const { return getInt(storeServiceSecurePortKey, defaultStoreServiceSecurePort); }
    bool mwlServiceSecureEnabled() const { return getBool(mwlServiceSecureEnabledKey); }
    uint mwlServiceSecurePort() const { return getUInt(mwlServiceSecurePortKey, defaultMwlServiceSecurePort); }
    bool wadoStudyWebServiceEnabled() const { return getBool(wadoStudyWebServiceEnabledKey); }
    uint wadoStudyWebServicePort() const { return getUInt(wadoStudyWebServicePortKey, defaultWadoStudyWebServicePort); }
    // The configured folder, by default "<system temporary folder>/<application name>".
    QString temporaryFolder() const;
    // The folder the server makes inside the configured one for its own temporary files: the only
    // one it ever empties there.
    QString workFolder() const;
    int freeDiskSpaceLimit() const { return getInt(freeDiskSpaceLimitKey, defaultFreeDiskSpaceLimit); }
    // Seconds an association may stay without a command before the server aborts it; a value
    // below 1 counts as the default.
    int associationIdleTimeout() const;
    // Connections one DICOM port serves at once, and the share of them one peer address may hold
    // (at most half); a value below 1 counts as the default.
    int maxAssociations() const;
    int maxAssociationsPerAddress() const;
    // KiB a DIMSE data set the server receives into memory may reach (every one but a C-STORE
    // request's, which goes into a file), both as server and as client; a value below 1 counts as
    // the default.
    int maxInMemoryDataSetSize() const;
    int maxParsedObjectSize() const;
    // KiB of one decoded frame (at most largestMaxDecodedFrameSize), and of the decoded pixels the
    // process holds at once; a value below 1 counts as the default. Given to PixelMemory::process()
    // whenever the settings change.
    int maxDecodedFrameSize() const;
    int maxDecodedPixelsSize() const;
    // Seconds a storage commitment report that cannot be delivered is tried again; 0 tries it once,
    // a value below 0 counts as the default.
    int commitmentReportRetryPeriod() const;
    // Seconds a connection opened by an HL7 host may pass without a byte before it is closed, and
    // the connections one listening host may hold; values below 1 count as the defaults.
    int hl7ConnectionIdleTimeout() const;
    int hl7MaxConnectionsPerHost() const;
    // Seconds a frame may take from its first byte to its end block before its connection is
    // closed (as HTTP bounds a request head); a value below 1 counts as the default.
    int hl7FrameTimeout() const;
    // Seconds an incoming message's time (MSH-7) may lie ahead of the server's clock, since no two
    // clocks agree to the second; a negative value counts as the default.
    int hl7MaxClockSkew() const;
    // The limit in MB as the storage tasks use it: a value below 1 counts as the default.
    int effectiveFreeDiskSpaceLimit() const;

    bool setStoreServiceUnsecureEnabled(bool value) { return set(storeServiceUnsecureEnabledKey, value, true); }
    bool setStoreServiceUnsecurePort(quint16 port) { return set(storeServiceUnsecurePortKey, int(port), true); }
    bool setAeTitle(const QString& value) { return set(aeTitleKey, value, true); }
    bool setAcceptUnknown(bool value) { return set(acceptUnknownKey, value, true); }
    bool setCutAccessionAndStudyIdToStandard(bool value)
    {
        return set(cutAccessionAndStudyIdToStandardKey, value, true);
    }
    bool setMwlServiceUnsecureEnabled(bool value) { return set(mwlServiceUnsecureEnabledKey, value, true); }
    bool setMwlServiceUnsecurePort(quint16 port) { return set(mwlServiceUnsecurePortKey, int(port), true); }
    bool setUpsServiceUnsecureEnabled(bool value) { return set(upsServiceUnsecureEnabledKey, value, true); }
    bool setUpsServiceUnsecurePort(quint16 port) { return set(upsServiceUnsecurePortKey, int(port), true); }
    bool setStoreServiceSecureEnabled(bool value) { return set(storeServiceSecureEnabledKey, value, true); }
    bool setStoreServiceSecurePort(quint16 port) { return set(storeServiceSecurePortKey, int(port), true); }
    bool setMwlServiceSecureEnabled(bool value) { return set(mwlServiceSecureEnabledKey, value, true); }
    bool setMwlServiceSecurePort(quint16 port) { return set(mwlServiceSecurePortKey, int(port), true); }
    bool setWadoStudyWebServiceEnabled(bool value) { return set(wadoStudyWebServiceEnabledKey, value, true); }
    bool setWadoStudyWebServicePort(quint16 port) { return set(wadoStudyWebServicePortKey, int(port), true); }
    bool setTemporaryFolder(const QString& value) { return set(temporaryFolderKey, value, true); }
    bool setFreeDiskSpaceLimit(int value) { return set(freeDiskSpaceLimitKey, value, true); }
    bool setAssociationIdleTimeout(int seconds) { return set(associationIdleTimeoutKey, seconds, true); }
    bool setMaxAssociations(int count) { return set(maxAssociationsKey, count, true); }
    bool setMaxAssociationsPerAddress(int count) { return set(maxAssociationsPerAddressKey, count, true); }
    bool setMaxInMemoryDataSetSize(int kibibytes) { return set(maxInMemoryDataSetSizeKey, kibibytes, true); }
    bool setCommitmentReportRetryPeriod(int seconds) { return set(commitmentReportRetryPeriodKey, seconds, true); }
    bool setHl7ConnectionIdleTimeout(int seconds) { return set(hl7ConnectionIdleTimeoutKey, seconds, true); }
    bool setHl7MaxConnectionsPerHost(int count) { return set(hl7MaxConnectionsPerHostKey, count, true); }
    bool setHl7FrameTimeout(int seconds) { return set(hl7FrameTimeoutKey, seconds, true); }
    bool setHl7MaxClockSkew(int seconds) { return set(hl7MaxClockSkewKey, seconds, true); }

private:
    friend class SettingsSingletonTemplate<ServicesSettings>;
    ServicesSettings();
    // The stored number, or the default when it is absent or below 1.
    int positiveInt(const QString& key, int defaultValue) const;
    // Gives the decoded-pixel bounds to the process's PixelMemory.
    void applyPixelMemoryBounds() const;
    ~ServicesSettings() override;
};
