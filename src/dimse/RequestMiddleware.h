#pragma once

#include "dimse/AssociationContext.h"
#include "dimse/MiddlewareResult.h"

#include "dcmtk/dcmnet/dimse.h"

#include <QString>

namespace Dicom {

// One link of a service's chain; every command of every association of the service passes the
// links in order until one handles it. Called concurrently, so it keeps no per-association state.
class RequestMiddleware {
public:
    explicit RequestMiddleware(const QString& serviceName) : m_serviceName(serviceName) { }
    virtual ~RequestMiddleware() = default;
    RequestMiddleware(const RequestMiddleware&) = delete;
    RequestMiddleware& operator=(const RequestMiddleware&) = delete;

    virtual MiddlewareResult handle(const AssociationContext& context, T_DIMSE_Message* message,
                                    T_ASC_PresentationContextID presentationContextId)
        = 0;

protected:
    const QString& serviceName() const { return m_serviceName; }

private:
    const QString m_serviceName;
};

}
