#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The configured HL7 hosts.
class HL7Settings : public BaseSettings, public SettingsSingltoneTemlate<HL7Settings> {
    Q_OBJECT
public:
    static inline const QString hostIdListKey = QStringLiteral("hl7/host/hostIdStringList");

private:
    friend class SettingsSingltoneTemlate<HL7Settings>;
    HL7Settings();
};
