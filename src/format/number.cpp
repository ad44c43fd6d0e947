// format_value: a native path for exact int, bool and float values with plain
// options, and the host's own operations, step by step, for everything else.
#include "format/number.hpp"

#include "format/text.hpp"
#include "module/names.hpp"

#include <charconv>
#include <cmath>

namespace kestrava {

size_t uint_text(unsigned long long v, char* out) noexcept {
    return static_cast<size_t>(std::to_chars(out, out + 24, v).ptr - out);
}

size_t int_text(long long v, char* out) noexcept {
    return static_cast<size_t>(std::to_chars(out, out + 24, v).ptr - out);
}

size_t float_text(double v, int precision, char* out) noexcept {
    if (std::isnan(v)) {
        std::memcpy(out, "nan", 3);  // the host prints no sign for a NaN
        return 3;
    }
    char* end = out + kNumberTextSize;
    if (std::fabs(v) < 1e-10 && v != 0) {
        return static_cast<size_t>(std::to_chars(out, end, v, std::chars_format::scientific, precision).ptr - out);
    }
    char* last = std::to_chars(out, end, v, std::chars_format::fixed, precision).ptr;
    if (precision > 0 && std::isfinite(v)) {
        while (last[-1] == '0') last--;
        if (last[-1] == '.') last--;
    }
    return static_cast<size_t>(last - out);
}

long native_option(PyObject* obj, long limit) noexcept {
    if (!PyLong_CheckExact(obj)) return -1;
    int overflow;
    long v = PyLong_AsLongAndOverflow(obj, &overflow);
    return (overflow || v < 0 || v > limit) ? -1 : v;
}

namespace {

bool is_plain_type(PyObject* cls) { return Py_IS_TYPE(cls, &PyType_Type); }

// isinstance(value, (first, second)), answered without the host's call where
// the answer is certain: an exact builtin value against a plain type.
int isinstance_pair(PyObject* value, PyTypeObject* first, PyObject* second) noexcept {
    if (Py_IS_TYPE(value, first) || (first == &PyLong_Type && PyBool_Check(value))) return 1;
    bool builtin = PyLong_CheckExact(value) || PyBool_Check(value) || PyFloat_CheckExact(value);
    if (builtin && is_plain_type(second)) {
        return PyType_IsSubtype(Py_TYPE(value), first) || PyType_IsSubtype(Py_TYPE(value), (PyTypeObject*)second);
    }
    Ref pair = Ref::steal(PyTuple_Pack(2, reinterpret_cast<PyObject*>(first), second));
    if (!pair) return -1;
    return PyObject_IsInstance(value, pair.get());
}

// Pads `text` on the left to `width` characters.
bool put_aligned(Writer& out, const char* text, size_t len, long width) noexcept {
    if (static_cast<long>(len) < width && !out.put_spaces(static_cast<size_t>(width) - len)) return false;
    return out.put(std::string_view(text, len));
}

// The native path; -1 when it does not apply, 0 on failure, 1 when written.
int write_native(Writer& out, Category cat, PyObject* value, PyObject* precision, PyObject* width,
                 bool strip) noexcept {
    long w = native_option(width, kMaxNativeWidth);
    if (w < 0) return -1;
    char text[kNumberTextSize];
    size_t len;
    if (cat == Category::Integer) {
        if (PyBool_Check(value)) {
            text[0] = value == Py_True ? '1' : '0';
            len = 1;
        } else if (PyLong_CheckExact(value)) {
            int overflow;
            long long v = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (overflow) return -1;
            len = int_text(v, text);
        } else {
            return -1;
        }
    } else if (cat == Category::Floating && PyFloat_CheckExact(value)) {
        long p = native_option(precision, kMaxNativePrecision);
        if (p < 0) return -1;
        len = float_text(PyFloat_AS_DOUBLE(value), static_cast<int>(p), text);
    } else {
        return -1;
    }
    return (strip ? out.put(std::string_view(text, len)) : put_aligned(out, text, len, w)) ? 1 : 0;
}

// The floating branch through the host's operations.
Ref format_floating_host(PyObject* value, PyObject* precision, PyObject* width) noexcept {
    Ref magnitude = Ref::steal(PyNumber_Absolute(value));
    if (!magnitude) return Ref();
    int small = PyObject_RichCompareBool(magnitude.get(), names.tiny, Py_LT);
    if (small < 0) return Ref();
    if (small) {
        Ref nonzero = Ref::steal(PyObject_RichCompare(value, names.int_zero, Py_NE));
        if (!nonzero) return Ref();
        small = PyObject_IsTrue(nonzero.get());
        if (small < 0) return Ref();
    }
    if (small) {
        Ref w = format_empty(width);
        Ref p = w ? format_empty(precision) : Ref();
        if (!p) return Ref();
        Ref e = Ref::steal(PyUnicode_FromString("e"));
        Ref spec = e ? concat({w.get(), names.dot, p.get(), e.get()}) : Ref();
        if (!spec) return Ref();
        return Ref::steal(PyObject_Format(value, spec.get()));
    }
    Ref p = format_empty(precision);
    Ref f = p ? Ref::steal(PyUnicode_FromString("f")) : Ref();
    Ref spec = f ? concat({names.dot, p.get(), f.get()}) : Ref();
    Ref formatted = spec ? Ref::steal(PyObject_Format(value, spec.get())) : Ref();
    if (!formatted) return Ref();
    int has_dot = PySequence_Contains(formatted.get(), names.dot);
    if (has_dot < 0) return Ref();
    if (has_dot) {
        formatted = call_method(formatted.get(), names.rstrip, names.zero_char);
        if (formatted) formatted = call_method(formatted.get(), names.rstrip, names.dot);
        if (!formatted) return Ref();
    }
    Ref w = format_empty(width);
    Ref gt = w ? Ref::steal(PyUnicode_FromString(">")) : Ref();
    Ref align = gt ? concat({gt.get(), w.get()}) : Ref();
    if (!align) return Ref();
    return Ref::steal(PyObject_Format(formatted.get(), align.get()));
}

}  // namespace

Category classify(Function* self, PyObject* value) noexcept {
    Ref integer = load_global_attr(self, names.np, names.integer);
    if (!integer) return Category::Error;
    int r = isinstance_pair(value, &PyLong_Type, integer.get());
    if (r) return r > 0 ? Category::Integer : Category::Error;
    Ref floating = load_global_attr(self, names.np, names.floating);
    if (!floating) return Category::Error;
    r = isinstance_pair(value, &PyFloat_Type, floating.get());
    if (r) return r > 0 ? Category::Floating : Category::Error;
    return Category::Other;
}

// format_value through the host's operations, once the category is known.
static Ref format_value_host(Category cat, PyObject* value, PyObject* precision, PyObject* width) noexcept {
    switch (cat) {
        case Category::Integer: {
            Ref w = format_empty(width);
            return w ? Ref::steal(PyObject_Format(value, w.get())) : Ref();
        }
        case Category::Floating:
            return format_floating_host(value, precision, width);
        default:
            return Ref::steal(PyObject_Str(value));
    }
}

bool write_value(Writer& out, Function* self, PyObject* value, PyObject* precision, PyObject* width, bool strip,
                 Ref& produced) noexcept {
    Category cat = classify(self, value);
    if (cat == Category::Error) return false;
    int native = write_native(out, cat, value, precision, width, strip);
    if (native >= 0) return native > 0;
    produced = format_value_host(cat, value, precision, width);
    if (produced && strip) produced = strip_text(produced.get());
    return bool(produced);
}

PyObject* format_value_impl(Function* self, PyObject* const* args) noexcept {
    Writer out;
    Ref produced;
    if (!write_value(out, self, args[0], args[1], args[2], false, produced)) return nullptr;
    return produced ? produced.release() : out.finish();
}

}  // namespace kestrava
