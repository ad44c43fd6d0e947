// Stack and recursion accounting for members that call members.
#pragma once

#include "core/ref.hpp"

namespace kestrava {

// Members running now, on all threads (they take turns under the GIL). An
// outermost member was called by the host within its own limits; only a
// member entered while another runs can be part of a native recursion.
extern unsigned long running_members;

// enter_member for a member entered while another runs: it counts against
// the host's recursion limit and needs room left on this thread's stack.
// Returns 1, or -1 with RecursionError set.
int enter_nested_member(PyThreadState* ts) noexcept;

// Enters a member's implementation. A member entered while another runs may
// be part of a native recursion (members calling members through rebound
// names, with no Python frame in between): it counts against the host's
// recursion limit and needs room left on this thread's stack. Returns what
// leave_member needs, or -1 with RecursionError set.
inline int enter_member(PyThreadState* ts) noexcept {
    if (running_members == 0) [[likely]] {
        running_members = 1;
        return 0;
    }
    return enter_nested_member(ts);
}

inline void leave_member(PyThreadState* ts, int entered) noexcept {
    running_members--;
    if (entered) ts->c_recursion_remaining++;
}

}  // namespace kestrava
