#pragma once

#include "http/ResourceHandler.h"

class LoginThrottle;
class PasswordCheckPool;
class SessionTable;

// The login of the administration service and the change of its login data, over the session
// table and the login throttle given (both must outlive the processor).
class AuthenticationRequestProcessor {
public:
    AuthenticationRequestProcessor(SessionTable& sessions, LoginThrottle& throttle, PasswordCheckPool& checks);

    // POST "/v2/login": a session for the client address and its cookie "sid", or 401; an address
    // that failed too often in a row is answered 429 until its delay has passed.
    Http::ResponseData login(const Http::Request& request, const Http::ResourceHandler::Parameters&) const;
    // PUT "/v2/login/settings": new login name and password, given the current ones. Ends the
    // sessions of every other client address (and, through the settings, the master cookie).
    Http::ResponseData changeLoginData(const Http::Request& request, const Http::ResourceHandler::Parameters&) const;

private:
    SessionTable& m_sessions;
    LoginThrottle& m_throttle;
    PasswordCheckPool& m_checks;
};
