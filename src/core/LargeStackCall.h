#pragma once

#include <cstddef>
#include <functional>

// Runs a call on a thread of its own whose stack is large enough for recursion as deep as its
// input could make it, and waits for it: a parser that recurses once for each level of nesting in
// bytes a peer sent can then not overflow a stack, whatever the bytes. The stack is reserved
// address space, not memory: only the pages the call touches are ever backed.
class LargeStackCall {
public:
    // Stack under the deepest frame, for what a call does besides recursing.
    static constexpr std::size_t baseBytes = std::size_t(1) << 20;

    // Runs `call` with a stack of `stackBytes` (at least baseBytes, in whole pages): 0 once it ran;
    // otherwise why no such thread could be made (the error number of the stack's reservation, under
    // an address-space limit or strict overcommit, or of the thread's start), and `call` did not run.
    static int run(std::size_t stackBytes, const std::function<void()>& call);
};
