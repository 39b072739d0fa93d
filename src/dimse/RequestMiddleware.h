#pragma once

#include "dimse/MiddlewareResult.h"

#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"

#include <QString>

namespace Dicom {

// One link of a service's chain; every command of every association of the service passes the
// links in order until one handles it. Called concurrently, so it keeps no per-association state.
class RequestMiddleware {
public:
    explicit RequestMiddleware(const QString& serviceName) : m_serviceName(serviceName) {}
    virtual ~RequestMiddleware() = default;
    RequestMiddleware(const RequestMiddleware&) = delete;
    RequestMiddleware& operator=(const RequestMiddleware&) = delete;

    virtual MiddlewareResult handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                    T_ASC_PresentationContextID presentationContextId, int connectionNumber) = 0;

protected:
    const QString& serviceName() const { return m_serviceName; }

private:
    const QString m_serviceName;
};

}
