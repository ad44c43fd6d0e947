// The one text writer: every result is built in a single growing buffer of
// UTF-8 bytes and turned into a str at the end. A result longer than the
// inline buffer is written straight into the str object that is returned
// (when it is ASCII), which grows and shrinks in place: the text is written
// once and never copied.
#pragma once

#include "core/limits.hpp"
#include "core/ref.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kestrava {

// Named in a consteval constructor, this stops the compile with its message: a
// call of a function that is not constexpr cannot be evaluated at compile time.
// (The module is built without exceptions, so a `throw` cannot say it.)
void literal_refused(const char* why);

// A literal beyond ASCII, kept in UTF-8 for the buffer and in UCS-2 (decoded
// at compile time) so that a result holding it is assembled without decoding.
struct WideLiteral {
    static constexpr size_t kMax = 64;
    std::string_view utf8;
    char16_t ucs2[kMax] = {};
    size_t size = 0;
    char16_t max_char = 0;

    consteval WideLiteral(const char* text) : utf8(text) {
        for (size_t i = 0; i < utf8.size();) {
            const auto b = static_cast<unsigned char>(utf8[i]);
            char16_t c = 0;
            if (b < 0x80) {
                c = b;
                i += 1;
            } else if (b < 0xE0) {
                c = static_cast<char16_t>(((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
                i += 2;
            } else if (b < 0xF0) {
                c = static_cast<char16_t>(((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F));
                i += 3;
            } else {
                literal_refused("only characters of the basic multilingual plane");
            }
            if (size == kMax) literal_refused("literal too long");
            ucs2[size++] = c;
            if (c > max_char) max_char = c;
        }
    }
};

// Where the characters of a str that PyUnicode_New(n, max_char) has just made
// stand, told by `max_char` (as PyUnicode_DATA would tell by the str's flags:
// reading back the flags just stored would wait for those stores).
inline void* new_str_data(PyObject* s, Py_UCS4 max_char) noexcept {
    if (max_char < 128) return reinterpret_cast<PyASCIIObject*>(s) + 1;
    return reinterpret_cast<PyCompactUnicodeObject*>(s) + 1;
}

// Copies and fills of the few bytes most pieces of text have, without a call
// into the C library: two overlapping moves of the widest size that fits.
inline void copy_bytes(char* to, const char* from, size_t n) noexcept {
    auto two = [&]<size_t W>() {
        char head[W], tail[W];
        std::memcpy(head, from, W);
        std::memcpy(tail, from + n - W, W);
        std::memcpy(to, head, W);
        std::memcpy(to + n - W, tail, W);
    };
    if (n >= 16) {
        if (n > 32) return void(std::memcpy(to, from, n));
        two.template operator()<16>();
    } else if (n >= 8) {
        two.template operator()<8>();
    } else if (n >= 4) {
        two.template operator()<4>();
    } else if (n) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

inline void fill_spaces(char* to, size_t n) noexcept {
    static constexpr char kSpaces[33] = "                                ";
    if (n > 32) return void(std::memset(to, ' ', n));
    copy_bytes(to, kSpaces, n);
}

// The text of one call, made on the thread whose state is thread(): the loops
// that fill it check that thread's pending events.
class Writer {
public:
    explicit Writer(PyThreadState* ts) noexcept : ts_(ts) {}
    Writer() noexcept : ts_(PyThreadState_GetUnchecked()) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { Py_XDECREF(str_); }

    PyThreadState* thread() const noexcept { return ts_; }
    size_t size() const noexcept { return len_; }
    const char* data() const noexcept { return buf_; }

    // Room for `n` more bytes at the end; nullptr with MemoryError set if it cannot grow.
    // (A caller that knows about how much it will write may reserve it at once:
    // room never written costs address space, not memory.)
    char* reserve(size_t n) noexcept {
#if KESTRAVA_CHECKED
        reserved_end_ = len_ + n;
#endif
        if (cap_ - len_ >= n) return buf_ + len_;
        return grow(n);
    }
    // Takes `n` bytes written into the room the last reserve() gave, which
    // they must not outgrow: a checking build stops the process if they do.
    void commit(size_t n) noexcept {
#if KESTRAVA_CHECKED
        if (len_ + n > reserved_end_) overran_room(len_ + n - reserved_end_);
#endif
        len_ += n;
    }
    // Room for about `n` more bytes, if it can be had; never an error.
    void reserve_hint(size_t n) noexcept {
        if (cap_ - len_ < n && !grow(n)) PyErr_Clear();
    }

    [[gnu::always_inline]] bool put(char c) noexcept {
        char* p = reserve(1);
        if (!p) return false;
        *p = c;
        len_++;
        return true;
    }
    [[gnu::always_inline]] bool put(std::string_view s) noexcept {
        char* p = reserve(s.size());
        if (!p) return false;
        copy_bytes(p, s.data(), s.size());
        len_ += s.size();
        return true;
    }
    // A literal beyond ASCII (a comment line).
    [[gnu::always_inline]] bool put_wide(const WideLiteral& s) noexcept {
        note_wide(len_, s);
        return put(s.utf8);
    }
    // Notes that the UTF-8 bytes of `s` stand at `at`, put there through
    // reserve() and commit().
    void note_wide(size_t at, const WideLiteral& s) noexcept {
        ascii_ = false;
        if (wide_count_ < std::size(wide_)) {
            wide_[wide_count_++] = {at, &s};
        } else {
            untracked_ = true;
        }
    }
    [[gnu::always_inline]] bool put_spaces(size_t n) noexcept {
        char* p = reserve(n);
        if (!p) return false;
        fill_spaces(p, n);
        len_ += n;
        return true;
    }

    // Appends the characters of a str (or str subclass) object. Beyond ASCII
    // they are encoded to UTF-8 here, by the str's kind: the host's encoder
    // would keep a UTF-8 copy inside the caller's object for the rest of its
    // life. Lone surrogates travel as their three-byte pattern and are
    // decoded back the same way.
    bool put_str(PyObject* s) noexcept {
        const auto n = static_cast<size_t>(PyUnicode_GET_LENGTH(s));
        if (PyUnicode_IS_ASCII(s)) return put(std::string_view(static_cast<const char*>(PyUnicode_DATA(s)), n));
        ascii_ = false;
        untracked_ = true;
        switch (PyUnicode_KIND(s)) {
            case PyUnicode_1BYTE_KIND:
                return put_utf8(PyUnicode_1BYTE_DATA(s), n);
            case PyUnicode_2BYTE_KIND:
                return put_utf8(PyUnicode_2BYTE_DATA(s), n);
            default:
                return put_utf8(PyUnicode_4BYTE_DATA(s), n);
        }
    }

    // The text written so far as a new str.
    PyObject* finish() noexcept {
        if (ascii_ && !str_) {
            PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(len_), 127);
            if (s) copy_bytes(static_cast<char*>(new_str_data(s, 127)), buf_, len_);
            return s;
        }
        return finish_long_or_wide();
    }

private:
    // The UTF-8 form of `n` characters of one kind, counted first so that
    // exactly its room is reserved.
    template <class Char>
    bool put_utf8(const Char* in, size_t n) noexcept {
        size_t bytes = n;
        for (size_t i = 0; i < n; i++) {
            const Py_UCS4 c = in[i];
            bytes += (c >= 0x80) + (c >= 0x800) + (c >= 0x10000);
        }
        char* const start = reserve(bytes);
        if (!start) return false;
        auto* o = reinterpret_cast<unsigned char*>(start);
        for (size_t i = 0; i < n; i++) {
            const Py_UCS4 c = in[i];
            if (c < 0x80) {
                *o++ = static_cast<unsigned char>(c);
            } else if (c < 0x800) {
                *o++ = static_cast<unsigned char>(0xC0 | c >> 6);
                *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                *o++ = static_cast<unsigned char>(0xE0 | c >> 12);
                *o++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
                *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            } else {
                *o++ = static_cast<unsigned char>(0xF0 | c >> 18);
                *o++ = static_cast<unsigned char>(0x80 | (c >> 12 & 0x3F));
                *o++ = static_cast<unsigned char>(0x80 | (c >> 6 & 0x3F));
                *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
            }
        }
        commit(bytes);
        return true;
    }

    // finish() for a text that outgrew the inline buffer, or holds more than ASCII.
    PyObject* finish_long_or_wide() noexcept {
        if (ascii_) {
            // The text is already in place: the str shrinks to it.
            if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(len_)) < 0) return nullptr;
            buf_ = inline_;
            return std::exchange(str_, nullptr);
        }
        if (!untracked_) {
            if (PyObject* s = assemble_ucs2()) return s;
            if (PyErr_Occurred()) return nullptr;
        }
        // The three-byte patterns of lone surrogates, which put_str writes as
        // such, come back as they were; the rest is valid UTF-8.
        return PyUnicode_DecodeUTF8(buf_, static_cast<Py_ssize_t>(len_), "surrogatepass");
    }

    // Where a wide literal was written.
    struct Wide {
        size_t at;
        const WideLiteral* text;
    };

    // The result when the only text beyond ASCII is wide literals of the
    // basic multilingual plane beyond Latin-1: ASCII widened, literals copied.
    // nullptr (no exception) when the str would be of another kind.
    PyObject* assemble_ucs2() const noexcept {
        size_t chars = len_;
        char16_t max_char = 0;
        for (size_t i = 0; i < wide_count_; i++) {
            chars = chars - wide_[i].text->utf8.size() + wide_[i].text->size;
            if (wide_[i].text->max_char > max_char) max_char = wide_[i].text->max_char;
        }
        if (max_char < 0x100) return nullptr;
        PyObject* u = PyUnicode_New(static_cast<Py_ssize_t>(chars), max_char);
        if (!u) return nullptr;
        auto* out = static_cast<Py_UCS2*>(new_str_data(u, max_char));
        const auto* in = reinterpret_cast<const unsigned char*>(buf_);
        size_t from = 0;
        for (size_t i = 0; i < wide_count_; i++) {
            const Wide& w = wide_[i];
            out = widen(out, in + from, w.at - from);
            std::memcpy(out, w.text->ucs2, w.text->size * sizeof(Py_UCS2));
            out += w.text->size;
            from = w.at + w.text->utf8.size();
        }
        widen(out, in + from, len_ - from);
        return u;
    }

    // ASCII bytes as UCS-2 characters: sixteen at a time, the last sixteen
    // again where they overlap the ones before (shorter runs one by one).
    static Py_UCS2* widen(Py_UCS2* __restrict out, const unsigned char* __restrict in, size_t n) noexcept {
#if defined(__SSE2__)
        if (n >= 16) {
            auto sixteen = [&](size_t i) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
            };
            for (size_t i = 0; i + 16 <= n; i += 16) sixteen(i);
            if (n % 16) sixteen(n - 16);
            return out + n;
        }
#endif
        for (size_t i = 0; i < n; i++) out[i] = in[i];
        return out + n;
    }

    // Grows the buffer, which beyond the inline one is the data of a str of
    // ASCII characters (bytes beyond ASCII are only ever decoded out of it).
    char* grow(size_t n) noexcept {
        size_t want = len_ + n;
        if (want < len_ || want > static_cast<size_t>(PY_SSIZE_T_MAX) - 64) {
            PyErr_NoMemory();
            return nullptr;
        }
        size_t cap = cap_ + cap_ / 2;
        if (cap < want) cap = want;
        if (!str_) {
            str_ = PyUnicode_New(static_cast<Py_ssize_t>(cap), 127);
            if (!str_) return nullptr;
            std::memcpy(new_str_data(str_, 127), inline_, len_);
        } else if (PyUnicode_Resize(&str_, static_cast<Py_ssize_t>(cap)) < 0) {
            return nullptr;
        }
        buf_ = static_cast<char*>(new_str_data(str_, 127));
        cap_ = cap;
        return buf_ + len_;
    }

    // Wide literals whose places are tracked (a block has two comment lines).
    static constexpr size_t kTrackedWide = 4;

    PyThreadState* ts_;
    char inline_[kInlineBytes];
    char* buf_ = inline_;
    PyObject* str_ = nullptr;  // owns buf_ once the inline buffer is outgrown
    size_t len_ = 0;
#if KESTRAVA_CHECKED
    size_t reserved_end_ = 0;  // where the room of the last reserve() ends
    [[noreturn, gnu::cold]] static void overran_room(size_t by) noexcept {
        std::fprintf(stderr, "Kestrava1: a text outgrew the room reserved for it by %zu bytes\n", by);
        std::abort();
    }
#endif
    size_t cap_ = sizeof(inline_);
    bool ascii_ = true;
    bool untracked_ = false;  // text beyond ASCII other than wide literals
    Wide wide_[kTrackedWide];
    size_t wide_count_ = 0;
};

}  // namespace kestrava
