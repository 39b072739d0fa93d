/*
 * Reads the settings of the DICOM, DICOMweb and HL7 services and replaces out-of-range limits
 * while reading, so the stored value stays as it was written. Two kinds of values are pushed out
 * instead of being asked for: the cutting switch goes to Study and the decoded-pixel bounds go to
 * PixelMemory::process(). A handler on the group's change signal does this in the thread that
 * emits it, before the emit returns.
 */
#include "settings/ServicesSettings.h"

#include "core/ApplicationInfo.h"
#include "dicom/records/Study.h"

#include <QDir>

#include <algorithm>

ServicesSettings::ServicesSettings()
    : BaseSettings({storeServiceUnsecureEnabledKey,
                    storeServiceUnsecurePortKey,
                    aeTitleKey,
                    acceptUnknownKey,
                    cutAccessionAndStudyIdToStandardKey,
                    mwlServiceUnsecureEnabledKey,
                    mwlServiceUnsecurePortKey,
                    upsServiceUnsecureEnabledKey,
                    upsServiceUnsecurePortKey,
                    storeServiceSecureEnabledKey,
                    storeServiceSecurePortKey,
                    mwlServiceSecureEnabledKey,
                    mwlServiceSecurePortKey,
                    upsServiceSecureEnabledKey,
                    upsServiceSecurePortKey,
                    wadoStudyWebServiceEnabledKey,
                    wadoStudyWebServicePortKey,
                    temporaryFolderKey,
                    freeDiskSpaceLimitKey,
                    associationIdleTimeoutKey,
                    maxAssociationsKey,
                    maxAssociationsPerAddressKey,
                    maxInMemoryDataSetSizeKey,
                    maxParsedObjectSizeKey,
                    maxDecodedFrameSizeKey,
                    maxDecodedPixelsSizeKey,
                    commitmentReportRetryPeriodKey,
                    hl7ConnectionIdleTimeoutKey,
                    hl7MaxConnectionsPerHostKey,
                    hl7FrameTimeoutKey,
                    hl7MaxClockSkewKey})
{
    setObjectName(QStringLiteral("ServicesSettings"));
    // Index records cut long accession numbers and study IDs without reading settings themselves.
    connect(
        this, &BaseSettings::changed, this,
        [this] {
            Study::setCutToStandardLengths(cutAccessionAndStudyIdToStandard());
            applyPixelMemoryBounds();
        },
        Qt::DirectConnection);
    // The handler above runs only on a change, so bounds that are already stored have to be
    // applied once here.
    applyPixelMemoryBounds();
}

void ServicesSettings::applyPixelMemoryBounds() const
{
    // KiB become bytes. The cast comes before the multiplication because the total has no upper
    // limit here: 4194304 KiB are 4294967296 bytes, too many for an int.
    PixelMemory::process().setBounds(quint64(maxDecodedPixelsSize()) * 1024, quint64(maxDecodedFrameSize()) * 1024);
}

ServicesSettings::~ServicesSettings()
{
    // The switch is static in Study and outlives this object, so it is put back to off.
    Study::setCutToStandardLengths(false);
}

QString ServicesSettings::temporaryFolder() const
{
    // The default is worked out only when needed: QDir::tempPath() resolves symbolic links, which
    // costs file system calls on every stored object.
    if (const std::optional<QVariant> folder = nonEmptyValue(temporaryFolderKey))
        return folder->toString();
    return QDir::toNativeSeparators(QDir::tempPath() + QLatin1Char('/') + ApplicationInfo::applicationName());
}

QString ServicesSettings::workFolder() const
{
    // Derived anew on each call, so it follows a change of the temporary folder at once.
    return temporaryFolder() + QLatin1Char('/') + workFolderName;
}

int ServicesSettings::effectiveFreeDiskSpaceLimit() const
{
    const int limit = freeDiskSpaceLimit();
    // A stored 0 or -5 gives 2048, so the limit cannot be switched off this way.
    return limit < 1 ? defaultFreeDiskSpaceLimit : limit;
}

int ServicesSettings::associationIdleTimeout() const
{
    const int seconds = getInt(associationIdleTimeoutKey, defaultAssociationIdleTimeout);
    return seconds < 1 ? defaultAssociationIdleTimeout : seconds;
}

int ServicesSettings::positiveInt(const QString& key, int defaultValue) const
{
    // getInt() supplies the default for an absent key, and the check below covers stored values
    // under 1: with a default of 300, a stored 0 gives 300 and a stored 20 stays 20.
    const int value = getInt(key, defaultValue);
    return value < 1 ? defaultValue : value;
}

int ServicesSettings::maxAssociations() const
{
    return positiveInt(maxAssociationsKey, defaultMaxAssociations);
}

int ServicesSettings::maxAssociationsPerAddress() const
{
    return positiveInt(maxAssociationsPerAddressKey, defaultMaxAssociationsPerAddress);
}

int ServicesSettings::maxInMemoryDataSetSize() const
{
    return positiveInt(maxInMemoryDataSetSizeKey, defaultMaxInMemoryDataSetSize);
}

int ServicesSettings::maxParsedObjectSize() const
{
    return positiveInt(maxParsedObjectSizeKey, defaultMaxParsedObjectSize);
}

int ServicesSettings::maxDecodedFrameSize() const
{
    // The default is put in before the cap: a stored 0 gives the default, while a stored 2000000
    // is cut to 1048576 KiB, which is 1 GiB.
    return std::min(positiveInt(maxDecodedFrameSizeKey, defaultMaxDecodedFrameSize), largestMaxDecodedFrameSize);
}

int ServicesSettings::maxDecodedPixelsSize() const
{
    return positiveInt(maxDecodedPixelsSizeKey, defaultMaxDecodedPixelsSize);
}

int ServicesSettings::commitmentReportRetryPeriod() const
{
    const int seconds = getInt(commitmentReportRetryPeriodKey, defaultCommitmentReportRetryPeriod);
    // Does not use positiveInt(), because 0 has a meaning of its own here: a stored 0 stays 0,
    // while -1 gives 60.
    return seconds < 0 ? defaultCommitmentReportRetryPeriod : seconds;
}

int ServicesSettings::hl7ConnectionIdleTimeout() const
{
    // A stored 0 gives 300 seconds, so it does not turn the idle limit off.
    return positiveInt(hl7ConnectionIdleTimeoutKey, defaultHl7ConnectionIdleTimeout);
}

int ServicesSettings::hl7MaxConnectionsPerHost() const
{
    return positiveInt(hl7MaxConnectionsPerHostKey, defaultHl7MaxConnectionsPerHost);
}

int ServicesSettings::hl7FrameTimeout() const
{
    return positiveInt(hl7FrameTimeoutKey, defaultHl7FrameTimeout);
}

int ServicesSettings::hl7MaxClockSkew() const
{
    const int seconds = getInt(hl7MaxClockSkewKey, defaultHl7MaxClockSkew);
    // Zero is kept and allows no lead over the server's clock; only a negative value such as -1
    // gives 300.
    return seconds < 0 ? defaultHl7MaxClockSkew : seconds;
}
