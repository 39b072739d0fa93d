#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>

#include "core/Guarded.h"

#include <new>
#include <utility>

// Runs one codec entry point so that no exception unwinds into DCMTK's codec list: a failed
// allocation becomes EC_MemoryExhausted, anything else EC_IllegalCall.
template <typename Work>
OFCondition guardedCodecCall(Work&& work) noexcept
{
    return runGuarded(std::forward<Work>(work), [](const Escaped& escaped) {
        return dynamic_cast<const std::bad_alloc*>(escaped.error()) ? EC_MemoryExhausted : EC_IllegalCall;
    });
}
