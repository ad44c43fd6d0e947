// The checkpoint where a long-running member lets the host in: signal
// handlers, pending calls, scheduled garbage collection, a waiting thread's
// request for the GIL and asynchronous exceptions, as the host's own loop
// handles them between two instructions.
#pragma once

#include "core/ref.hpp"

namespace kestrava {

// The host's check between two steps of a loop, as its own loops make it.
// False with the exception a handler raised.
bool handle_pending(PyThreadState* ts) noexcept;

// Whether the host has an event pending for the thread `ts` (which a loop may
// read once): the low byte of eval_breaker holds the bits its loop tests.
inline bool events_pending(PyThreadState* ts) noexcept {
    return __atomic_load_n(&ts->eval_breaker, __ATOMIC_RELAXED) & 0xff;
}

// handle_pending when something is pending: a load and a branch when nothing is.
inline bool pending_checkpoint(PyThreadState* ts) noexcept {
    if (!events_pending(ts)) [[likely]] return true;
    return handle_pending(ts);
}

}  // namespace kestrava
