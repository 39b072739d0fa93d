/*
 * Renders an event as an e-mail and hands it to an SMTP client built for that one message. Missing
 * SMTP settings end the attempt first, then a refused sender or recipient; the client options are
 * read from the settings only after both checks.
 */
#include "notify/EmailSender.h"

#include "core/logging/LogStream.h"
#include "mail/Client.h"
#include "notify/Event.h"
#include "notify/EventFromRecord.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"

#include <atomic>

namespace {

constexpr int sendBudgetMs = 30000;
constexpr int emailSenderHighestConnectionType = 3;

QString destinationOf(const Event& event, const QString& recipient)
{
    if (!recipient.isEmpty())
        return recipient;
    const QString& address = event.data()->address;
    const int separator = address.indexOf(QStringLiteral("://"));
    return separator < 0 ? QString() : address.mid(separator + 3);
}

Email::ClientOptions clientOptions()
{
    const SmtpSettings& smtp = *SmtpSettings::instance();
    Email::ClientOptions options;
    options.user = smtp.smtpUser();
    options.password = smtp.smtpPassword();
    options.host = smtp.smtpHost();
    options.port = smtp.smtpPort();
    const int type = smtp.smtpConType();
    // A stored number outside 0 to 3 falls back to 0 rather than being cast to a value out of
    // range.
    options.connectionType = Email::ConnectionType(type >= 0 && type <= emailSenderHighestConnectionType ? type : 0);
    options.authMethod = Email::AuthLogin;
    // Choosing plain TCP in the settings is choosing to log in without encryption; say so once.
    options.allowPlainTextAuth = options.connectionType == Email::Tcp && smtp.plainTcpChosen();
    static std::atomic<bool> warned{false};
    if (options.allowPlainTextAuth && !warned.exchange(true))
        logWarn(LogModuleTag::Notifications)
            << "The SMTP settings choose plain TCP: the SMTP login and password are sent unencrypted";
    return options;
}

}  // namespace

bool EmailSender::send(const Event& event, const QString& recipient)
{
    if (!isSmtpConfigured())
        return false;
    Email::Message message = event.emailMessage();
    if (!message.setSender(SmtpSettings::instance()->smtpUser(), ServicesSettings::instance()->aeTitle())
        || !message.addRecipient(destinationOf(event, recipient))) {
        logError(LogModuleTag::Notifications)
            << "E-mail sender or recipient refused: it holds a line break or an angle bracket";
        return false;
    }
    Email::Client client(clientOptions());
    return client.sendMail(message, sendBudgetMs);
}

bool EmailSender::canDeliver(EventType type) const
{
    const QSharedPointer<Event> event = createBlankEvent(type);
    // The base class renders a mail without parts, so a type counts only if it adds one.
    return event && !event->emailMessage().content()->parts().isEmpty();
}
