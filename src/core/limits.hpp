// The limits of the twins, in one place. Each bounds what one twin takes: past
// it the twin declines and the general path (or a slower twin) writes the same
// text. Beside each: the twin it bounds and why the number is what it is.
// CONTRIBUTING's map of the twins names the tests that pin each edge.
// No Python.h: format/digits.hpp, which is used without the host, reads it too.
#pragma once

#include <cstddef>

namespace kestrava {

// Pieces. The most items of a list, rows of a matrix, or numbers of one row
// that the piece twins write in one go, with no look at the thread's pending
// events (signals, pending calls, a thread waiting for the GIL) on the way:
// format_list's twin, the list-field twin, the matrix twin, the block twin,
// and the array-rows twin for each row. A row of 64 short numbers is written
// within a microsecond, and a matrix or block of 64 such rows within tens of
// microseconds, well inside the host's own switch interval (5 ms); the general
// path and the run twin, which take longer lists, look after every item.
inline constexpr std::ptrdiff_t kPieceItems = 64;

// The run twin (float_run): the elements written into room reserved at once,
// between two looks at the writer's room. 64 numbers of at most kItemRoom
// bytes each reserve under 3 KiB at a time, so a long list grows the text as
// it goes, while the look at the room is shared by 64 numbers.
inline constexpr std::ptrdiff_t kChunk = 64;

// The block twin: the deepest indent it writes. It reserves the room of the
// whole block at once, counted before anything is written; with at most
// kPieceItems rows of kPieceItems numbers under it, an indent up to 64 keeps
// that room within a few hundred KiB. A deeper indent, which no configuration
// file has, takes the block line by line, each field through its own twin.
inline constexpr long long kBlockTwinIndent = 64;

// Indent: the largest exact int indent whose " " * indent is counted as
// spaces instead of made as a string (the matrix twin, the array-rows twin,
// the row twin and the block line by line). One MiB of spaces per line is
// past any honest indent; a larger one is made by the host's own " " *
// indent, as the general path makes it, so that an absurd one meets the
// host's MemoryError or OverflowError.
inline constexpr long long kMaxNativeIndent = 1 << 20;

// The short fixed-point digits (digits::write_fixed_short), which every
// twin of a list, a matrix or a block needs (short_options): precisions
// 0 to 15. A double carries 15 to 17 significant digits; the short digits
// scale a value by 10^P into 64 bits and are exact while |v| * 10^P < 2^52,
// a bound that at a 16th decimal is below 0.5. Larger precisions take
// the exact digit algorithms of digits::float_text, number by number.
inline constexpr int kMaxShortPrecision = 15;

// The number twin (write_number_twin, and write_real under every twin): the
// options it takes as exact ints. A precision up to 100 keeps the longest
// fixed-point text (309 whole digits, a point, 100 decimals) within the
// number buffer (digits::kNumberTextSize); a width up to 4096 is padded
// natively. Larger options, which no caller needs, take the host's format(),
// whose text is the same.
inline constexpr long kMaxPrecision = 100;
inline constexpr long kMaxWidth = 4096;

// The strip twin (strip_text, core/host.cpp): texts longer than this are
// stripped by the host's own str.strip, as fast as a loop here (and not slowed
// down by instrumentation in a checking build).
inline constexpr std::ptrdiff_t kMaxNativeStrip = 4096;

// The array twins (Snapshot::take): arrays whose tolist() would make up to
// this many objects (some 300 KiB) are read in place without first checking
// that tolist() could have allocated them; a larger one is read in place only
// after one allocation as large as tolist()'s succeeds, so that an array too
// large for tolist() meets the host's MemoryError as before.
inline constexpr std::size_t kUncheckedObjects = 4096;

// The writer's inline buffer: a block or a short list is written without an
// allocation until the result string is made. Not a twin's bound: past it the
// text moves to a str of its own.
inline constexpr std::size_t kInlineBytes = 1024;

}  // namespace kestrava
