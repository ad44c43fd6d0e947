// format_value: a twin for exact int, bool and float values with native
// options, and the host's own operations, step by step, for everything else.
#include "format/number.hpp"

#include "core/host.hpp"
#include "core/late.hpp"
#include "format/digits.hpp"
#include "format/members.hpp"

namespace kestrava {
namespace {

using digits::kNumberTextSize;

// The category of a value, tested as format_value tests it.
enum class Category { Integer, Floating, Other, Error };

// isinstance(value, (first, second)): natively where the answer is certain
// (an exact int, bool or float against a type whose metaclass is type),
// through the host's isinstance otherwise.
int isinstance_pair(PyObject* value, PyTypeObject* first, PyObject* second) noexcept {
    const bool builtin = PyLong_CheckExact(value) || PyBool_Check(value) || PyFloat_CheckExact(value);
    if (kNative && builtin && Py_IS_TYPE(second, &PyType_Type)) {
        return PyType_IsSubtype(Py_TYPE(value), first) ||
               PyType_IsSubtype(Py_TYPE(value), reinterpret_cast<PyTypeObject*>(second));
    }
    Ref pair = Ref::steal(PyTuple_Pack(2, reinterpret_cast<PyObject*>(first), second));
    return pair ? PyObject_IsInstance(value, pair.get()) : -1;
}

// Pads `text` on the left to `width` characters.
bool put_aligned(Writer& out, std::string_view text, long width) noexcept {
    if (static_cast<long>(text.size()) < width && !out.put_spaces(static_cast<size_t>(width) - text.size())) {
        return false;
    }
    return out.put(text);
}

// The floating branch through the host's operations.
Ref format_floating_host(PyObject* value, PyObject* precision, PyObject* width) noexcept {
    Ref magnitude = Ref::steal(PyNumber_Absolute(value));
    if (!magnitude) return Ref();
    int small = PyObject_RichCompareBool(magnitude.get(), format_names.tiny, Py_LT);
    if (small < 0) return Ref();
    if (small) {
        Ref nonzero = Ref::steal(PyObject_RichCompare(value, format_names.int_zero, Py_NE));
        if (!nonzero) return Ref();
        small = PyObject_IsTrue(nonzero.get());
        if (small < 0) return Ref();
    }
    if (small) {
        Ref w = format_empty(width);
        Ref p = w ? format_empty(precision) : Ref();
        if (!p) return Ref();
        Ref e = Ref::steal(PyUnicode_FromString("e"));
        Ref spec = e ? concat({w.get(), format_names.dot, p.get(), e.get()}) : Ref();
        if (!spec) return Ref();
        return Ref::steal(PyObject_Format(value, spec.get()));
    }
    Ref p = format_empty(precision);
    Ref f = p ? Ref::steal(PyUnicode_FromString("f")) : Ref();
    Ref spec = f ? concat({format_names.dot, p.get(), f.get()}) : Ref();
    Ref formatted = spec ? Ref::steal(PyObject_Format(value, spec.get())) : Ref();
    if (!formatted) return Ref();
    int has_dot = PySequence_Contains(formatted.get(), format_names.dot);
    if (has_dot < 0) return Ref();
    if (has_dot) {
        formatted = call_method(formatted.get(), format_names.rstrip, format_names.zero_char);
        if (formatted) formatted = call_method(formatted.get(), format_names.rstrip, format_names.dot);
        if (!formatted) return Ref();
    }
    Ref w = format_empty(width);
    Ref gt = w ? Ref::steal(PyUnicode_FromString(">")) : Ref();
    Ref align = gt ? concat({gt.get(), w.get()}) : Ref();
    if (!align) return Ref();
    return Ref::steal(PyObject_Format(formatted.get(), align.get()));
}

}  // namespace

long NumberOptions::large_option(PyObject* obj, long limit) noexcept {
    int overflow;
    long v = PyLong_AsLongAndOverflow(obj, &overflow);
    return (overflow || v < 0 || v > limit) ? -1 : v;
}

Outcome write_number_twin(Writer& out, PyObject* value, const NumberOptions& opts, bool strip) noexcept {
    if (opts.native_width < 0) return Outcome::Declined;
    char buf[kNumberTextSize];
    std::string_view text;
    if (PyFloat_CheckExact(value)) {
        if (opts.native_precision < 0) return Outcome::Declined;
        const double v = PyFloat_AS_DOUBLE(value);
        const int precision = static_cast<int>(opts.native_precision);
        if (strip) return write_real(out, v, precision) ? Outcome::Written : Outcome::Failed;
        text = digits::float_text(v, precision, buf);
    } else if (PyLong_CheckExact(value)) {
        long long v;
        if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
            v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
        } else {
            int overflow;
            v = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (overflow) return Outcome::Declined;
        }
        text = {buf, digits::int_text(v, buf)};
    } else if (PyBool_Check(value)) {
        text = value == Py_True ? "1" : "0";
    } else {
        return Outcome::Declined;
    }
    const bool ok = strip ? out.put(text) : put_aligned(out, text, opts.native_width);
    return ok ? Outcome::Written : Outcome::Failed;
}

bool write_real(Writer& out, double v, int precision) noexcept {
    // Most values: written in place by the short fixed-point path.
    char* room = out.reserve(digits::kShortFixedSize);
    if (!room) return false;
    if (size_t n = digits::write_fixed(v, precision, room)) {
        out.commit(n);
        return true;
    }
    char buf[kNumberTextSize];
    return out.put(digits::float_text(v, precision, buf));
}

bool write_integer(Writer& out, long long v) noexcept {
    char* p = out.reserve(digits::kIntegerTextSize);
    if (!p) return false;
    out.commit(digits::int_text(v, p));
    return true;
}

bool write_unsigned(Writer& out, unsigned long long v) noexcept {
    char* p = out.reserve(digits::kIntegerTextSize);
    if (!p) return false;
    out.commit(digits::uint_text(v, p));
    return true;
}

// The category of `value`, tested as format_value tests it: against np's types, looked up now.
static Category classify(Function* self, PyObject* value) noexcept {
    Ref integer = load_global_attr(self, late.types, late.type_attrs[kIntegerType]);
    if (!integer) return Category::Error;
    int r = isinstance_pair(value, &PyLong_Type, integer.get());
    if (r) return r > 0 ? Category::Integer : Category::Error;
    Ref floating = load_global_attr(self, late.types, late.type_attrs[kFloatingType]);
    if (!floating) return Category::Error;
    r = isinstance_pair(value, &PyFloat_Type, floating.get());
    if (r) return r > 0 ? Category::Floating : Category::Error;
    return Category::Other;
}

// format_value through the host's operations, once the category is known.
static Ref format_value_host(Category cat, PyObject* value, const NumberOptions& opts) noexcept {
    switch (cat) {
        case Category::Integer: {
            Ref w = format_empty(opts.width());
            return w ? Ref::steal(PyObject_Format(value, w.get())) : Ref();
        }
        case Category::Floating:
            return format_floating_host(value, opts.precision(), opts.width());
        default:
            return Ref::steal(PyObject_Str(value));
    }
}

bool write_value(Writer& out, Function* self, PyObject* value, const NumberOptions& opts, bool strip,
                 Ref& produced) noexcept {
    if (gate(self)) {
        // np's types are NumPy's own: an exact int, bool or float is in the category of its type.
        Outcome done = write_number_twin(out, value, opts, strip);
        if (done != Outcome::Declined) return done == Outcome::Written;
    }
    Category cat = classify(self, value);
    if (cat == Category::Error) return false;
    // Whatever np's types are, once the category is known an exact int, bool
    // or float of that category gets the native text of its branch.
    if (kNative && (cat == Category::Floating) == PyFloat_CheckExact(value)) {
        Outcome done = write_number_twin(out, value, opts, strip);
        if (done != Outcome::Declined) return done == Outcome::Written;
    }
    produced = format_value_host(cat, value, opts);
    if (produced && strip) produced = strip_text(produced.get());
    return bool(produced);
}

PyObject* format_value_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept {
    Writer out(ts);
    Ref produced;
    if (!write_value(out, self, args[0], NumberOptions::read(args + 1), false, produced)) return nullptr;
    return produced ? produced.release() : out.finish();
}

}  // namespace kestrava
