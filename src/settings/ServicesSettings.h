#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The DICOM and DICOMweb services: switches, ports, the own AE title, the temporary folder.
class ServicesSettings : public BaseSettings, public SettingsSingltoneTemlate<ServicesSettings> {
    Q_OBJECT
public:
    static inline const QString storeServiceUnsecureEnabledKey = QStringLiteral("dicom/store_service/unsecure/enabled");
    static inline const QString storeServiceUnsecurePortKey = QStringLiteral("dicom/store_service/unsecure/port");
    static inline const QString aeTitleKey = QStringLiteral("dicom/ae_title");
    static inline const QString acceptUnknownKey = QStringLiteral("dicom/accept_unknown");
    static inline const QString cutAccessionAndStudyIdToStandardKey = QStringLiteral("dicom/cut_accession_and_studyid_to_standard");
    static inline const QString mwlServiceUnsecureEnabledKey = QStringLiteral("dicom/mwl_service/unsecure/enabled");
    static inline const QString mwlServiceUnsecurePortKey = QStringLiteral("dicom/mwl_service/unsecure/port");
    static inline const QString upsServiceUnsecureEnabledKey = QStringLiteral("dicom/ups_service/unsecure/enabled");
    static inline const QString upsServiceUnsecurePortKey = QStringLiteral("dicom/ups_service/unsecure/port");
    static inline const QString storeServiceSecureEnabledKey = QStringLiteral("dicom/store_service/secure/enabled");
    static inline const QString storeServiceSecurePortKey = QStringLiteral("dicom/store_service/secure/port");
    static inline const QString mwlServiceSecureEnabledKey = QStringLiteral("dicom/mwl_service/secure/enabled");
    static inline const QString mwlServiceSecurePortKey = QStringLiteral("dicom/mwl_service/secure/port");
    static inline const QString upsServiceSecureEnabledKey = QStringLiteral("dicom/ups_service/secure/enabled");
    static inline const QString upsServiceSecurePortKey = QStringLiteral("dicom/ups_service/secure/port");
    static inline const QString wadoStudyWebServiceEnabledKey = QStringLiteral("wado/study_web_service/enabled");
    static inline const QString wadoStudyWebServicePortKey = QStringLiteral("wado/study_web_service/port");
    static inline const QString temporaryFolderKey = QStringLiteral("dicom/temporary_folder");
    static inline const QString freeDiskSpaceLimitKey = QStringLiteral("dicom/free_disk_space_limit");

private:
    friend class SettingsSingltoneTemlate<ServicesSettings>;
    ServicesSettings();
};
