#pragma once

#include <exception>

// What escaped a guarded call: a standard exception, or something that is none.
class Escaped {
public:
    explicit Escaped(const std::exception* error) : m_error(error) { }

    // The exception's own text; "unknown exception" for one that is not a std::exception.
    const char* what() const { return m_error ? m_error->what() : "unknown exception"; }
    // Null for one that is not a std::exception.
    const std::exception* error() const { return m_error; }

private:
    const std::exception* m_error;
};

// The catch-all of every thread, task and callback boundary, where nothing may unwind into Qt's
// event loop, DCMTK's C code or a pool: returns what `work` returns or, when anything escapes it,
// what `failed` makes of the Escaped (a log line and the protocol's failure, say).
template <typename Work, typename Failed>
auto runGuarded(Work&& work, Failed&& failed) -> decltype(work())
{
    try {
        return work();
    } catch (const std::exception& error) {
        return failed(Escaped(&error));
    } catch (...) {
        return failed(Escaped(nullptr));
    }
}
