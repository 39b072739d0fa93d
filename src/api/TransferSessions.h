#pragma once

#include "exchange/Context.h"
#include "exchange/ContextManager.h"
#include "http/Request.h"
#include "http/ResourceHandler.h"

#include <QSharedPointer>

// What the sender, receiver and archiver endpoints share: the session of the route's
// "session-id", and the answer that announces a new one.
namespace TransferSessions {

inline const QString sessionIdParameter = QStringLiteral("session-id");

template <class T>
QSharedPointer<T> find(const Http::ResourceHandler::Parameters& parameters)
{
    return ContextManager<T>::instance().get(sessionIdFromText(parameters.value(sessionIdParameter)));
}

// 201 with the body and "location" = "http://<request host>/v2/<kind>/<id>".
Http::ResponseData created(const Http::Request& request, const QString& kind, qint64 id, QJsonObject body);

}
