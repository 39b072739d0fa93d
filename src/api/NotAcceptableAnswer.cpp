#include "api/NotAcceptableAnswer.h"

Http::ResponseData NotAcceptableAnswer::listing(const QStringList& types)
{
    Http::ResponseData refusal = Http::ResponseData::notAcceptable();
    refusal.setBody(types.join(QLatin1Char('\n')).toUtf8());
    return refusal;
}
