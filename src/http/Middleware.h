#pragma once

namespace Http {

struct Request;
class Response;

// What a middleware wants of the rest of its list.
struct MiddlewareResult {
    bool interrupt = false;  // stop the list without having answered
    bool handled = false;  // stop the list: the request has been answered

    static MiddlewareResult passOn() { return {}; }
    static MiddlewareResult done() { return {false, true}; }
    static MiddlewareResult stop() { return {true, false}; }
};

// Runs when a request's headers are complete (the body is still empty). Shared by every worker
// thread of its server: keeps no per-request state.
class HeadersMiddleware {
public:
    virtual MiddlewareResult handle(const Request& request, Response& response) = 0;
    virtual ~HeadersMiddleware() = default;
};

// Runs when the whole request has been read. Shared by every worker thread of its server.
class RequestMiddleware {
public:
    virtual MiddlewareResult handle(const Request& request, Response& response) = 0;
    virtual ~RequestMiddleware() = default;
};

// One object that may stand in either list.
class Middleware : public HeadersMiddleware, public RequestMiddleware {
public:
    MiddlewareResult handle(const Request& request, Response& response) override = 0;
};

}
