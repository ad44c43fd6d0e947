// Number text: the value of YAMLFormatter.format_value.
#pragma once

#include "core/function.hpp"
#include "core/writer.hpp"

namespace kestrava {

// The number options of one call, read once: the host objects, which the
// general path uses, and their values when they are exact ints within the
// number twin's limits (-1 otherwise), which the twins use.
struct NumberOptions {
    // The call's bound (precision, width), borrowed for the call and read in
    // place, one object at a time. (A copy would be one 16-byte load of what
    // the binder has just stored 8 bytes at a time, and such a load waits
    // for the stores to land: 18 ns of a block method called positionally.)
    PyObject* const* objects;
    long native_precision;
    long native_width;

    static NumberOptions read(PyObject* const* pair) noexcept {
        return {pair, native_option(pair[0], kMaxPrecision), native_option(pair[1], kMaxWidth)};
    }
    PyObject* precision() const noexcept { return objects[0]; }
    PyObject* width() const noexcept { return objects[1]; }
    // `obj` as a native option: an exact int in [0, limit]; -1 otherwise.
    static long native_option(PyObject* obj, long limit) noexcept {
        if (!PyLong_CheckExact(obj)) return -1;
        if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(obj))) [[likely]] {
            Py_ssize_t v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(obj));
            return (v < 0 || v > limit) ? -1 : static_cast<long>(v);
        }
        return large_option(obj, limit);
    }
    static long large_option(PyObject* obj, long limit) noexcept;
    // Both usable by the number twin for a float (a width alone for an int).
    bool native_float() const noexcept { return native_precision >= 0 && native_width >= 0; }
};

// format_value(value, precision, width) for the member `self`, followed by
// strip() when `strip` is set. The number twin writes the text to `out`; the
// general path leaves its result object in `produced` for the caller to place.
// Returns false with an exception set.
bool write_value(Writer& out, Function* self, PyObject* value, const NumberOptions& opts, bool strip,
                 Ref& produced) noexcept;

// The twin of format_value for an exact int, bool or float, valid while
// np's types are NumPy's own: Declined for any other value or for options the
// twin does not take.
Outcome write_number_twin(Writer& out, PyObject* value, const NumberOptions& opts, bool strip) noexcept;

// The unpadded text of one float, int or bool array element.
bool write_real(Writer& out, double v, int precision) noexcept;
bool write_integer(Writer& out, long long v) noexcept;
bool write_unsigned(Writer& out, unsigned long long v) noexcept;


}  // namespace kestrava
