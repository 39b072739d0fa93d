#pragma once

#include "http/ResourceHandler.h"

// The master cookie of the administration service and the address it is accepted from.
class HttpAccessRequestProcessor {
public:
    using Parameters = Http::ResourceHandler::Parameters;

    // GET "/v2/http-access/master-cookie"
    static Http::ResponseData getMasterCookie(const Http::Request&, const Parameters&);
    // DELETE "/v2/http-access/master-cookie": no master cookie passes any more.
    static Http::ResponseData removeMasterCookie(const Http::Request&, const Parameters&);
    // POST "/v2/http-access/master-cookie/update": a new random master cookie replaces the old one.
    static Http::ResponseData updateMasterCookie(const Http::Request&, const Parameters&);
    // GET "/v2/http-access/acceptable-address"
    static Http::ResponseData getAcceptableAddress(const Http::Request&, const Parameters&);
    // PUT "/v2/http-access/acceptable-address" with {"address": ...}; an empty text lifts the limit.
    static Http::ResponseData updateAcceptableAddress(const Http::Request& request, const Parameters&);
    // DELETE "/v2/http-access/acceptable-address"
    static Http::ResponseData removeAcceptableAddress(const Http::Request&, const Parameters&);
};
