#pragma once

#include "http/BodyWriter.h"

namespace Http {

// No body at all.
class EmptyBodyWriter : public BodyWriter {
public:
    EmptyBodyWriter() = default;
};

}
