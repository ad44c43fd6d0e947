// Number text: the value of YAMLFormatter.format_value.
#pragma once

#include "format/writer.hpp"
#include "module/function.hpp"

namespace kestrava {

// Limits of the native number path; larger options go through the host's format.
inline constexpr long kMaxNativePrecision = 100;
inline constexpr long kMaxNativeWidth = 4096;

// `obj` as a native precision or width: an exact int in [0, limit]; -1 otherwise.
long native_option(PyObject* obj, long limit) noexcept;

// format_value(value, precision, width) for the member `self`, followed by
// strip() when `strip` is set. The native path writes the text to `out`; the
// host's path leaves its result object in `produced` for the caller to place.
// Returns false with an exception set.
bool write_value(Writer& out, Function* self, PyObject* value, PyObject* precision, PyObject* width, bool strip,
                 Ref& produced) noexcept;

// Writes the text of an exact int, bool or float as the native format_value
// does when np's types are NumPy's own: -1 when `value` or the options (as
// parsed by native_option; -1 for unusable) are not for the native path,
// 0 on failure, 1 when written.
int write_plain_number(Writer& out, PyObject* value, long precision, long width, bool strip) noexcept;

// The text of one number of a float, int or bool array element, unpadded.
bool write_real(Writer& out, double v, int precision) noexcept;
bool write_integer(Writer& out, long long v) noexcept;
bool write_unsigned(Writer& out, unsigned long long v) noexcept;

PyObject* format_value_impl(Function* self, PyObject* const* args) noexcept;

}  // namespace kestrava
