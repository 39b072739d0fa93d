#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// The settings of an older installation's INI file as typed values, one field per setting the
// file may carry, each with the value it has when the file sets none of its keys. Some settings
// were written under older names in older files; they are read too (see keysOf).
struct LegacyConfiguration {
    // The default of the user names and passwords of the broker and the mail server: a word that
    // opens nothing.
    static inline const QString unsetWord = QStringLiteral("unset");

    bool wadoStudyWebServiceEnabled = false;
    int wadoStudyWebServicePort = 8080;
    int httpServerPort = 8000;
    QString webAdminLogin;
    QString webAdminPassword;
    int webAdminSessionTimeout = 1800;
    QString httpServerMasterCookie;
    QString httpServerAcceptableAddress;
    bool overwriteImage = false;
    QString dicomAeTitle = QStringLiteral("IMPORTED_AE_TITLE");
    bool dicomAcceptUnknown = false;
    int dicomStoreServiceUnsecurePort = 3000;
    int dicomMwlServiceUnsecurePort = 3001;
    int dicomUpsServiceUnsecurePort = 3002;
    int storageFreeDiskSpaceLimit = 512;
    QString storageDcmTemporaryFolder;
    bool exchangeEnabled = false;
    QString exchangeHost = QStringLiteral("127.0.0.1");
    QString exchangeName = QStringLiteral("Marvessa");
    int exchangePort = 5672;
    QString exchangeUser = unsetWord;
    QString exchangePassword = unsetWord;
    int exchangeChannel = 1;
    QString exchangeUrl = QStringLiteral("/");
    bool dicomStoreServiceUnsecureEnabled = true;
    bool dicomMwlServiceUnsecureEnabled = true;
    bool dicomUpsServiceUnsecureEnabled = true;
    bool dicomStoreServiceSecureEnabled = false;
    int dicomStoreServiceSecurePort = 3100;
    bool dicomMwlServiceSecureEnabled = false;
    int dicomMwlServiceSecurePort = 3101;
    bool dicomUpsServiceSecureEnabled = false;
    int dicomUpsServiceSecurePort = 3102;
    bool dicomCutAccessionAndStudyidToStandard = false;
    QString dicomTlsCertsPath = QStringLiteral("../certs");
    QString dicomTlsTrustedCertsPath;
    QString dicomTlsScuPrivateKey;
    QString dicomTlsScuPublicCert;
    QString dicomTlsScpPrivateKey;
    QString dicomTlsScpPublicCert;
    int storageGarbageCollectorStartFrequency = 1440;
    int storageDiskFreeSpaceCheckFrequency = 30;
    int compressionLevel = -1;
    int compressionCompressAfter = -1;
    int autoremoveStoreDays = -1;
    int autoremoveThreshold = -1;
    bool autoremoveByStorageEnabled = false;
    bool autoremoveByStorageConfirmed = false;
    bool autoremoveRemoveNotUploadedEnabled = false;
    int workersCompressionTaskCount = 30;
    int workersAutoremoveTaskCount = 30;
    int workersRegionalArchiveTaskCount = 30;
    int workersThreadCount = 1;
    int workersDelay = 5000;
    int workersAutoremoveByStorageTaskCount = 100;
    bool regionalArchiveEnabled = false;
    QString regionalArchiveAeTitle;
    QString regionalArchiveAddress;
    int regionalArchivePort = 0;
    bool regionalArchiveUseTls = false;
    bool regionalArchiveExtendedSearchEnabled = false;
    QString regionalArchivePreferredTs;
    bool regionalArchiveStorageCommitmentEnabled = false;
    int regionalArchiveStorageCommitmentInterval = 60000;
    int regionalArchiveConnectionTimeout = 30000;
    int regionalArchiveTcpConnectionTimeout = 10000;
    int regionalArchiveUploadTimeout = 15000;
    int regionalArchiveAssociationTimeout = 120000;
    QString regionalArchiveCertFilename;
    QString loggerLevel = QStringLiteral("INFO");
    int loggerMaxFileSize = 10485760;
    int loggerMaxFileCount = 10;
    QString loggerFilesPath = QStringLiteral("../logs");
    int eventsEventLifetime = 24;
    int eventsCheckInterval = 10;
    int eventsAttemptsProcessEvent = 5;
    int notificationsStorageFreeSpaceLimit = -1;
    QString notificationsTargetEmail;
    QString smtpHost = QStringLiteral("127.0.0.1");
    int smtpPort = 110;
    QString smtpUser = unsetWord;
    QString smtpPassword = unsetWord;
    int smtpConnectionType = 0;
    int importChunkSize = 512;
    int importSessionTimeout = 180;
    bool risNotificationsEnabled = false;
    QString risAddress = QStringLiteral("127.0.0.1");
    int risPort = 5700;

    // The INI keys a setting is read from, the current name first, then its older ones; the key
    // alone for a key the record does not know.
    static QStringList keysOf(const QString& currentKey);
};

// The INI text by full key ("<section>/<key>", or the key alone before the first section line).
using IniMap = QMap<QString, QString>;

// The value of the first of the keys present in the map (an empty value counts as present), or
// the default when none is.
QVariant lookupAliasedKey(const IniMap& map, const QStringList& keys, const QVariant& defaultValue);

// The INI text read into the record: each field from the first of its keys the text sets, turned
// into the field's type (a number that does not read gives 0; a flag is false only for an empty
// text, "0" and "false" in any case), or its default.
LegacyConfiguration importLegacyConfiguration(const QByteArray& text);
