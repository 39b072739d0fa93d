#pragma once

#include "http/Middleware.h"

namespace Http {

// The last request middleware: sends the answer a route kept aside (405 for a path whose route
// has no callback for the method) or else 404.
class NotFoundMiddleware : public RequestMiddleware {
public:
    MiddlewareResult handle(const Request& request, Response& response) override;
    // What no middleware before took is answered from its head the same way.
    MiddlewareResult judgeHead(const Request& request, Response& response) override
    {
        return handle(request, response);
    }
};

}
