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
    // The six block methods, in format-type order (type1 to type6).
    PyObject* blocks[6];
    PyObject* import;  // "__import__"
};
extern Names names;

// NumPy's own scalar and array types, as first imported; nullptr where the
// module imported under the name numpy did not have NumPy's own type. A fast
// path is taken only when the late-bound `np` still yields these very objects.
struct NumpyTypes {
    PyObject* integer;
    PyObject* floating;
    PyObject* ndarray;
};
extern NumpyTypes numpy_types;

int init_names() noexcept;

// Watches the namespace `globals` so that resolutions made through it are
// dropped when it changes. Harmless when the host has no watcher slot free.
void watch_namespace(PyObject* globals) noexcept;

// The late-bound names of `self` as they stand now, or nullptr when they
// cannot be remembered (a name bound outside the namespace, a class with an
// unusual metaclass or attribute, no watcher available); callers then take the
// plain lookups. A resolution stays valid until a watched namespace, the
// NumPy module's namespace or the class changes.
const Resolution* resolve(Function* self) noexcept;
int init_numpy_types(PyObject* numpy) noexcept;

// `name` as a function body in the module sees it: the module namespace, then
// the built-ins; the host's NameError if neither binds it.
Ref load_global(Function* f, PyObject* name) noexcept;

// getattr(load_global(f, name), attr)
Ref load_global_attr(Function* f, PyObject* name, PyObject* attr) noexcept;

// Moves on whenever a watched namespace or class changes.
unsigned long long current_epoch() noexcept;

// YAMLFormatter.<attr> as the module's code looks it up. When the remembered
// resolution holds and its member in `slot` is this module's own function,
// that function is used without a lookup. `callable` receives a reference to what
// the name gives (keep it while calling), and `native` is that object when it
// is this module's function with `impl`, else nullptr. False with an exception set.
bool late_method(Function* self, PyObject* attr, Slot slot, Impl impl, Function*& native, Ref& callable) noexcept;

// The member of `self`'s class in `slot` while the current resolution `r`
// holds: this module's own function with implementation `impl` on the same
// namespace, found without running any code; nullptr otherwise. Borrowed: use
// it before anything can run code, or take a reference.
Function* remembered(Function* self, const Resolution* r, Slot slot, Impl impl) noexcept;

// callable(*args): a member of this module is run directly when the arguments
// fill its parameters exactly, anything else through the host's call.
Ref call_positional(PyObject* callable, PyObject* const* args, size_t n) noexcept;

}  // namespace kestrava
