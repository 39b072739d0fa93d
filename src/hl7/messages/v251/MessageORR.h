#pragma once

#include "hl7/segments/v251/ERR.h"
#include "hl7/messages/MessageORR.h"

namespace hl7::v251 {

// The 2.5.1 order response: it takes ERR segments of its own version only.
class MessageORR : public hl7::MessageORR {
public:
    MessageORR() : hl7::MessageORR(Version::V2_5_1) { }

    bool addError(const std::shared_ptr<Segment>& segment) override
    {
        auto err = std::dynamic_pointer_cast<ERR>(segment);
        if (err)
            errors.push_back(err);
        return err != nullptr;
    }
};

}
