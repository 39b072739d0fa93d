#pragma once

#include "http/Middleware.h"
#include "http/Response.h"
#include "http/ResponseData.h"

#include <QtDebug>

#include <exception>
#include <memory>
#include <vector>

namespace Http {

// Runs the middlewares in order until one answers or stops the list: their `handle`, or the step
// given (RequestMiddleware::judgeHead). True when the list was stopped without an answer. A
// middleware that throws is answered with 500 here, so nothing unwinds into the parser's C code.
template <typename MiddlewareType>
bool runMiddlewareChain(const std::vector<std::unique_ptr<MiddlewareType>>& list, const Request& request,
                        Response& response,
                        MiddlewareResult (MiddlewareType::*step)(const Request&, Response&) = &MiddlewareType::handle)
{
    const auto fail = [&response](const char* reason) {
        qCritical("request handling failed: %s", reason);
        if (!response.isSent())
            response.send(ResponseData::internalServerError());
        return false;
    };
    try {
        for (const auto& middleware : list) {
            const MiddlewareResult result = ((*middleware).*step)(request, response);
            if (result.handled || response.isSent())
                return false;
            if (result.interrupt)
                return true;
        }
        return false;
    } catch (const std::exception& e) {
        return fail(e.what());
    } catch (...) {
        return fail("unknown exception");
    }
}

}
