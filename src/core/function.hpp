// The callable type that carries every public member, and the declarative
// description (name, parameters, defaults, annotations, docstring,
// implementation) each member is built from.
#pragma once

#include "core/checkpoint.hpp"
#include "core/native.hpp"
#include "core/recursion.hpp"
#include "core/ref.hpp"
#include "core/resolution.hpp"

#include <span>

namespace kestrava {

struct Function;

// A member's implementation. `args` holds one borrowed object per parameter,
// already bound by position, keyword or default; `ts` is the calling thread.
using Impl = PyObject* (*)(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;

// Annotation objects, built from the module namespace at start-up.
enum class Annotation : unsigned char {
    Any,                   // typing.Any
    Int,                   // int
    Float,                 // float
    Bool,                  // bool
    Str,                   // str
    NdArray,               // numpy.ndarray
    ListOrNdArray,         // typing.Union[list, numpy.ndarray]
    TupleNdArrayFloat2,    // typing.Tuple[numpy.ndarray, float, float]
};

struct Default {
    enum Kind : unsigned char { Required, None, Int, True, Text } kind = Required;
    long long number = 0;
    const char* text = nullptr;
};
inline constexpr Default kRequired{};
inline constexpr Default kNone{Default::None};
inline constexpr Default kTrue{Default::True};
constexpr Default integer(long long v) { return {Default::Int, v, nullptr}; }
constexpr Default text(const char* s) { return {Default::Text, 0, s}; }

struct Param {
    const char* name;
    Annotation annotation;
    Default fallback = kRequired;
};

// The most parameters a member has.
inline constexpr int kMaxParams = 12;

struct Member {
    const char* name;
    bool method;  // a static method of the module's class; otherwise a module-level function
    std::span<const Param> params;
    const char* doc;
    Impl impl;
    const void* data = nullptr;  // what a shared implementation needs to know of this member
};

// One public member. Laid out like a function: the host's own attributes
// (__name__, __qualname__, __defaults__, ...) live in plain fields that read,
// write, delete and bind as a function's do, and a call binds its arguments
// against `varnames` and the live `defaults`.
struct Function {
    PyObject_HEAD
    vectorcallfunc vectorcall;
    const Member* member;
    PyObject* globals;   // the module namespace, for late-bound names
    PyObject* builtins;  // the built-ins, searched after `globals`
    PyObject* varnames;  // tuple of parameter names
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;     // tuple, or nullptr for None
    PyObject* kwdefaults;   // dict, or nullptr for None
    PyObject* annotations;  // dict, or nullptr
    PyObject* type_params;  // tuple, or nullptr for the empty tuple
    PyObject* closure;      // always nullptr: __closure__ is None, as for a function without free variables
    PyObject* dict;
    PyObject* weakrefs;
    Resolution resolution;
    // The keyword names of the last call bound by keyword whose names were all
    // the parameters' own str objects (the constant tuple a caller's code
    // passes at every call), held, and the parameter each binds: a call with
    // the same tuple binds without looking them up. nullptr until then.
    PyObject* keywords_seen;
    signed char keyword_params[kMaxParams];
    unsigned keyword_mask;  // bit i: parameter i is bound by one of them
};

extern PyTypeObject FunctionType;

// Runs a member's implementation on arguments already bound, as a call of
// the member does: inside enter_member/leave_member, after the host's
// pending-event check that a function's first instruction makes. `ts` is the
// calling thread's state.
inline PyObject* run_member(Function* f, PyObject* const* args, PyThreadState* ts) noexcept {
    int entered = enter_member(ts);
    if (entered < 0) return nullptr;
    PyObject* result = pending_checkpoint(ts) ? f->member->impl(f, args, ts) : nullptr;
    leave_member(ts, entered);
    return result;
}

// Readies FunctionType; 0 on success, -1 with an exception set.
int ready_function_type() noexcept;

// A new member object; nullptr with an exception set on failure.
PyObject* make_function(const Member& member, PyObject* globals, PyObject* builtins, PyObject* module_name,
                        PyObject* qualname, PyObject* defaults, PyObject* annotations) noexcept;

// `obj` as a member whose implementation is `impl`, or nullptr if it is anything else.
inline Function* as_native(PyObject* obj, Impl impl) noexcept {
    if (Py_IS_TYPE(obj, &FunctionType) && reinterpret_cast<Function*>(obj)->member->impl == impl) {
        return reinterpret_cast<Function*>(obj);
    }
    return nullptr;
}

}  // namespace kestrava
