// Names the members look up at call time, and the calls they make through them.
#pragma once

#include "module/function.hpp"

namespace kestrava {

// Interned strings, made once at start-up.
struct Names {
    PyObject* np;
    PyObject* YAMLFormatter;
    PyObject* format_value;
    PyObject* format_list;
    PyObject* format_matrix;
    PyObject* integer;
    PyObject* floating;
    PyObject* ndarray;
    PyObject* tolist;
    PyObject* strip;
    PyObject* rstrip;
    PyObject* zero_char;  // "0"
    PyObject* dot;        // "."
    PyObject* space;      // " "
    PyObject* two;        // the int 2
    PyObject* int_zero;   // the int 0
    PyObject* tiny;       // the float 1e-10
};
extern Names names;

// NumPy's own scalar and array types, as imported at start-up. A fast path is
// taken only when the late-bound `np` still yields these very objects.
struct NumpyTypes {
    PyObject* integer;
    PyObject* floating;
    PyObject* ndarray;
};
extern NumpyTypes numpy_types;

int init_names() noexcept;
int init_numpy_types(PyObject* numpy) noexcept;

// `name` as a function body in the module sees it: the module namespace, then
// the built-ins; the host's NameError if neither binds it.
Ref load_global(Function* f, PyObject* name) noexcept;

// getattr(load_global(f, name), attr)
Ref load_global_attr(Function* f, PyObject* name, PyObject* attr) noexcept;

// callable(*args): a member of this module is run directly when the arguments
// fill its parameters exactly, anything else through the host's call.
Ref call_positional(PyObject* callable, PyObject* const* args, size_t n) noexcept;

}  // namespace kestrava
