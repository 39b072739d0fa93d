#pragma once

#include <QString>

namespace Http {
struct Request;
}

// The login name and password of a login request: from a form or JSON body when the request
// carries one, otherwise from the query of the URL (the older form). Missing items are empty.
struct LoginCredentials {
    QString login;
    QString password;

    static LoginCredentials fromRequest(const Http::Request& request);
};
