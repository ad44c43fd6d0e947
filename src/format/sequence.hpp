// List and matrix text: YAMLFormatter.format_list and format_matrix.
#pragma once

#include "core/function.hpp"
#include "core/writer.hpp"
#include "format/digits.hpp"
#include "format/number.hpp"

namespace kestrava {

// Room for one number of the short fixed-point path and the ", " before it.
inline constexpr size_t kItemRoom = 2 + digits::kShortFixedSize;

// Whether numbers at these options can be written by the short fixed-point
// path: a precision it has, a width that leaves the text as it is.
inline bool short_options(const NumberOptions& opts) noexcept {
    return opts.native_width >= 0 && opts.native_precision >= 0 && opts.native_precision <= kMaxShortPrecision;
}

// Appends format_list(values, precision, width) as the member `self` computes it.
bool write_list(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept;

// Appends format_matrix(matrix, precision, width, indent) as the member `self` computes it.
bool write_matrix(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts, PyObject* indent) noexcept;

// The twin of write_matrix for an exact list or tuple of at most 64 rows,
// each an exact list or tuple of at most 64 exact floats, and an indent
// of `indent` spaces: written straight, while `self`'s format_list and
// format_value are this module's own and np's types NumPy's. Declined, with
// nothing written, for anything else.
Outcome write_matrix_twin(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts,
                          long long indent) noexcept;


// Appends YAMLFormatter.format_value(value, precision, width).strip(), found
// through the late-bound class of `self`, placed as an f-string field.
bool write_value_field(Writer& out, Function* self, PyObject* value, const NumberOptions& opts) noexcept;

// Appends YAMLFormatter.format_list(values, precision, width), placed as an f-string field.
bool write_list_field(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept;


}  // namespace kestrava
