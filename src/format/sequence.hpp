// List and matrix text: YAMLFormatter.format_list and format_matrix.
#pragma once

#include "format/writer.hpp"
#include "module/function.hpp"

namespace kestrava {

// Appends format_list(values, precision, width) as the member `self` computes it.
bool write_list(Writer& out, Function* self, PyObject* values, PyObject* precision, PyObject* width) noexcept;

// Appends format_matrix(matrix, precision, width, indent) as the member `self` computes it.
bool write_matrix(Writer& out, Function* self, PyObject* matrix, PyObject* precision, PyObject* width,
                  PyObject* indent) noexcept;

PyObject* format_list_impl(Function* self, PyObject* const* args) noexcept;
PyObject* format_matrix_impl(Function* self, PyObject* const* args) noexcept;

// Appends YAMLFormatter.format_value(value, precision, width).strip(), found
// through the late-bound class of `self`, placed as an f-string field.
bool write_value_field(Writer& out, Function* self, PyObject* value, PyObject* precision, PyObject* width) noexcept;

// Appends YAMLFormatter.format_list(values, precision, width), placed as an f-string field.
bool write_list_field(Writer& out, Function* self, PyObject* values, PyObject* precision, PyObject* width) noexcept;

}  // namespace kestrava
