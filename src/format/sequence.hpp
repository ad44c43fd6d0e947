// List and matrix text: YAMLFormatter.format_list and format_matrix.
#pragma once

#include "core/function.hpp"
#include "core/writer.hpp"
#include "format/number.hpp"

namespace kestrava {

// Appends format_list(values, precision, width) as the member `self` computes it.
bool write_list(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept;

// Appends format_matrix(matrix, precision, width, indent) as the member `self` computes it.
bool write_matrix(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts, PyObject* indent) noexcept;

PyObject* format_list_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;
PyObject* format_matrix_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;

// Appends YAMLFormatter.format_value(value, precision, width).strip(), found
// through the late-bound class of `self`, placed as an f-string field.
bool write_value_field(Writer& out, Function* self, PyObject* value, const NumberOptions& opts) noexcept;

// Appends YAMLFormatter.format_list(values, precision, width), placed as an f-string field.
bool write_list_field(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept;


}  // namespace kestrava
