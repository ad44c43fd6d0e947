// Stack and recursion accounting: how deep members may nest on a thread.
#include "core/recursion.hpp"

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace kestrava {
namespace {

// The lowest stack address a member may start at on this thread: the stack's
// end plus a reserve for the host's own calls beneath it.
char* thread_stack_floor() noexcept {
    thread_local char* floor = nullptr;
    if (!floor) {
        floor = reinterpret_cast<char*>(1);
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* low;
            size_t size;
            if (pthread_attr_getstack(&attr, &low, &size) == 0) {
                // Room kept for the host's own calls beneath a member: a quarter of
                // a small stack, at most this much of a large one.
                constexpr size_t kReserve = 256u << 10;
                size_t reserve = size / 4 < kReserve ? size / 4 : kReserve;
                floor = static_cast<char*>(low) + reserve;
            }
            pthread_attr_destroy(&attr);
        }
    }
    return floor;
}

// thread_stack_floor() for the thread whose state is `ts`, remembered for the
// thread that asked last (threads take turns under the GIL), by its identity
// and its thread state's address and unique id, which a later thread does not
// share even where it reuses the identity or the address.
char* stack_floor(PyThreadState* ts) noexcept {
    static pthread_t last_thread;
    static const PyThreadState* last_state = nullptr;
    static uint64_t last_id = 0;
    static char* last_floor = nullptr;
    const pthread_t self = pthread_self();
    if (last_state != ts || last_id != ts->id || !pthread_equal(last_thread, self)) {
        last_floor = thread_stack_floor();
        last_thread = self;
        last_state = ts;
        last_id = ts->id;
    }
    return last_floor;
}

}  // namespace

unsigned long running_members = 0;

int enter_nested_member(PyThreadState* ts) noexcept {
    char here;
    if (&here < stack_floor(ts)) {
        PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while calling a Python object");
        return -1;
    }
    // Py_EnterRecursiveCall, on the thread state at hand: the count goes
    // down, and below zero the host's own call says what it says.
    if (ts->c_recursion_remaining-- < 0) {
        ts->c_recursion_remaining++;
        if (Py_EnterRecursiveCall(" while calling a Python object")) return -1;
    }
    running_members++;
    return 1;
}

}  // namespace kestrava
