#pragma once

#include "http/ResponseData.h"

// The answer to a settings change that the database did not take (its error is in the log): 500
// with the reason, so a client never takes a failed save for a success.
class SettingsNotSaved {
public:
    static Http::ResponseData answer();
};
