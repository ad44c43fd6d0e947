// The one switch for every native fast path, and the answer a fast path gives.
#pragma once

// KESTRAVA_NATIVE=0 builds the module without any native fast path: every
// member then runs only the host's operations, in their order. Each fast path
// is entered through kNative; its general twin is what runs without it.
#ifndef KESTRAVA_NATIVE
#define KESTRAVA_NATIVE 1
#endif

namespace kestrava {

inline constexpr bool kNative = KESTRAVA_NATIVE != 0;

// What a fast path did with its work.
enum class Outcome : unsigned char {
    Written,   // done: the text is in the writer
    Declined,  // not for this path (nothing written, no exception): run the general twin
    Failed,    // an exception is set
};

}  // namespace kestrava
