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
QSharedPointer<T> find(ContextManager<T>& sessions, const Http::ResourceHandler::Parameters& parameters)
{
    return sessions.get(sessionIdFromText(parameters.value(sessionIdParameter)));
}

// DELETE of a session: takes it out of the table and drops this request's reference, which in
// the ordinary case is the last, so the session ends (its work stopped) before the 204; 404 when
// there is no such session.
template <class T>
Http::ResponseData remove(ContextManager<T>& sessions, const Http::ResourceHandler::Parameters& parameters)
{
    QSharedPointer<T> session = find(sessions, parameters);
    if (!session)
        return Http::ResponseData::notFound();
    sessions.remove(session->id());
    session.clear();
    return Http::ResponseData::noContent();
}

// 201 with the body and "location" = "http://<request host>/v2/<kind>/<id>".
Http::ResponseData created(const Http::Request& request, const QString& kind, qint64 id, QJsonObject body);

}
