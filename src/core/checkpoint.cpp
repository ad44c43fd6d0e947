// The pending-event checkpoint, handled as the host's loop handles it.
#include "core/checkpoint.hpp"

#include <cstdint>

namespace kestrava {

bool handle_pending(PyThreadState* ts) noexcept {
    // The event bits of eval_breaker, as the host's loop names them.
    constexpr uintptr_t kGilDropRequest = 1u << 0;
    constexpr uintptr_t kAsyncException = 1u << 3;
    const uintptr_t events = __atomic_load_n(&ts->eval_breaker, __ATOMIC_RELAXED);
    // Signal handlers (and a scheduled collection), then pending calls.
    if (PyErr_CheckSignals() < 0 || Py_MakePendingCalls() < 0) return false;
    if (events & kGilDropRequest) {
        // Another thread has waited a switch interval: releasing the GIL now
        // hands it over, as the host's loop does.
        Py_BEGIN_ALLOW_THREADS
        Py_END_ALLOW_THREADS
    }
    if (events & kAsyncException) {
        __atomic_fetch_and(&ts->eval_breaker, ~kAsyncException, __ATOMIC_SEQ_CST);
        if (PyObject* exc = __atomic_exchange_n(&ts->async_exc, nullptr, __ATOMIC_SEQ_CST)) {
            PyErr_SetNone(exc);
            Py_DECREF(exc);
            return false;
        }
    }
    return true;
}

}  // namespace kestrava
