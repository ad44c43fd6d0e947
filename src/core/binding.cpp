// Argument binding out of line: keyword names not bound before, keywords
// matched by equality, and the host's error texts for a call that does not bind.
#include "core/binding.hpp"

#include "core/suggestions.hpp"

namespace kestrava {

// Settles the calls that bind()'s inline steps decline, and words their TypeErrors. bind_general
// lays out the positionals, matches keywords by identity and then through find_keyword_by_value,
// and fills what is still null from the defaults. The error functions return nothing, so it
// returns false right after calling one. When each keyword was a parameter's own str object,
// remember_keywords stores the mapping on the Function, and a later call with the same names tuple
// can take bind_seen_keywords instead.
void too_many_positional(Function* f, PyObject* defaults, Py_ssize_t given) noexcept {
    Py_ssize_t argcount = PyTuple_GET_SIZE(f->varnames);
    Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
    Ref sig;
    bool plural;
    if (defcount) {
        plural = true;
        sig = Ref::steal(PyUnicode_FromFormat("from %zd to %zd", argcount - defcount, argcount));
    } else {
        plural = argcount != 1;
        sig = Ref::steal(PyUnicode_FromFormat("%zd", argcount));
    }
    if (!sig) return;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given", f->qualname,
                 sig.get(), plural ? "s" : "", given, given == 1 ? "was" : "were");
}

// Needs at least one null in `bound` before the defaults: with no names collected, the last branch
// would index the list below zero. bind_general calls it only on meeting such a null.
void missing_arguments(Function* f, Py_ssize_t defcount, PyObject* const* bound) noexcept {
    Ref names = Ref::steal(PyList_New(0));
    if (!names) return;
    Py_ssize_t end = PyTuple_GET_SIZE(f->varnames) - defcount;
    for (Py_ssize_t i = 0; i < end; i++) {
        if (bound[i]) continue;
        Ref repr = Ref::steal(PyObject_Repr(PyTuple_GET_ITEM(f->varnames, i)));
        if (!repr || PyList_Append(names.get(), repr.get()) < 0) return;
    }
    // Taken before the list is shortened below, since the message still needs the full count.
    Py_ssize_t len = PyList_GET_SIZE(names.get());
    Ref text;
    if (len == 1) {
        text = Ref::borrow(PyList_GET_ITEM(names.get(), 0));
    } else if (len == 2) {
        text = Ref::steal(PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names.get(), 0),
                                               PyList_GET_ITEM(names.get(), 1)));
    } else {
        // For 'a', 'b' and 'c' the tail is ", 'b', and 'c'"; the slice deletion leaves 'a' as the
        // head, giving "'a', 'b', and 'c'".
        Ref tail = Ref::steal(PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(names.get(), len - 2),
                                                   PyList_GET_ITEM(names.get(), len - 1)));
        if (!tail || PyList_SetSlice(names.get(), len - 2, len, nullptr) < 0) return;
        Ref comma = Ref::steal(PyUnicode_FromString(", "));
        if (!comma) return;
        Ref head = Ref::steal(PyUnicode_Join(comma.get(), names.get()));
        if (!head) return;
        text = Ref::steal(PyUnicode_Concat(head.get(), tail.get()));
    }
    if (!text) return;
    PyErr_Format(PyExc_TypeError, "%U() missing %i required %s argument%s: %U", f->qualname, (int)len,
                 "positional", len == 1 ? "" : "s", text.get());
}

void unexpected_keyword(Function* f, PyObject* keyword) noexcept {
    Ref suggestion = suggest_name(keyword, f->varnames);
    if (suggestion) {
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'. Did you mean '%S'?",
                     f->qualname, keyword, suggestion.get());
    } else {
        PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname, keyword);
    }
}

void keyword_not_a_string(Function* f) noexcept {
    PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
}

void multiple_values(Function* f, PyObject* keyword) noexcept {
    PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, keyword);
}

// Holding a reference to `kwnames` keeps its address from being reused by another tuple, which the
// pointer comparison in bind() relies on.
void remember_keywords(Function* f, PyObject* kwnames, const signed char* params) noexcept {
    // The tuple held is one of exact str objects: letting the last one go runs no code.
    Py_XSETREF(f->keywords_seen, Py_NewRef(kwnames));
    // Keywords on parameters 2 and 4 give 4 + 16 = 20, which bind_seen_keywords tests against the
    // bits of the positionals.
    unsigned mask = 0;
    for (Py_ssize_t k = 0; k < PyTuple_GET_SIZE(kwnames); k++) {
        f->keyword_params[k] = params[k];
        mask |= 1u << params[k];
    }
    f->keyword_mask = mask;
}

Py_ssize_t find_keyword_by_value(Function* f, PyObject* keyword) noexcept {
    const Py_ssize_t total = PyTuple_GET_SIZE(f->varnames);
    for (Py_ssize_t j = 0; j < total; j++) {
        int cmp = PyObject_RichCompareBool(keyword, PyTuple_GET_ITEM(f->varnames, j), Py_EQ);
        if (cmp < 0) return -1;
        if (cmp) return j;
    }
    return total;
}

bool bind_general(Function* f, PyObject* const* args, Py_ssize_t argcount, PyObject* kwnames, PyObject** bound,
                  Ref& held) noexcept {
    const Py_ssize_t total = PyTuple_GET_SIZE(f->varnames);
    PyObject* const* names = &PyTuple_GET_ITEM(f->varnames, 0);
    // Null means "not given yet": the duplicate check, the missing check and the default fill all
    // read it.
    for (Py_ssize_t i = 0; i < total; i++) bound[i] = nullptr;
    // Clipped so that surplus positionals don't run past `bound`; their error waits until the
    // keywords are matched, so a bad keyword is reported first.
    const Py_ssize_t n = argcount < total ? argcount : total;
    for (Py_ssize_t i = 0; i < n; i++) bound[i] = args[i];

    if (kwnames) {
        const Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
        signed char params[kMaxParams];
        // `params` has kMaxParams slots, so a longer names tuple must never be recorded in it.
        bool own_names = kwcount <= kMaxParams;
        for (Py_ssize_t k = 0; k < kwcount; k++) {
            PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
            if (!PyUnicode_Check(keyword)) [[unlikely]] {
                keyword_not_a_string(f);
                return false;
            }
            Py_ssize_t j = 0;
            while (j < total && names[j] != keyword) j++;
            if (j == total) [[unlikely]] {
                // A match by equality isn't remembered, and one such keyword rules out the whole
                // tuple.
                own_names = false;
                j = find_keyword_by_value(f, keyword);
                if (j < 0) return false;
                if (j == total) {
                    unexpected_keyword(f, keyword);
                    return false;
                }
            }
            // Catches a keyword that repeats a positional as well as two keywords reaching the
            // same parameter.
            if (bound[j]) [[unlikely]] {
                multiple_values(f, keyword);
                return false;
            }
            // Keyword values follow all the positionals passed, hence `argcount` and not the
            // clipped `n`.
            bound[j] = args[argcount + k];
            if (own_names) params[k] = static_cast<signed char>(j);
        }
        // Remembered even if the call fails below: the mapping depends on the names alone, and
        // bind_seen_keywords checks the counts on each call.
        if (own_names && kwnames != f->keywords_seen) remember_keywords(f, kwnames, params);
    }

    // Read now, as a def's frame reads its function's: a keyword compared by
    // equality above may have run code that replaced them.
    held = Ref::borrow(f->defaults);
    PyObject* const defaults = held.get();

    if (argcount > total) {
        too_many_positional(f, defaults, argcount);
        return false;
    }
    if (argcount < total) {
        const Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults) : 0;
        // Negative when there are more defaults than parameters; then nothing is required.
        const Py_ssize_t m = total - defcount;
        for (Py_ssize_t i = argcount; i < m; i++) {
            if (!bound[i]) {
                missing_arguments(f, defcount, bound);
                return false;
            }
        }
        // Starts past the positionals: 6 parameters, 4 defaults and 3 positionals give m = 2 and i
        // = 1, so bound[3] is filled first. With 3 parameters, 5 defaults and 1 positional, m = -2
        // and i = 3, which keeps m + i from going below zero.
        for (Py_ssize_t i = n > m ? n - m : 0; i < defcount; i++) {
            if (!bound[m + i]) bound[m + i] = PyTuple_GET_ITEM(defaults, i);
        }
    }
    return true;
}

}  // namespace kestrava
