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
    // Judges a request by its head alone, for a client that sends its body only once told to go on
    // (Expect: 100-continue): a request that is refused anyway is answered then, before its body
    // comes. passOn when this middleware has no say in the request, done when it takes the request
    // or has answered it. One that can't tell from the head takes it.
    virtual MiddlewareResult judgeHead(const Request&, Response&) { return MiddlewareResult::done(); }
    virtual ~RequestMiddleware() = default;
};

// One object that may stand in either list.
class Middleware : public HeadersMiddleware, public RequestMiddleware {
public:
    MiddlewareResult handle(const Request& request, Response& response) override = 0;
};

}
