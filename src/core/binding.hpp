// Argument binding: a call's positional and keyword arguments matched to a
// member's parameters as the host binds a plain function's. The calls most
// callers make bind inline here; the rest, with the error texts, in binding.cpp.
#pragma once

#include "core/function.hpp"

namespace kestrava {

// The host's TypeErrors for a call that does not bind, worded as for a plain
// function. Each sets the error (or the one met while wording it).
[[gnu::cold]] void too_many_positional(Function* f, PyObject* defaults, Py_ssize_t given) noexcept;
[[gnu::cold]] void missing_arguments(Function* f, Py_ssize_t defcount, PyObject* const* bound) noexcept;
[[gnu::cold]] void unexpected_keyword(Function* f, PyObject* keyword) noexcept;
[[gnu::cold]] void keyword_not_a_string(Function* f) noexcept;
[[gnu::cold]] void multiple_values(Function* f, PyObject* keyword) noexcept;

// The parameter `keyword` names, by equality (a keyword built at run time, or
// an equal str of a subclass): its index, `total` for none, or -1 with the
// exception its comparison raised.
Py_ssize_t find_keyword_by_value(Function* f, PyObject* keyword) noexcept;

// Remembers how the keyword names `kwnames` bind (see Function::keywords_seen),
// when each was found as a parameter's own str object.
void remember_keywords(Function* f, PyObject* kwnames, const signed char* params) noexcept;

// The bits of the parameters below `n`.
constexpr unsigned below(Py_ssize_t n) noexcept { return (1u << n) - 1; }
static_assert(kMaxParams < 32);

// bind() for keyword names bound before (f->keywords_seen): true with
// `bound` filled when the call binds without an error; false, with nothing
// set, for bind()'s own steps to take (and word the error).
inline bool bind_seen_keywords(Function* f, PyObject* defaults, PyObject* const* args, Py_ssize_t argcount,
                               PyObject* kwnames, PyObject** bound) noexcept {
    const Py_ssize_t total = PyTuple_GET_SIZE(f->varnames);
    const Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
    // Below 0 when there are more defaults than parameters: the last ones are used.
    const Py_ssize_t first_default = total - defcount;
    const Py_ssize_t required = first_default > 0 ? first_default : 0;
    const unsigned mask = f->keyword_mask;
    // No keyword meets a positional argument, and every parameter before
    // the defaults gets one or the other.
    if (argcount > total || (mask & below(argcount)) ||
        ((mask | below(argcount)) & below(required)) != below(required)) {
        return false;
    }
    for (Py_ssize_t i = 0; i < argcount; i++) bound[i] = args[i];
    for (Py_ssize_t i = argcount; i < total; i++) {
        bound[i] = i >= first_default ? PyTuple_GET_ITEM(defaults, i - first_default) : nullptr;
    }
    const Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < kwcount; k++) bound[f->keyword_params[k]] = args[argcount + k];
    return true;
}

// bind() for the calls its inline part does not take: keywords not bound
// before, too many or too few arguments (with the error). In binding.cpp.
bool bind_general(Function* f, PyObject* const* args, Py_ssize_t argcount, PyObject* kwnames, PyObject** bound,
                  Ref& defaults) noexcept;

// Binds a vectorcall's arguments to the parameters as a plain function with
// only positional-or-keyword parameters does: positionals first, then
// keywords, then the tail of __defaults__ as it stands once every keyword is
// matched (a keyword's comparison may replace it). Fills `bound` with
// borrowed references, and `defaults` with the tuple the defaults among them
// come from, held for the call; false with the host's TypeError on failure.
// Inline: keyword names bound before, and positionals alone, where no code runs.
[[gnu::always_inline]] inline bool bind(Function* f, PyObject* const* args, Py_ssize_t argcount, PyObject* kwnames,
                                        PyObject** bound, Ref& defaults) noexcept {
    PyObject* const own = f->defaults;
    if (kwnames && kwnames == f->keywords_seen && bind_seen_keywords(f, own, args, argcount, kwnames, bound)) {
        defaults = Ref::borrow(own);
        return true;
    }
    const Py_ssize_t total = PyTuple_GET_SIZE(f->varnames);
    if (!kwnames && argcount <= total) {
        // Positionals only: each parameter is its argument or its default.
        const Py_ssize_t defcount = own ? PyTuple_GET_SIZE(own) : 0;
        const Py_ssize_t first_default = total - defcount;
        if (argcount >= first_default) {
            for (Py_ssize_t i = 0; i < argcount; i++) bound[i] = args[i];
            for (Py_ssize_t i = argcount; i < total; i++) bound[i] = PyTuple_GET_ITEM(own, i - first_default);
            defaults = Ref::borrow(own);
            return true;
        }
    }
    return bind_general(f, args, argcount, kwnames, bound, defaults);
}

}  // namespace kestrava
