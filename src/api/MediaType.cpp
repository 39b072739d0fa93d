#include "api/MediaType.h"

#include "http/Request.h"

bool hasMediaType(const Http::Request& request, const QString& mediaType)
{
    const QString contentType = Http::Headers::value(request.headers, Http::Headers::contentType);
    const QString essence = contentType.section(QLatin1Char(';'), 0, 0).trimmed();
    return essence.compare(mediaType, Qt::CaseInsensitive) == 0;
}
