// format_value: a native path for exact int, bool and float values with plain
// options, and the host's own operations, step by step, for everything else.
#include "format/number.hpp"

#include "format/text.hpp"
#include "module/names.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrava {
namespace {

// Room for any native number text (a huge fixed-point value at the largest precision).
constexpr size_t kNumberTextSize = 512;

// The category of a value, tested as format_value tests it.
enum class Category { Integer, Floating, Other, Error };

// Decimal digits of an integer.
size_t uint_text(unsigned long long v, char* out) noexcept {
    return static_cast<size_t>(std::to_chars(out, out + 24, v).ptr - out);
}

size_t int_text(long long v, char* out) noexcept {
    return static_cast<size_t>(std::to_chars(out, out + 24, v).ptr - out);
}

constexpr unsigned long long kPow10[20] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL,
    1000000000ULL, 10000000000ULL, 100000000000ULL, 1000000000000ULL, 10000000000000ULL,
    100000000000000ULL, 1000000000000000ULL, 10000000000000000ULL, 100000000000000000ULL,
    1000000000000000000ULL, 10000000000000000000ULL};

using u128 = unsigned __int128;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of `v`, written so that they end just before `end`; returns their start.
char* digits_before(char* end, u128 v) noexcept {
    while (v >> 64) {
        *--end = static_cast<char>('0' + static_cast<unsigned>(v % 10));
        v /= 10;
    }
    unsigned long long w = static_cast<unsigned long long>(v);
    while (w >= 100) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (w % 100), 2);
        w /= 100;
    }
    if (w >= 10) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * w, 2);
    } else {
        *--end = static_cast<char>('0' + w);
    }
    return end;
}

// Fixed-point text with at most `precision` (<= 19) decimals, trailing zeros
// and a bare point dropped. The value is m * 2^e exactly, so v * 10^precision
// is m * 10^precision * 2^e: one 128-bit product, and a shift rounded half to
// even gives the correctly rounded digits. They are written to the end of
// `buf`; returns where they start, or nullptr when the value is too large for
// 128 bits.
template <bool kDefaultPrecision>
inline const char* fixed_exact(double v, int precision, char* buf, size_t& len) noexcept {
    // The default precision gets a constant scale, so its divisions become multiplications.
    if constexpr (kDefaultPrecision) precision = 6;
    unsigned long long bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = bits >> 63;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const unsigned long long fraction = bits & ((1ULL << 52) - 1);
    const unsigned long long m = biased ? fraction | (1ULL << 52) : fraction;
    const int e = biased ? biased - 1075 : -1074;
    const unsigned long long scale = kDefaultPrecision ? 1000000ULL : kPow10[precision];

    u128 q;  // round(v * 10^precision)
    if (m == 0) {
        q = 0;
    } else if (e >= 0) {
        if (e > 10) return nullptr;
        q = (static_cast<u128>(m) << e) * scale;
    } else if (-e >= 127) {
        q = 0;  // below half a unit of the last decimal at any precision here
    } else {
        const int shift = -e;
        const u128 n = static_cast<u128>(m) * scale;
        q = n >> shift;
        const u128 rest = n & ((static_cast<u128>(1) << shift) - 1);
        const u128 half = static_cast<u128>(1) << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) q++;
    }

    // Most values fit in 64 bits here, where the division is cheap.
    u128 whole;
    unsigned long long decimals;
    if (!(q >> 64)) {
        const unsigned long long q64 = static_cast<unsigned long long>(q);
        whole = q64 / scale;
        decimals = q64 % scale;
    } else {
        whole = q / scale;
        decimals = static_cast<unsigned long long>(q % scale);
    }
    char* end = buf + kNumberTextSize;
    char* p = end;
    if (decimals) {
        int kept = precision;
        while (decimals % 10 == 0) {
            decimals /= 10;
            kept--;
        }
        char* first = digits_before(p, decimals);
        while (end - first < kept) *--first = '0';
        p = first;
        *--p = '.';
    }
    p = digits_before(p, whole);
    if (negative) *--p = '-';
    len = static_cast<size_t>(end - p);
    return p;
}

// Fixed-point or scientific text of `v` as format_value writes a float, before
// alignment: "1.5", "-0", "1.000000e-12", "nan". The text lies in `buf` (or is static).
std::string_view float_text(double v, int precision, char (&buf)[kNumberTextSize]) noexcept {
    if (std::isnan(v)) return "nan";  // the host prints no sign for a NaN
    char* const end = buf + kNumberTextSize;
    if (std::fabs(v) < 1e-10 && v != 0) {
        char* last = std::to_chars(buf, end, v, std::chars_format::scientific, precision).ptr;
        return {buf, static_cast<size_t>(last - buf)};
    }
    if (precision <= 19 && std::isfinite(v)) {
        size_t len;
        const char* p = precision == 6 ? fixed_exact<true>(v, 6, buf, len) : fixed_exact<false>(v, precision, buf, len);
        if (p) return {p, len};
    }
    char* last = std::to_chars(buf, end, v, std::chars_format::fixed, precision).ptr;
    if (precision > 0 && std::isfinite(v)) {
        while (last[-1] == '0') last--;
        if (last[-1] == '.') last--;
    }
    return {buf, static_cast<size_t>(last - buf)};
}

}  // namespace

long native_option(PyObject* obj, long limit) noexcept {
    if (!PyLong_CheckExact(obj)) return -1;
    if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(obj))) {
        Py_ssize_t v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(obj));
        return (v < 0 || v > limit) ? -1 : static_cast<long>(v);
    }
    int overflow;
    long v = PyLong_AsLongAndOverflow(obj, &overflow);
    return (overflow || v < 0 || v > limit) ? -1 : v;
}

namespace {

bool is_plain_type(PyObject* cls) { return Py_IS_TYPE(cls, &PyType_Type); }

// isinstance(value, (first, second)), answered without the host's call where
// the answer is certain: an exact builtin value against a plain type.
int isinstance_pair(PyObject* value, PyTypeObject* first, PyObject* second) noexcept {
    if (!kNative) {
        Ref pair = Ref::steal(PyTuple_Pack(2, reinterpret_cast<PyObject*>(first), second));
        return pair ? PyObject_IsInstance(value, pair.get()) : -1;
    }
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

int write_plain_number(Writer& out, PyObject* value, long precision, long width, bool strip) noexcept {
    if (width < 0) return -1;
    char buf[kNumberTextSize];
    std::string_view text;
    if (PyFloat_CheckExact(value)) {
        if (precision < 0) return -1;
        text = float_text(PyFloat_AS_DOUBLE(value), static_cast<int>(precision), buf);
    } else if (PyLong_CheckExact(value)) {
        long long v;
        if (PyUnstable_Long_IsCompact(reinterpret_cast<PyLongObject*>(value))) {
            v = PyUnstable_Long_CompactValue(reinterpret_cast<PyLongObject*>(value));
        } else {
            int overflow;
            v = PyLong_AsLongLongAndOverflow(value, &overflow);
            if (overflow) return -1;
        }
        text = {buf, int_text(v, buf)};
    } else if (PyBool_Check(value)) {
        text = value == Py_True ? "1" : "0";
    } else {
        return -1;
    }
    return (strip ? out.put(text) : put_aligned(out, text, width)) ? 1 : 0;
}

bool write_real(Writer& out, double v, int precision) noexcept {
    char buf[kNumberTextSize];
    return out.put(float_text(v, precision, buf));
}

bool write_integer(Writer& out, long long v) noexcept {
    char* p = out.reserve(24);
    if (!p) return false;
    out.commit(int_text(v, p));
    return true;
}

bool write_unsigned(Writer& out, unsigned long long v) noexcept {
    char* p = out.reserve(24);
    if (!p) return false;
    out.commit(uint_text(v, p));
    return true;
}

// The category of `value`, tested as format_value tests it: against np's types, looked up now.
static Category classify(Function* self, PyObject* value) noexcept {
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
    const Resolution* r = resolve(self);
    if (r && r->numpy_plain) {
        // np's types are NumPy's own: an exact int, bool or float is in the category of its type.
        int native = write_plain_number(out, value, native_option(precision, kMaxNativePrecision),
                                        native_option(width, kMaxNativeWidth), strip);
        if (native >= 0) return native > 0;
    }
    Category cat = classify(self, value);
    if (cat == Category::Error) return false;
    // The category decides the branch; for exact builtins it matches the type.
    bool plain_category = kNative && (cat == Category::Floating) == PyFloat_CheckExact(value);
    int native = plain_category ? write_plain_number(out, value, native_option(precision, kMaxNativePrecision),
                                                     native_option(width, kMaxNativeWidth), strip)
                                : -1;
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
