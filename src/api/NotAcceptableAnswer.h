#pragma once

#include "http/ResponseData.h"

#include <QStringList>

// The 406 of the data endpoints: the types they offer, one a line, with no content type.
class NotAcceptableAnswer {
public:
    static Http::ResponseData listing(const QStringList& types);
};
