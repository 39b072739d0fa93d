#pragma once

#include "http/ResourceHandler.h"

class SubscriptionManager;

// The settings of how the server tells the outside world, as the administration front-end reads,
// changes and tries them: the free-space threshold and default address of e-mail notifications,
// the SMTP server and the AMQP broker. Stored passwords are never answered: a GET shows
// `passwordPlaceholder`, and a PUT that sends it back keeps the stored password. The handlers run
// on the connection thread and keep no state; the tests block that thread while they work.
class NotificationSettingsRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    static inline const QString passwordPlaceholder = QStringLiteral("********");

    // GET and PUT "/v2/modules/notifications/email". Changing the default address moves that
    // address's subscriptions to the new one; clearing it removes that address's subscriptions of
    // the storage events. Either change is written in the transaction of the settings, and made in
    // the map of `subscriptions` after its commit. A refused value is answered 400 naming it.
    static Http::ResponseData getEmailSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateEmailSettings(SubscriptionManager& subscriptions, const Http::Request& request,
                                                  const Parameters&);
    // GET and PUT "/v2/modules/smtp"; a PUT sends every member, the password included.
    static Http::ResponseData getSmtpSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateSmtpSettings(const Http::Request& request, const Parameters&);
    // POST "/v2/modules/smtp/test" with {"address"}: sends the test mail through the stored settings.
    static Http::ResponseData testSmtp(const Http::Request& request, const Parameters&);
    // GET and PUT "/v2/modules/exchange"; a PUT sends every member, and a missing or refused one is
    // answered 400 naming it.
    static Http::ResponseData getExchangeSettings(const Http::Request&, const Parameters&);
    static Http::ResponseData updateExchangeSettings(const Http::Request& request, const Parameters&);
    // POST "/v2/modules/exchange/test": opens and closes one connection with the stored settings.
    static Http::ResponseData testExchange(const Http::Request&, const Parameters&);
};
