// The one text writer: every result is built in a single growing buffer of
// UTF-8 bytes and turned into a str once, at the end.
#pragma once

#include "module/ref.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kestrava {

class Writer {
public:
    Writer() noexcept = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (buf_ != inline_) std::free(buf_);
    }

    size_t size() const noexcept { return len_; }
    const char* data() const noexcept { return buf_; }

    // Room for `n` more bytes at the end; nullptr with MemoryError set if it cannot grow.
    char* reserve(size_t n) noexcept {
        if (cap_ - len_ >= n) return buf_ + len_;
        return grow(n);
    }
    void commit(size_t n) noexcept { len_ += n; }
    void truncate(size_t n) noexcept { len_ = n; }

    bool put(char c) noexcept {
        char* p = reserve(1);
        if (!p) return false;
        *p = c;
        len_++;
        return true;
    }
    bool put(std::string_view s) noexcept {
        char* p = reserve(s.size());
        if (!p) return false;
        std::memcpy(p, s.data(), s.size());
        len_ += s.size();
        return true;
    }
    // UTF-8 text that may hold characters beyond ASCII (the comment lines).
    bool put_utf8(std::string_view s) noexcept {
        ascii_ = false;
        return put(s);
    }
    bool put_spaces(size_t n) noexcept {
        char* p = reserve(n);
        if (!p) return false;
        std::memset(p, ' ', n);
        len_ += n;
        return true;
    }

    // Appends the characters of a str (or str subclass) object.
    bool put_str(PyObject* s) noexcept {
        if (PyUnicode_IS_ASCII(s)) {
            return put(std::string_view(static_cast<const char*>(PyUnicode_DATA(s)),
                                        static_cast<size_t>(PyUnicode_GET_LENGTH(s))));
        }
        ascii_ = false;
        Py_ssize_t n;
        if (const char* u = PyUnicode_AsUTF8AndSize(s, &n)) return put(std::string_view(u, static_cast<size_t>(n)));
        // Lone surrogates have no UTF-8 form; they travel as their three-byte
        // pattern and are decoded back the same way.
        PyErr_Clear();
        Ref bytes = Ref::steal(PyUnicode_AsEncodedString(s, "utf-8", "surrogatepass"));
        if (!bytes) return false;
        surrogates_ = true;
        return put(std::string_view(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get()))));
    }

    // The text written so far as a new str.
    PyObject* finish() noexcept {
        if (ascii_) {
            PyObject* s = PyUnicode_New(static_cast<Py_ssize_t>(len_), 127);
            if (s) std::memcpy(PyUnicode_DATA(s), buf_, len_);
            return s;
        }
        return PyUnicode_DecodeUTF8(buf_, static_cast<Py_ssize_t>(len_), surrogates_ ? "surrogatepass" : nullptr);
    }

private:
    char* grow(size_t n) noexcept {
        size_t want = len_ + n;
        if (want < len_ || want > static_cast<size_t>(PY_SSIZE_T_MAX)) {
            PyErr_NoMemory();
            return nullptr;
        }
        size_t cap = cap_ + cap_ / 2;
        if (cap < want) cap = want;
        char* p = buf_ == inline_ ? static_cast<char*>(std::malloc(cap)) : static_cast<char*>(std::realloc(buf_, cap));
        if (!p) {
            PyErr_NoMemory();
            return nullptr;
        }
        if (buf_ == inline_) std::memcpy(p, inline_, len_);
        buf_ = p;
        cap_ = cap;
        return buf_ + len_;
    }

    char inline_[512];
    char* buf_ = inline_;
    size_t len_ = 0;
    size_t cap_ = sizeof(inline_);
    bool ascii_ = true;
    bool surrogates_ = false;
};

}  // namespace kestrava
