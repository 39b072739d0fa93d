#include "http/NotFoundMiddleware.h"

#include "http/Response.h"

namespace Http {

MiddlewareResult NotFoundMiddleware::handle(const Request&, Response& response)
{
    std::optional<ResponseData> pending = response.takePending();
    response.send(pending ? std::move(*pending) : ResponseData::notFound());
    return MiddlewareResult::done();
}

}
