// List and matrix text: YAMLFormatter.format_list and format_matrix.
#pragma once

#include "core/function.hpp"
#include "core/host.hpp"
#include "core/writer.hpp"
#include "format/digits.hpp"
#include "format/number.hpp"
#include "format/snapshot.hpp"

#include <cstring>
#include <string_view>

namespace kestrava {

// Room for one number of the short fixed-point path and the ", " before it.
inline constexpr size_t kItemRoom = 2 + digits::kShortFixedSize;

// Room for the text of the float `v` at `precision` (one the short path has):
// the short path's when it takes `v`, else that of any number text.
inline size_t real_room(double v, int precision) noexcept {
    return digits::short_takes(v, precision) ? digits::kShortFixedSize : digits::kNumberTextSize;
}

// The one check of a float piece: the room "[a, b, ...]" takes for `seq` at
// `precision` (one the short path has) when `seq` is an exact list or tuple
// of at most kPieceItems exact floats; 0 when it is not. Reading it runs no
// code, so nothing can change it before it is written.
inline size_t float_piece_room(PyObject* seq, int precision) noexcept {
    if (!exact_list_or_tuple(seq)) return 0;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    if (n > kPieceItems) return 0;
    PyObject* const* items = PySequence_Fast_ITEMS(seq);
    size_t room = 2;
    for (Py_ssize_t i = 0; i < n; i++) {
        if (!PyFloat_CheckExact(items[i])) return 0;
        room += 2 + real_room(PyFloat_AS_DOUBLE(items[i]), precision);
    }
    return room;
}

// The text of a float the short digits do not take, at `o` (with
// digits::kNumberTextSize of room); returns where it ends. Kept out of the
// loops that write one number after another, which it would only crowd.
[[gnu::cold]] char* put_long_real(char* o, double v, int precision) noexcept;

// The text of the float `v` at precision P, as write_real writes it, at `o`
// (with real_room() of room); returns where it ends.
template <int P>
[[gnu::always_inline]] inline char* put_real(char* o, double v) noexcept {
    const double a = std::fabs(v);
    if (a >= 1e-10 && a < digits::Scale<P>::kLimit) [[likely]] {
        return o + digits::write_fixed_short<P>(v, std::signbit(v), o);
    }
    if (a == 0) return digits::write_short<P>(v, o);
    return put_long_real(o, v, P);
}

// ", " before each item of a piece but its first (k = 0), at `o`; returns where it ends.
inline char* put_separator(char* o, Py_ssize_t k) noexcept {
    if (k) {
        std::memcpy(o, ", ", 2);
        o += 2;
    }
    return o;
}

// The one writer of a float piece: "[a, b, ...]" for a sequence that
// float_piece_room() takes, at `o`, in the room it gave; returns where it ends.
template <int P>
inline char* put_float_piece(char* o, PyObject* seq) noexcept {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    PyObject* const* items = PySequence_Fast_ITEMS(seq);
    *o++ = '[';
    for (Py_ssize_t k = 0; k < n; k++) o = put_real<P>(put_separator(o, k), PyFloat_AS_DOUBLE(items[k]));
    *o++ = ']';
    return o;
}

// A piece of a snapshot, which the block twin takes while no code can run
// (so it is never detached): the elements of one row of a matrix, or all the
// elements of a one-dimensional array (row -1).
struct ArrayPiece {
    const Snapshot& snap;
    Py_ssize_t row;
    Py_ssize_t size() const noexcept { return row < 0 ? snap.rows() : snap.cols(); }
    Snapshot::Entry at(Py_ssize_t k) const noexcept { return row < 0 ? snap.at(k, 0) : snap.at(row, k); }
    Snapshot::Strip floats() const noexcept { return snap.strip(row); }
};

// The check of an array piece: the room "[a, b, ...]" takes for `piece` at
// `precision` (one the short path has) when it has at most kPieceItems
// elements; 0 when it has more.
inline size_t array_piece_room(const ArrayPiece& piece, int precision) noexcept {
    const Py_ssize_t n = piece.size();
    if (n > kPieceItems) return 0;
    const size_t count = static_cast<size_t>(n);
    switch (piece.snap.kind()) {
        case Snapshot::Kind::Float: {
            const Snapshot::Strip floats = piece.floats();
            size_t room = 2 + 2 * count;
            for (Py_ssize_t k = 0; k < n; k++) room += real_room(floats.real(k), precision);
            return room;
        }
        case Snapshot::Kind::Bool: return 2 + 3 * count;
        default: return 2 + (2 + digits::kIntegerTextSize) * count;
    }
}

// One integer or bool of a snapshot as the array twins write it (the text of
// the host scalar tolist() gives), at `o`; returns where it ends.
inline char* put_integer_element(char* o, Snapshot::Kind kind, const Snapshot::Entry& e) noexcept {
    switch (kind) {
        case Snapshot::Kind::Signed: return o + digits::int_text(e.signed_value(), o);
        case Snapshot::Kind::Unsigned: return o + digits::uint_text(e.unsigned_value(), o);
        default: *o = e.signed_value() ? '1' : '0'; return o + 1;
    }
}

// The writer of an array piece: "[a, b, ...]" for `piece` at precision P, at
// `o`, in the room array_piece_room() gave; returns where it ends.
template <int P>
inline char* put_array_piece(char* o, const ArrayPiece& piece) noexcept {
    const Py_ssize_t n = piece.size();
    const Snapshot::Kind kind = piece.snap.kind();
    *o++ = '[';
    if (kind == Snapshot::Kind::Float) {
        const Snapshot::Strip floats = piece.floats();
        for (Py_ssize_t k = 0; k < n; k++) o = put_real<P>(put_separator(o, k), floats.real(k));
    } else {
        for (Py_ssize_t k = 0; k < n; k++) o = put_integer_element(put_separator(o, k), kind, piece.at(k));
    }
    *o++ = ']';
    return o;
}

// Whether numbers at these options can be written by the short fixed-point
// path: a precision it has, a width that leaves the text as it is.
inline bool short_options(const NumberOptions& opts) noexcept {
    return opts.native_width >= 0 && opts.native_precision >= 0 && opts.native_precision <= kMaxShortPrecision;
}

// Appends format_list(values, precision, width) as the member `self` computes it.
bool write_list(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept;

// Appends format_matrix(matrix, precision, width, indent) as the member `self` computes it.
bool write_matrix(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts, PyObject* indent) noexcept;

// The twin of write_matrix for an exact list or tuple of at most 64 rows,
// each an exact list or tuple of at most 64 exact floats, and an indent
// of `indent` spaces: written straight, while `self`'s format_list and
// format_value are this module's own and np's types NumPy's. Declined, with
// nothing written, for anything else.
Outcome write_matrix_twin(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts,
                          long long indent) noexcept;


// Appends YAMLFormatter.format_value(value, precision, width).strip(), found
// through the late-bound class of `self`, placed as an f-string field.
bool write_value_field(Writer& out, Function* self, PyObject* value, const NumberOptions& opts) noexcept;

// Appends YAMLFormatter.format_list(values, precision, width), placed as an f-string field.
bool write_list_field(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept;


}  // namespace kestrava
