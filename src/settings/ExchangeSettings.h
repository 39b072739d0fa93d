#pragma once

#include "settings/BaseSettings.h"
#include "settings/SettingsSingltoneTemlate.h"

// The AMQP broker of the worklist consumer and the AMQP notifications.
class ExchangeSettings : public BaseSettings, public SettingsSingltoneTemlate<ExchangeSettings> {
    Q_OBJECT
public:
    static inline const QString enabledKey = QStringLiteral("exchange/enabled");
    static inline const QString hostKey = QStringLiteral("exchange/host");
    static inline const QString portKey = QStringLiteral("exchange/port");
    static inline const QString channelKey = QStringLiteral("exchange/channel");
    static inline const QString urlKey = QStringLiteral("exchange/url");
    static inline const QString userKey = QStringLiteral("exchange/user");
    static inline const QString nameKey = QStringLiteral("exchange/name");
    static inline const QString passwordKey = QStringLiteral("exchange/password");

private:
    friend class SettingsSingltoneTemlate<ExchangeSettings>;
    ExchangeSettings();
};
