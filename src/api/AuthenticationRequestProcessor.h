#pragma once

#include "http/ResourceHandler.h"

// The login of the administration service and the change of its login data.
class AuthenticationRequestProcessor {
public:
    // POST "/v2/login": a session for the client address and its cookie "sid", or 401; an address
    // that failed too often in a row is answered 429 until its delay has passed.
    static Http::ResponseData login(const Http::Request& request, const Http::ResourceHandler::Parameters&);
    // PUT "/v2/login/settings": new login name and password, given the current ones. Ends the
    // sessions of every other client address (and, through the settings, the master cookie).
    static Http::ResponseData changeLoginData(const Http::Request& request, const Http::ResourceHandler::Parameters&);
};
