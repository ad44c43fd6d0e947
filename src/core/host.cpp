// Host string operations: native for exact str, the host's own call otherwise.
#include "core/host.hpp"

namespace kestrava {

namespace {

PyObject* strip_name;  // "strip"
PyObject* space;       // " "
}  // namespace

int init_host() noexcept {
    if (!strip_name && !(strip_name = PyUnicode_InternFromString("strip"))) return -1;
    if (!space && !(space = PyUnicode_InternFromString(" "))) return -1;
    return 0;
}

Ref format_empty(PyObject* obj) noexcept {
    if (PyUnicode_CheckExact(obj)) return Ref::borrow(obj);
    return Ref::steal(PyObject_Format(obj, nullptr));
}


Ref strip_text(PyObject* obj) noexcept {
    if (!kNative || !PyUnicode_CheckExact(obj) || PyUnicode_GET_LENGTH(obj) > kMaxNativeStrip) {
        return call_method(obj, strip_name);
    }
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

bool Indent::init_text(PyObject* indent) noexcept {
    text_ = Ref::steal(PyNumber_Multiply(space, indent));
    return bool(text_);
}

}  // namespace kestrava
