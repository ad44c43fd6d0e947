// The one switch for every twin (native fast path), and the answer a twin gives.
#pragma once

// KESTRAVA_NATIVE=0 builds the module without any twin: every member then
// runs only its general path, the host's operations in their order. Each twin
// is entered through kNative (and the gate, format/members.hpp); its general
// path is what runs without it.
#ifndef KESTRAVA_NATIVE
#define KESTRAVA_NATIVE 1
#endif

namespace kestrava {

inline constexpr bool kNative = KESTRAVA_NATIVE != 0;

// What a twin did with its work.
enum class Outcome : unsigned char {
    Written,   // done: the text is in the writer
    Declined,  // not for this twin (nothing written, no exception): run the general path
    Failed,    // an exception is set
};

}  // namespace kestrava
