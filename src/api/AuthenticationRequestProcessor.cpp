/*
 * Answers a login and a change of login data in two stages. The handler first refuses what it can
 * without looking at a password, then hands the check to the password check pool, where it has
 * reserved a slot beforehand. The work on the pool compares the credentials with those in
 * HttpServiceSettings, and only after a match does it touch the session table, the throttle's
 * record of success or the stored settings. The session table and the throttle are shared by
 * reference between the handlers and the work on the pool.
 */
#include "api/AuthenticationRequestProcessor.h"

#include "api/LoginCredentials.h"
#include "api/LoginThrottle.h"
#include "api/MediaType.h"
#include "api/PasswordCheckPool.h"
#include "api/SessionTable.h"
#include "api/SettingsNotSaved.h"
#include "core/logging/LogStream.h"
#include "http/Request.h"
#include "http/RequestJson.h"
#include "settings/HttpServiceSettings.h"
#include "settings/SettingsWriteTransaction.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

#include <variant>

using Http::Request;
using Http::ResponseData;

namespace {

const QString newLoginKey = QStringLiteral("newLogin");
const QString newPasswordKey = QStringLiteral("newPassword");
const QString currentLoginKey = QStringLiteral("currentLogin");
const QString currentPasswordKey = QStringLiteral("currentPassword");

// The start of the handler's log lines.
const char* const changeLoginDataName = "AuthenticationRequestProcessor::changeLoginData";

// The browser keeps the cookie from scripts and from requests of other sites.
const QString sessionCookie = QStringLiteral("sid=%1; HttpOnly; SameSite=Strict; Path=/");

// Takes 2 to 31 letters, digits and the signs @ . _ -, so "a.b" passes while "a" and "a b" do not.
// The pattern is built on the first call, which C++ makes thread-safe for a local static.
const QRegularExpression& loginNamePattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[a-zA-Z0-9@._-]{2,31}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// 8 to 32 printable ASCII characters without the space, with a lower-case and an upper-case
// letter, a digit and a punctuation character among them.
const QRegularExpression& strongPasswordPattern()
{
    // Each lookahead searches from the start without consuming text, so the four kinds may stand
    // in whatever order; the last class then consumes the characters and bounds their number.
    // "Passw0rd!" passes, "Passw0rds" fails for want of punctuation.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?=.*[a-z])(?=.*[A-Z])(?=.*[0-9])(?=.*[\\x21-\\x2F\\x3A-\\x40\\x5B-\\x60\\x7B-\\x7E])[\\x21-\\x7E]{8,32}$"));
    return pattern;
}

bool credentialsMatch(const QString& login, const QString& password)
{
    HttpServiceSettings& settings = *HttpServiceSettings::instance();
    // Both are checked whatever the first gives, so the answer does not tell which one was wrong.
    const bool loginMatches = login.compare(settings.webLogin(), Qt::CaseInsensitive) == 0;
    const bool passwordMatches = settings.checkWebPassword(password);
    return loginMatches && passwordMatches;
}

// Filled by readLoginChange, which lower-cases both names, leaves the passwords as sent and
// returns no change with an empty field.
struct LoginChange {
    QString newLogin;
    QString newPassword;
    QString currentLogin;
    QString currentPassword;
};

// The four members of the request, or the answer that refuses it.
std::variant<LoginChange, ResponseData> readLoginChange(const Request& request)
{
    if (!hasMediaType(request, jsonMediaType))
        return ResponseData::unsupportedMediaType();
    // An empty object means that the body was refused, and `refusal` then holds the answer to
    // give.
    ResponseData refusal;
    const QJsonObject body
        = Http::parseRequestJson(request, {newLoginKey, newPasswordKey, currentLoginKey, currentPasswordKey}, &refusal);
    if (body.isEmpty())
        return refusal;
    for (const QString& key : {newLoginKey, newPasswordKey, currentLoginKey, currentPasswordKey}) {
        // The type is checked before toString(), which turns a number or null into an empty
        // string; without this such a member would be reported as empty instead of as no string.
        if (!body.value(key).isString()) {
            logError() << changeLoginDataName << " change login data rejected: request fields are not strings";
            return ResponseData::badRequest(QStringLiteral("Data is not string"));
        }
    }
    // The new name is handed on in lower case, so "Admin" becomes "admin"; credentialsMatch
    // ignores case as well, so the user may keep typing either.
    const LoginChange change{body.value(newLoginKey).toString().toLower(), body.value(newPasswordKey).toString(),
                             body.value(currentLoginKey).toString().toLower(),
                             body.value(currentPasswordKey).toString()};
    // Only emptiness is refused here. The patterns for the new name and password wait until the
    // current credentials have matched.
    if (change.newLogin.isEmpty() || change.newPassword.isEmpty() || change.currentLogin.isEmpty()
        || change.currentPassword.isEmpty()) {
        logError() << changeLoginDataName << " change login data rejected: one of login fields is empty";
        return ResponseData::badRequest(QStringLiteral("One of login data is empty"));
    }
    return change;
}

// Called after the current credentials have matched, so a caller without them gets 401 and no word
// on the new values. The name goes first: when both are invalid, only the name is reported.
std::optional<ResponseData> refusalOfNewLoginData(const LoginChange& change)
{
    if (!loginNamePattern().match(change.newLogin).hasMatch()) {
        logError() << changeLoginDataName << " change login data rejected: invalid new login";
        return invalidJsonMember(newLoginKey);
    }
    if (!strongPasswordPattern().match(change.newPassword).hasMatch()) {
        logError() << changeLoginDataName << " change login data rejected: invalid new password";
        return invalidJsonMember(newPasswordKey);
    }
    return std::nullopt;
}

bool storeLoginData(const LoginChange& change)
{
    // The steps are chained by &&: credentials are set only in a transaction that has begun, and
    // committed only when setting them succeeded. A failure at one step returns false without a
    // commit.
    SettingsWriteTransaction transaction;
    return transaction.begun()
        && HttpServiceSettings::instance()->setWebCredentials(change.newLogin, change.newPassword)
        && transaction.commit();
}

// Runs on the password check pool.
ResponseData finishLogin(SessionTable& sessions, LoginThrottle& throttle, const QString& address,
                         const LoginCredentials& credentials)
{
    if (!credentialsMatch(credentials.login, credentials.password))
        return ResponseData::unauthorized();
    // Reached only after a match; a wrong password returns earlier and leaves the attempt counted
    // by beginAttempt standing.
    throttle.recordSuccess(address);
    // The text has 36 characters, hexadecimal digits and hyphens, so it holds no "=" or ";" at
    // which AuthorizationMiddleware would cut the cookie apart.
    const QString sid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    sessions.addSession(address, sid, HttpServiceSettings::instance()->webLifetime());
    ResponseData answer = ResponseData::ok();
    Http::Headers::add(answer.headers, QStringLiteral("set-cookie"), sessionCookie.arg(sid));
    return answer;
}

// Runs on the password check pool.
ResponseData finishLoginChange(SessionTable& sessions, const LoginChange& change, const QString& address)
{
    if (!credentialsMatch(change.currentLogin, change.currentPassword))
        return ResponseData::unauthorized();
    if (auto refusal = refusalOfNewLoginData(change))
        return std::move(*refusal);
    if (!storeLoginData(change))
        return SettingsNotSaved::answer();
    // Comes after the commit, so a failed write leaves the sessions as they were. The caller's
    // address is excepted and stays logged in.
    sessions.endSessionsExcept(address);
    return ResponseData::ok();
}

}  // namespace

// Keeps references only. Work handed to the pool refers to the same session table and throttle, so
// these must also outlive a check that is still running.
AuthenticationRequestProcessor::AuthenticationRequestProcessor(SessionTable& sessions, LoginThrottle& throttle,
                                                               PasswordCheckPool& checks)
    : m_sessions(sessions), m_throttle(throttle), m_checks(checks)
{
}

// The attempt counts before its password is checked (see LoginThrottle), and the check runs on the
// password check pool.
ResponseData AuthenticationRequestProcessor::login(const Request& request,
                                                   const Http::ResourceHandler::Parameters&) const
{
    // Reserved before the throttle is asked, so an attempt turned away because the pool is busy is
    // not counted against its address.
    if (!m_checks.reserve())
        return PasswordCheckPool::busy();
    const QString address = request.remoteAddress;
    if (const qint64 wait = m_throttle.beginAttempt(address); wait > 0) {
        // No check follows for an address that has to wait, so its slot goes back; otherwise it
        // would stay taken by a request already answered.
        m_checks.release();
        return ResponseData::tooManyRequests(wait);
    }
    // The lambda takes the address and the credentials out of the request now, as it may run after
    // this handler has returned. It captures the table and the throttle themselves instead of
    // `this`, so it does not depend on the processor.
    return m_checks.answerLater([&sessions = m_sessions, &throttle = m_throttle, address,
                                 credentials = LoginCredentials::fromRequest(request)] {
        return finishLogin(sessions, throttle, address, credentials);
    });
}

ResponseData AuthenticationRequestProcessor::changeLoginData(const Request& request,
                                                             const Http::ResourceHandler::Parameters&) const
{
    auto read = readLoginChange(request);
    // A malformed request is answered here, before it can take a slot on the pool.
    if (auto* refusal = std::get_if<ResponseData>(&read))
        return std::move(*refusal);
    if (!m_checks.reserve())
        return PasswordCheckPool::busy();
    // std::get cannot throw here, since the other alternative of the variant has already returned.
    // The lambda gets its own copy of the change.
    return m_checks.answerLater(
        [&sessions = m_sessions, change = std::get<LoginChange>(read), address = request.remoteAddress] {
            return finishLoginChange(sessions, change, address);
        });
}
