// Number digits without the host: the fixed-point and scientific text of a
// double and the decimal text of an integer, exactly as the host's format()
// writes them. No Python.h: the benchmark's bound and a fuzzer can use it alone.
#pragma once

#include "core/limits.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrava::digits {

// Room for any native number text (a huge fixed-point value at the largest precision).
constexpr size_t kNumberTextSize = 512;

// Room for the decimal digits of any 64-bit integer, with its sign.
constexpr size_t kIntegerTextSize = 24;

// Decimal digits of an integer, written at `out`; returns their count.
inline size_t uint_text(unsigned long long v, char* out) noexcept {
    return static_cast<size_t>(std::to_chars(out, out + kIntegerTextSize, v).ptr - out);
}

inline size_t int_text(long long v, char* out) noexcept {
    return static_cast<size_t>(std::to_chars(out, out + kIntegerTextSize, v).ptr - out);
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
inline char* digits_before(char* end, u128 v) noexcept {
    if (v < 100) {  // the whole part of most values
        if (v >= 10) {
            end -= 2;
            std::memcpy(end, kDigitPairs + 2 * static_cast<unsigned>(v), 2);
        } else {
            *--end = static_cast<char>('0' + static_cast<unsigned>(v));
        }
        return end;
    }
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

// The `count` lowest decimal digits of `v`, zeros in front included, written
// so that they end just before `end`; returns their start.
inline char* padded_digits_before(char* end, unsigned long long v, int count) noexcept {
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, kDigitPairs + 2 * (v % 100), 2);
        v /= 100;
    }
    if (count) *--end = static_cast<char>('0' + v % 10);
    return end;
}

// round(m * scale * 2^-shift), ties to even, for 0 < shift < 128 and
// m * scale below 2^128: exact, in integers alone.
inline u128 scaled_nearest(unsigned long long m, int shift, unsigned long long scale) noexcept {
    const u128 n = static_cast<u128>(m) * scale;
    u128 q = n >> shift;
    const u128 rest = n & ((static_cast<u128>(1) << shift) - 1);
    const u128 half = static_cast<u128>(1) << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) q++;
    return q;
}

// Fixed-point text with at most `precision` (<= 19) decimals, trailing zeros
// and a bare point dropped. The value is m * 2^e exactly, so v * 10^precision
// is m * 10^precision * 2^e: one 128-bit product, and a shift rounded half to
// even gives the correctly rounded digits. They are written near the end of
// `buf`; returns where they start (their `len` excludes the dropped zeros), or
// nullptr when the value is too large for 128 bits. (std::to_chars, the
// fallback below it, writes the same text, but takes about twice as long:
// some 41 ns a number against 20; the benchmark's row of numbers past the
// short path shows it.)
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
        q = scaled_nearest(m, -e, scale);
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
    char* const end = buf + kNumberTextSize;
    char* p = end;
    char* text_end = end;
    if (decimals) {
        // Every decimal, two at a time, then the trailing zeros dropped by
        // looking at the characters (at least one decimal is not zero).
        p = padded_digits_before(end, decimals, precision);
        while (text_end[-1] == '0') text_end--;
        *--p = '.';
    }
    p = digits_before(p, whole);
    if (negative) *--p = '-';
    len = static_cast<size_t>(text_end - p);
    return p;
}

// The number of decimal digits of `v`.
inline int count_digits(unsigned long long v) noexcept {
    int count = 1;
    for (; v >= 100; v /= 100) count += 2;
    return count + (v >= 10);
}

// Room that write_fixed_short may fill: a sign, 16 whole digits, a point and
// 15 decimals.
constexpr size_t kShortFixedSize = 40;

template <int P>
struct Scale {
    static constexpr unsigned long long kInt = [] {
        unsigned long long s = 1;
        for (int i = 0; i < P; i++) s *= 10;
        return s;
    }();
    static constexpr double kValue = static_cast<double>(kInt);
    // Magnitudes below this have |v| * 10^P below 2^52: an integer part and a
    // fraction that doubles hold exactly.
    static constexpr double kLimit = 4503599627370496.0 / kValue;
};

// round(a * 10^P), ties to even, exactly, for a normal a (1e-10 <= a < Scale<P>::kLimit).
template <int P>
[[gnu::noinline]] inline unsigned long long exact_short(double a) noexcept {
    unsigned long long bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int biased = static_cast<int>(bits >> 52);
    const unsigned long long m = (bits & ((1ULL << 52) - 1)) | (1ULL << 52);
    return static_cast<unsigned long long>(scaled_nearest(m, 1075 - biased, Scale<P>::kInt));
}

// The three digits of each number below 1000, four bytes apart.
inline constexpr struct DigitTriples {
    char text[4000];
    constexpr DigitTriples() : text() {
        for (int i = 0; i < 1000; i++) {
            text[4 * i] = static_cast<char>('0' + i / 100);
            text[4 * i + 1] = static_cast<char>('0' + i / 10 % 10);
            text[4 * i + 2] = static_cast<char>('0' + i % 10);
        }
    }
} kDigitTriples;

// The P lowest decimal digits of `v` (zeros in front included), ending just
// before `end`: the one or two in front, then three at a time, each triple
// stored as the four bytes of its table entry (the fourth is overwritten by
// the next triple, or lies past the digits, where the caller has room). Each
// group is found from `v` on its own, so the divisions (multiplications by
// constants) do not wait for one another.
template <int P, size_t... K>
inline void padded_groups(char* end, unsigned long long v, std::index_sequence<K...>) noexcept {
    using Word = std::conditional_t<(P <= 9), unsigned, unsigned long long>;
    const Word w = static_cast<Word>(v);
    // What stands in front of the triples is below 10^(P % 3).
    const Word front = w / static_cast<Word>(kPow10[P - P % 3]);
    if constexpr (P % 3 == 2) std::memcpy(end - P, kDigitPairs + 2 * front, 2);
    if constexpr (P % 3 == 1) end[-P] = static_cast<char>('0' + front);
    constexpr size_t kTriples = sizeof...(K);
    // The most significant triple first.
    ((std::memcpy(end - 3 * (kTriples - K),
                  kDigitTriples.text + 4 * (w / static_cast<Word>(kPow10[3 * (kTriples - 1 - K)]) % 1000), 4)),
     ...);
}
template <int P>
inline void padded_decimals(char* end, unsigned long long v) noexcept {
    padded_groups<P>(end, v, std::make_index_sequence<P / 3>());
}

// `p` rounded to an integer in the rounding mode the process keeps (0 <= p < 2^63): one conversion.
inline long long mode_rounded(double p) noexcept {
#if defined(__SSE2__)
    return _mm_cvtsd_si64(_mm_set_sd(p));
#else
    return std::llrint(p);
#endif
}

// format(v, ".Pf") with trailing zeros and a bare point dropped, for a finite
// v with 1e-10 <= |v| < Scale<P>::kLimit, written at `out`; returns its length.
// The decimal value round(|v| * 10^P), ties to even, is found from one double
// product and one conversion, and in integers where they cannot tell it.
// (Always inlined: a call would cost about as much as the digits, and GCC
// otherwise keeps it out of the loops that write one value after another.)
template <int P>
[[gnu::always_inline]] inline size_t write_fixed_short(double v, bool negative, char* out) noexcept {
    const double a = std::fabs(v);
    const double p = a * Scale<P>::kValue;
    // Whatever rounding mode the process keeps (the host's is to nearest, but
    // a native library a caller loads may leave another set): p, below 2^52,
    // lies within its unit in the last place u (at most 1/2) of the exact
    // product x, and the conversion gives its floor or its ceiling r. r, p
    // and 1/2 are all multiples of u, and r - p is exact wherever it is below
    // 1/2; so |r - p| < 1/2 means |r - p| <= 1/2 - u, |r - x| < 1/2, and r is x
    // rounded to nearest. Otherwise (to nearest: only a p exactly halfway) the
    // product is rounded exactly, in integers.
    const long long rounded = mode_rounded(p);
    unsigned long long q = static_cast<unsigned long long>(rounded);
    if (std::fabs(static_cast<double>(rounded) - p) >= 0.5) [[unlikely]] q = exact_short<P>(a);
    char* o = out;
    *o = '-';
    o += negative;
    const unsigned long long whole = q / Scale<P>::kInt;
    const unsigned long long decimals = q % Scale<P>::kInt;
    if (whole < 100) {
        // One or two digits: the pair, less its leading zero. (Indexed by the
        // test, not selected by it: whether a value has one whole digit or two
        // is as random as the data, and a branch on it would often be mispredicted.)
        const char* pair = kDigitPairs + 2 * whole;
        const bool one = whole < 10;
        o[0] = pair[one];
        o[1] = pair[1];
        o += 2 - one;
    } else {
        o += count_digits(whole);
        digits_before(o, whole);
    }
    if (P > 0 && decimals) {
        *o++ = '.';
        o += P;
        padded_decimals<P>(o, decimals);
        while (o[-1] == '0') o--;
    }
    return static_cast<size_t>(o - out);
}

// The precisions the short path has (0 to kMaxShortPrecision, core/limits.hpp),
// and Scale<P>::kLimit for each.
inline constexpr double kShortLimit[kMaxShortPrecision + 1] = {
    Scale<0>::kLimit,  Scale<1>::kLimit,  Scale<2>::kLimit,  Scale<3>::kLimit, Scale<4>::kLimit,  Scale<5>::kLimit,
    Scale<6>::kLimit,  Scale<7>::kLimit,  Scale<8>::kLimit,  Scale<9>::kLimit, Scale<10>::kLimit, Scale<11>::kLimit,
    Scale<12>::kLimit, Scale<13>::kLimit, Scale<14>::kLimit, Scale<15>::kLimit};

// Whether write_short<P> takes `v`: zero, or a finite 1e-10 <= |v| < Scale<P>::kLimit.
inline bool short_takes(double v, int precision) noexcept {
    const double a = std::fabs(v);
    return a == 0 || (a >= 1e-10 && a < kShortLimit[precision]);
}

// format(v, ".Pf") less trailing zeros for a value short_takes() takes ("0",
// or "-0" for -0.0, for a zero), written at `out`; returns where it ends.
template <int P>
[[gnu::always_inline]] inline char* write_short(double v, char* out) noexcept {
    const bool negative = std::signbit(v);
    if (v == 0) {
        out[0] = '-';
        out[negative] = '0';
        return out + 1 + negative;
    }
    return out + write_fixed_short<P>(v, negative, out);
}

// f.template operator()<P>() for P = `precision`, one of the short path's
// precisions (0 to kMaxShortPrecision): the one switch every caller that
// picks a precision's instance goes through.
template <class F>
[[gnu::always_inline]] inline auto at_precision(int precision, F&& f) noexcept {
    switch (precision) {
#define KESTRAVA_PRECISION(P) \
    case P:                   \
        return f.template operator()<P>();
        KESTRAVA_PRECISION(0) KESTRAVA_PRECISION(1) KESTRAVA_PRECISION(2) KESTRAVA_PRECISION(3)
        KESTRAVA_PRECISION(4) KESTRAVA_PRECISION(5) KESTRAVA_PRECISION(6) KESTRAVA_PRECISION(7)
        KESTRAVA_PRECISION(8) KESTRAVA_PRECISION(9) KESTRAVA_PRECISION(10) KESTRAVA_PRECISION(11)
        KESTRAVA_PRECISION(12) KESTRAVA_PRECISION(13) KESTRAVA_PRECISION(14) KESTRAVA_PRECISION(15)
#undef KESTRAVA_PRECISION
        default:  // no caller passes another
            static_assert(kMaxShortPrecision == 15);
            return decltype(f.template operator()<0>()){};
    }
}

// write_short for the precision at hand, and zeros at any precision; 0 when
// it does not apply (a precision above 15, a magnitude out of range, or not
// finite).
inline size_t write_fixed(double v, int precision, char* out) noexcept {
    if (v != 0 && (precision < 0 || precision > kMaxShortPrecision || !short_takes(v, precision))) return 0;
    if (v == 0) precision = 0;  // "0", or "-0" for -0.0, at any precision
    return at_precision(precision, [&]<int P>() { return static_cast<size_t>(write_short<P>(v, out) - out); });
}

// Fixed-point or scientific text of `v` as format_value writes a float, before
// alignment: "1.5", "-0", "1.000000e-12", "nan". The text lies in `buf` (or is static).
inline std::string_view float_text(double v, int precision, char (&buf)[kNumberTextSize]) noexcept {
    if (std::isnan(v)) return "nan";  // the host prints no sign for a NaN
    char* const end = buf + kNumberTextSize;
    if (std::fabs(v) < 1e-10 && v != 0) {
        char* last = std::to_chars(buf, end, v, std::chars_format::scientific, precision).ptr;
        return {buf, static_cast<size_t>(last - buf)};
    }
    if (size_t n = write_fixed(v, precision, buf)) return {buf, n};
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

}  // namespace kestrava::digits
