// Host string operations the members share, with twins for exact str.
#pragma once

#include "core/native.hpp"
#include "core/writer.hpp"

#include <initializer_list>

namespace kestrava {

// Interns the strings these operations use; -1 with an exception set.
int init_host() noexcept;

// format(obj, "") as an f-string field applies it: an exact str stays itself.
Ref format_empty(PyObject* obj) noexcept;

// obj.strip()
Ref strip_text(PyObject* obj) noexcept;

// obj.name(arg), or obj.name() when `arg` is nullptr.
Ref call_method(PyObject* obj, PyObject* name, PyObject* arg = nullptr) noexcept;

// "".join of str pieces.
Ref concat(std::initializer_list<PyObject*> parts) noexcept;

// Appends format(obj, "") to `out`.
bool put_formatted(Writer& out, PyObject* obj) noexcept;

// Whether `obj` is an exact list or tuple: its iterator reads it by index
// against its current length, and reading an item, or its length, runs no code.
inline bool exact_list_or_tuple(PyObject* obj) noexcept {
    return PyList_CheckExact(obj) || PyTuple_CheckExact(obj);
}

// The items of one sep.join(list): str items are written as they come; the
// first item that is no str is remembered and raised by check(), once every
// item has been produced, as the host's join does.
class Join {
public:
    bool put(Writer& out, PyObject* item, Py_ssize_t index) noexcept {
        if (PyUnicode_Check(item)) return out.put_str(item);
        if (!bad_) {
            bad_ = Ref::borrow(item);
            index_ = index;
        }
        return true;
    }
    bool check() const noexcept {
        if (!bad_) return true;
        PyErr_Format(PyExc_TypeError, "sequence item %zd: expected str instance, %.80s found", index_,
                     Py_TYPE(bad_.get())->tp_name);
        return false;
    }

private:
    Ref bad_;
    Py_ssize_t index_ = 0;
};

// The text `" " * indent`, kept as a count of spaces when `indent` is an exact int.
class Indent {
public:
    // Whether " " * indent is made natively, running no code: an exact int.
    static bool native(PyObject* indent) noexcept {
        return kNative && (PyLong_CheckExact(indent) || PyBool_Check(indent));
    }
    // The int value of an indent whose " " * indent is made natively (written
    // as spaces, without making the string), when it is at most kMaxNativeIndent;
    // false for any other indent.
    static bool native_value(PyObject* indent, long long& n) noexcept {
        if (!native(indent)) return false;
        if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(indent))) [[likely]] {
            n = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(indent));
            return n <= kMaxNativeIndent;
        }
        int overflow;
        n = PyLong_AsLongLongAndOverflow(indent, &overflow);
        return !overflow && n <= kMaxNativeIndent;
    }
    // Evaluates " " * indent; false with the host's exception.
    bool init(PyObject* indent) noexcept {
        long long n;
        if (native_value(indent, n)) [[likely]] {
            count_ = n > 0 ? static_cast<size_t>(n) : 0;
            return true;
        }
        return init_text(indent);
    }
    // True when format(indent_str, "") is the text itself and has no effects.
    bool runs_no_code() const noexcept { return !text_ || PyUnicode_CheckExact(text_.get()); }
    // Appends format(indent_str, "").
    [[gnu::always_inline]] bool put(Writer& out) const noexcept {
        if (!text_) return out.put_spaces(count_);
        return put_formatted(out, text_.get());
    }

private:
    bool init_text(PyObject* indent) noexcept;
    size_t count_ = 0;
    Ref text_;
};

}  // namespace kestrava
