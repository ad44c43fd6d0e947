#include "format/text.hpp"

#include "module/names.hpp"

#include <chrono>

namespace kestrava {

namespace {
// Indents up to this many spaces are written without making the string.
constexpr long long kMaxNativeIndent = 1 << 20;
// Items between two looks for signal handlers and pending calls: a signal is
// handled at most this many quick items late, as if it had come a moment later.
constexpr size_t kCheckEvery = 32;
// Items between two looks at the clock, to see whether other threads should run.
constexpr size_t kClockEvery = 1 << 10;

// Hands the GIL to a waiting thread now and then. A thread waiting for the
// GIL asks for it only after a whole switch interval without a hand-over, so
// releasing it more often than that would starve the waiter: the GIL is let
// go at most once per two switch intervals.
bool yield_to_other_threads() noexcept {
    static auto last = std::chrono::steady_clock::time_point();
    const auto now = std::chrono::steady_clock::now();
    if (now - last < std::chrono::milliseconds(2)) return true;
    double interval = 0.005;
    if (PyObject* get = PySys_GetObject("getswitchinterval")) {  // borrowed
        Ref value = Ref::steal(PyObject_CallNoArgs(get));
        if (value) interval = PyFloat_AsDouble(value.get());
        if (!value || PyErr_Occurred()) return false;
    }
    if (now - last < std::chrono::duration<double>(2 * interval)) return true;
    Py_BEGIN_ALLOW_THREADS
    Py_END_ALLOW_THREADS
    last = std::chrono::steady_clock::now();
    return Py_MakePendingCalls() >= 0;
}
}  // namespace

Ref format_empty(PyObject* obj) noexcept {
    if (PyUnicode_CheckExact(obj)) return Ref::borrow(obj);
    return Ref::steal(PyObject_Format(obj, nullptr));
}

Ref strip_text(PyObject* obj) noexcept {
    if (!PyUnicode_CheckExact(obj)) return call_method(obj, names.strip);
    const int kind = PyUnicode_KIND(obj);
    const void* data = PyUnicode_DATA(obj);
    Py_ssize_t start = 0, end = PyUnicode_GET_LENGTH(obj);
    while (start < end && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, start))) start++;
    while (end > start && Py_UNICODE_ISSPACE(PyUnicode_READ(kind, data, end - 1))) end--;
    if (start == 0 && end == PyUnicode_GET_LENGTH(obj)) return Ref::borrow(obj);
    return Ref::steal(PyUnicode_Substring(obj, start, end));
}

Ref call_method(PyObject* obj, PyObject* name, PyObject* arg) noexcept {
    return Ref::steal(arg ? PyObject_CallMethodOneArg(obj, name, arg) : PyObject_CallMethodNoArgs(obj, name));
}

Ref concat(std::initializer_list<PyObject*> parts) noexcept {
    Writer out;
    for (PyObject* p : parts) {
        if (!out.put_str(p)) return Ref();
    }
    return Ref::steal(out.finish());
}

bool put_formatted(Writer& out, PyObject* obj) noexcept {
    if (PyUnicode_CheckExact(obj)) return out.put_str(obj);
    Ref text = Ref::steal(PyObject_Format(obj, nullptr));
    return text && out.put_str(text.get());
}

bool Indent::init(PyObject* indent) noexcept {
    if (PyLong_CheckExact(indent) || PyBool_Check(indent)) {
        int overflow;
        long long n = PyLong_AsLongLongAndOverflow(indent, &overflow);
        if (!overflow && n <= kMaxNativeIndent) {
            count_ = n > 0 ? static_cast<size_t>(n) : 0;
            return true;
        }
    }
    text_ = Ref::steal(PyNumber_Multiply(names.space, indent));
    return bool(text_);
}

bool loop_checkpoint(size_t done) noexcept {
    if (done % kCheckEvery) return true;
    if (PyErr_CheckSignals() < 0) return false;
    return done % kClockEvery || yield_to_other_threads();
}

}  // namespace kestrava
