#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcerror.h>

#include <new>

// Runs one codec entry point so that no exception unwinds into DCMTK's codec list: a failed
// allocation becomes EC_MemoryExhausted, anything else EC_IllegalCall.
template <typename Work>
OFCondition guardedCodecCall(Work&& work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return EC_MemoryExhausted;
    } catch (...) {
        return EC_IllegalCall;
    }
}
