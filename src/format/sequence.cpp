// format_list and format_matrix. Each item and row goes through the class the
// module name YAMLFormatter holds at that moment; when that resolves to this
// module's own member, it is run natively and writes straight into the one
// output buffer.
#include "format/sequence.hpp"

#include "core/checkpoint.hpp"
#include "core/host.hpp"
#include "core/late.hpp"
#include "format/members.hpp"
#include "format/digits.hpp"
#include "format/snapshot.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

namespace kestrava {
namespace {

// `obj` as format_list and format_matrix iterate it: obj.tolist() when it is an
// instance of np.ndarray, else obj itself. An exact array of a plain numeric
// dtype with `ndim` dimensions is copied into `snap` instead, leaving `seq` empty.
bool host_sequence(Function* self, PyObject* obj, int ndim, Snapshot& snap, Ref& seq) noexcept {
    // Decided once: the lookup below may run code that changes the resolution.
    const bool native = gate(self);
    PyObject* const trusted_ndarray = late.trusted[kNdarrayType];
    Ref ndarray = native ? Ref::borrow(trusted_ndarray) : load_global_attr(self, late.types, late.type_attrs[kNdarrayType]);
    if (!ndarray) return false;
    if (native && Py_IS_TYPE(obj, reinterpret_cast<PyTypeObject*>(trusted_ndarray)) && snap.take(obj, ndim)) {
        return true;
    }
    if (native && exact_list_or_tuple(obj)) {
        // Never an instance of NumPy's own ndarray, and asking runs no code.
        seq = Ref::borrow(obj);
        return true;
    }
    int is_array = kNative && PyList_CheckExact(obj) && Py_IS_TYPE(ndarray.get(), &PyType_Type)
                       ? PyType_IsSubtype(&PyList_Type, reinterpret_cast<PyTypeObject*>(ndarray.get()))
                       : PyObject_IsInstance(obj, ndarray.get());
    if (is_array < 0) return false;
    seq = is_array ? call_method(obj, format_names.tolist) : Ref::borrow(obj);
    return bool(seq);
}

// format_value through the late-bound class, then strip(): natively written, or
// left in `produced` for the caller to place.
bool write_stripped_value(Writer& out, Function* self, PyObject* value, const NumberOptions& opts,
                          Ref& produced) noexcept {
    Function* native;
    Ref fv;
    if (!late_member(self, kFormatValue, format_value_impl, native, fv)) return false;
    if (native) return write_value(out, native, value, opts, true, produced);
    PyObject* args[] = {value, opts.precision(), opts.width()};
    Ref result = Ref::steal(PyObject_Vectorcall(fv.get(), args, 3, nullptr));
    return result && (produced = strip_text(result.get()));
}

// One list item: YAMLFormatter.format_value(item, precision, width).strip().
bool write_list_item(Writer& out, Join& join, Py_ssize_t index, Function* self, PyObject* item,
                     const NumberOptions& opts) noexcept {
    Ref produced;
    if (!write_stripped_value(out, self, item, opts, produced)) return false;
    return !produced || join.put(out, produced.get(), index);
}

// Runs of floats, written without a call per number: the twin of the
// items' loop for a source whose reading runs no code (an array's elements,
// a list's exact floats). A Source gives element i as a double, or says that
// a run cannot take it.
// From element `next` on, each after ", " unless it is the list's first,
// until `end`, an element the source does not give, or (with kEvents) an
// event pending for the thread. The elements are written in chunks into room reserved at once,
// through a local copy of the writer's cursor (stores of characters would
// otherwise make the compiler reload it every time). Advances `next`; false
// on failure.
template <int P, bool kEvents, class Source>
bool float_run(Writer& out, const Source& source_ref, Py_ssize_t& next_ref, Py_ssize_t end, bool first) noexcept {
    [[maybe_unused]] PyThreadState* const ts = out.thread();
    // A local copy, which no store of a character can change: the compiler
    // keeps its fields in registers instead of loading them again per element.
    const Source source = source_ref;
    Py_ssize_t next = next_ref;
    const Py_ssize_t start = next;
    bool stop = false;
    while (next < end && !stop) {
        const Py_ssize_t chunk_end = end - next < kChunk ? end : next + kChunk;
        char* const room = out.reserve(static_cast<size_t>(chunk_end - next) * kItemRoom);
        if (!room) return false;
        char* o = room;
        bool long_text = false;
        while (next < chunk_end && !stop && !long_text) {
            double v;
            if (!source.real(next, v)) {
                stop = true;
                break;
            }
            if (!first || next != start) {
                std::memcpy(o, ", ", 2);
                o += 2;
            }
            next++;
            const double a = std::fabs(v);
            if (a >= 1e-10 && a < digits::Scale<P>::kLimit) [[likely]] {
                o += digits::write_fixed_short<P>(v, std::signbit(v), o);
            } else if (a == 0) {
                o = digits::write_short<P>(v, o);
            } else {
                // A text that may be long: through the writer itself, then a fresh chunk.
                out.commit(static_cast<size_t>(o - room));
                if (!write_real(out, v, P)) return false;
                long_text = true;
            }
            if constexpr (kEvents) stop = events_pending(ts);
        }
        if (!long_text) out.commit(static_cast<size_t>(o - room));
    }
    next_ref = next;
    return true;
}

// float_run at the options' precision (short_options() holds).
template <bool kEvents = true, class Source>
bool write_float_run(Writer& out, const NumberOptions& opts, const Source& source, Py_ssize_t& next, Py_ssize_t end,
                     bool first) noexcept {
    return digits::at_precision(static_cast<int>(opts.native_precision), [&]<int P>() {
        return float_run<P, kEvents>(out, source, next, end, first);
    });
}

// The items of an exact list or tuple, read as their iterators read them: by
// index, against the current length (a list may change while it is read).
// The current item is borrowed from the sequence: reading it, or moving on,
// changes no reference count and so runs no code; object() takes a reference
// before anything else runs.
class SequenceItems {
public:
    static constexpr bool kReadRunsCode = false;
    explicit SequenceItems(PyObject* seq) noexcept : seq_(seq), list_(PyList_CheckExact(seq)) {}
    int advance() noexcept {
        if (next_ >= size()) return 0;
        item_ = at(next_);
        next_++;
        return 1;
    }
    Outcome write_twin(Writer& out, const NumberOptions& opts) noexcept {
        return write_number_twin(out, item_, opts, true);
    }
    bool detach() noexcept { return true; }
    Ref object() noexcept { return Ref::borrow(item_); }

    // Runs take the exact floats; anything else ends a run and goes on its own.
    bool runs(const NumberOptions& opts) const noexcept { return short_options(opts); }
    bool exhausted() const noexcept { return next_ >= size(); }
    // Returns how many were written, -1 on failure.
    Py_ssize_t write_run(Writer& out, const NumberOptions& opts, bool first) noexcept {
        const Py_ssize_t start = next_;
        return write_float_run(out, opts, *this, next_, size(), first) ? next_ - start : -1;
    }
    bool real(Py_ssize_t i, double& v) const noexcept {
        PyObject* item = at(i);
        if (!PyFloat_CheckExact(item)) return false;
        v = PyFloat_AS_DOUBLE(item);
        return true;
    }

    // The current length, and item i (borrowed) of those.
    Py_ssize_t size() const noexcept { return list_ ? PyList_GET_SIZE(seq_) : PyTuple_GET_SIZE(seq_); }
    PyObject* at(Py_ssize_t i) const noexcept { return list_ ? PyList_GET_ITEM(seq_, i) : PyTuple_GET_ITEM(seq_, i); }

private:

    PyObject* seq_;
    bool list_;
    Py_ssize_t next_ = 0;
    PyObject* item_ = nullptr;
};

// The items of a host iterable; taking the next one may run code (its
// __next__, or the release of the one before).
class IterItems {
public:
    static constexpr bool kReadRunsCode = true;
    explicit IterItems(PyObject* it) noexcept : it_(it) {}
    int advance() noexcept {
        item_ = Ref::steal(PyIter_Next(it_));
        return item_ ? 1 : (PyErr_Occurred() ? -1 : 0);
    }
    Outcome write_twin(Writer& out, const NumberOptions& opts) noexcept {
        return write_number_twin(out, item_.get(), opts, true);
    }
    bool detach() noexcept { return true; }
    Ref object() noexcept { return Ref::borrow(item_.get()); }
    bool runs(const NumberOptions&) const noexcept { return false; }
    bool exhausted() const noexcept { return false; }
    Py_ssize_t write_run(Writer&, const NumberOptions&, bool) noexcept { return 0; }

private:
    PyObject* it_;
    Ref item_;
};

// The elements [begin, end) of a snapshot; reading them runs no code.
class SnapshotItems {
public:
    static constexpr bool kReadRunsCode = false;
    SnapshotItems(Snapshot& snap, Py_ssize_t begin, Py_ssize_t end) noexcept : snap_(snap), next_(begin), end_(end) {}
    int advance() noexcept {
        at_ = next_++;
        return at_ < end_ ? 1 : 0;
    }
    Outcome write_twin(Writer& out, const NumberOptions& opts) noexcept {
        if (opts.native_width < 0) return Outcome::Declined;
        bool ok = false;
        switch (snap_.kind()) {
            case Snapshot::Kind::Float:
                if (opts.native_precision < 0) return Outcome::Declined;
                ok = write_real(out, snap_.real(at_), static_cast<int>(opts.native_precision));
                break;
            case Snapshot::Kind::Signed:
                ok = write_integer(out, snap_.signed_at(at_));
                break;
            case Snapshot::Kind::Unsigned:
                ok = write_unsigned(out, snap_.unsigned_at(at_));
                break;
            case Snapshot::Kind::Bool:
                ok = out.put(snap_.signed_at(at_) ? '1' : '0');
                break;
        }
        return ok ? Outcome::Written : Outcome::Failed;
    }
    // Before code runs: the elements from the current one on are copied out.
    bool detach() noexcept { return snap_.detach(at_); }

    // Runs take floats at the precisions the short fixed-point path has.
    bool runs(const NumberOptions& opts) const noexcept {
        return snap_.kind() == Snapshot::Kind::Float && short_options(opts);
    }
    bool exhausted() const noexcept { return next_ >= end_; }
    Py_ssize_t write_run(Writer& out, const NumberOptions& opts, bool first) noexcept {
        const Py_ssize_t start = next_;
        if (!write_float_run(out, opts, snap_.float_reader(), next_, end_, first)) return -1;
        at_ = next_;  // where a detach() must start
        return next_ - start;
    }
    Ref object() noexcept { return Ref::steal(snap_.object(at_)); }

private:
    Snapshot& snap_;
    Py_ssize_t next_;
    Py_ssize_t end_;
    Py_ssize_t at_ = 0;
};

// "[" + ", ".join(item texts) + "]". While the gate is open with format_value
// the module's own, exact numbers are written by their twin without a call;
// everything else takes the late-bound call. The gate is asked again whenever
// code may have run.
template <class Items>
bool write_items(Writer& out, Function* self, Items& items, const NumberOptions& opts) noexcept {
    PyThreadState* const ts = out.thread();
    if (!out.put('[')) return false;
    Join join;
    Py_ssize_t index = 0;
    bool open = gate(self, kOwnValue);
    const bool runs = items.runs(opts);
    for (;;) {
        if (open && runs) {
            Py_ssize_t done = items.write_run(out, opts, index == 0);
            if (done < 0) return false;
            index += done;
            if (items.exhausted()) break;
            if (events_pending(ts)) {
                if (!items.detach() || !handle_pending(ts)) return false;
                open = gate(self, kOwnValue);
                continue;
            }
            // Stopped at an item that runs do not take: it goes on its own.
        }
        int more = items.advance();
        if (more <= 0) {
            if (more < 0) return false;
            break;
        }
        if (index && !out.put(", ")) return false;
        if constexpr (Items::kReadRunsCode) open = gate(self, kOwnValue);
        Outcome done = open ? items.write_twin(out, opts) : Outcome::Declined;
        if (done == Outcome::Failed) return false;
        if (done == Outcome::Declined) {
            if (!items.detach()) return false;
            Ref item = items.object();
            if (!item || !write_list_item(out, join, index, self, item.get(), opts)) return false;
            open = gate(self, kOwnValue);
        }
        ++index;
        if (events_pending(ts)) {
            if (!items.detach() || !handle_pending(ts)) return false;
            open = gate(self, kOwnValue);
        }
    }
    return join.check() && out.put(']');
}

}  // namespace

char* put_long_real(char* o, double v, int precision) noexcept {
    char buf[digits::kNumberTextSize];
    const std::string_view text = digits::float_text(v, precision, buf);
    std::memcpy(o, text.data(), text.size());
    return o + text.size();
}

bool write_list(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept {
    Snapshot snap;
    Ref seq;
    if (!host_sequence(self, values, 1, snap, seq)) return false;
    if (!seq) {
        // About what the text takes, reserved at once: "-12.345678, " for a
        // float at the default precision, a few digits for an integer.
        const size_t per_item = snap.kind() == Snapshot::Kind::Float
                                    ? static_cast<size_t>(opts.native_precision < 0 ? 6 : opts.native_precision) + 6
                                    : snap.kind() == Snapshot::Kind::Bool ? 3 : 8;
        out.reserve_hint(static_cast<size_t>(snap.rows()) * per_item);
        SnapshotItems items(snap, 0, snap.rows());
        return write_items(out, self, items, opts);
    }
    if (kNative && exact_list_or_tuple(seq.get())) {
        SequenceItems items(seq.get());
        return write_items(out, self, items, opts);
    }
    Ref it = Ref::steal(PyObject_GetIter(seq.get()));
    if (!it) return false;
    IterItems items(it.get());
    return write_items(out, self, items, opts);
}

namespace {

// The float piece `seq`, in the `room` float_piece_room() gave for it. Nothing
// runs code until it is written, and so short a list needs no look at the
// thread's pending events on the way.
bool write_float_piece(Writer& out, PyObject* seq, size_t room, const NumberOptions& opts) noexcept {
    char* const start = out.reserve(room);
    if (!start) return false;
    char* const end = digits::at_precision(static_cast<int>(opts.native_precision),
                                           [&]<int P>() { return put_float_piece<P>(start, seq); });
    out.commit(static_cast<size_t>(end - start));
    return true;
}

// The twin of a list field: an exact list or tuple of at most kPieceItems
// exact floats, while the gate is open with format_list and format_value the
// module's own (what a list's own lookups would find, running no code),
// written straight as "[a, b, ...]".
// Declined, with nothing written, for anything else.
Outcome write_list_field_twin(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept {
    if (!kNative || !short_options(opts)) return Outcome::Declined;
    const size_t room = float_piece_room(values, static_cast<int>(opts.native_precision));
    if (!room || !gate(self, kOwnList | kOwnValue)) return Outcome::Declined;
    return write_float_piece(out, values, room, opts) ? Outcome::Written : Outcome::Failed;
}

// The twin of a value field: an exact float, int or bool while
// format_value is this module's own and np's types NumPy's.
Outcome write_value_field_twin(Writer& out, Function* self, PyObject* value, const NumberOptions& opts) noexcept {
    if (!gate(self, kOwnValue)) return Outcome::Declined;
    return write_number_twin(out, value, opts, true);
}

}  // namespace

bool write_list_field(Writer& out, Function* self, PyObject* values, const NumberOptions& opts) noexcept {
    if (Outcome done = write_list_field_twin(out, self, values, opts); done != Outcome::Declined) {
        return done == Outcome::Written;
    }
    Function* native;
    Ref fl;
    if (!late_member(self, kFormatList, format_list_impl, native, fl)) return false;
    if (native) return write_list(out, native, values, opts);
    PyObject* args[] = {values, opts.precision(), opts.width()};
    Ref text = Ref::steal(PyObject_Vectorcall(fl.get(), args, 3, nullptr));
    return text && put_formatted(out, text.get());
}

bool write_value_field(Writer& out, Function* self, PyObject* value, const NumberOptions& opts) noexcept {
    if (Outcome done = write_value_field_twin(out, self, value, opts); done != Outcome::Declined) {
        return done == Outcome::Written;
    }
    Ref produced;
    if (!write_stripped_value(out, self, value, opts, produced)) return false;
    return !produced || put_formatted(out, produced.get());
}

Outcome write_matrix_twin(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts,
                          long long indent) noexcept {
    if (!kNative || !short_options(opts) || indent > kMaxNativeIndent || !exact_list_or_tuple(matrix)) {
        return Outcome::Declined;
    }
    SequenceItems rows(matrix);
    const Py_ssize_t count = rows.size();
    if (count > kPieceItems) return Outcome::Declined;
    const int precision = static_cast<int>(opts.native_precision);
    const size_t spaces = indent > 0 ? static_cast<size_t>(indent) : 0;
    size_t room = 0;
    for (Py_ssize_t i = 0; i < count; i++) {
        const size_t row_room = float_piece_room(rows.at(i), precision);
        if (!row_room) return Outcome::Declined;
        room += 3 + spaces + row_room;
    }
    if (!gate(self, kOwnList | kOwnValue)) return Outcome::Declined;
    // The rows, each "- " and its piece after `spaces`, into room reserved at once.
    char* const start = out.reserve(room);
    if (!start) return Outcome::Failed;
    char* const end = digits::at_precision(precision, [&]<int P>() {
        char* o = start;
        for (Py_ssize_t i = 0; i < count; i++) {
            if (i) *o++ = '\n';
            fill_spaces(o, spaces);
            o += spaces;
            std::memcpy(o, "- ", 2);
            o = put_float_piece<P>(o + 2, rows.at(i));
        }
        return o;
    });
    out.commit(static_cast<size_t>(end - start));
    return Outcome::Written;
}

namespace {

// The rows of a matrix as format_matrix iterates them: an exact list or tuple
// by index, against its current length, as its iterator reads it; another
// iterable through its iterator; a snapshot's rows by index, with no host
// object made for a row until something needs one.
class MatrixRows {
public:
    // `seq` is nullptr for the rows of `snap`.
    MatrixRows(Snapshot& snap, PyObject* seq) noexcept
        : snap_(snap), seq_(seq), indexed_(kNative && seq && exact_list_or_tuple(seq)) {}
    // Takes the iterator of a sequence not read by index; false with an exception.
    bool open() noexcept {
        if (!seq_ || indexed_) return true;
        it_ = Ref::steal(PyObject_GetIter(seq_));
        return bool(it_);
    }
    // Row `index`: 1 with `row` set (left empty for a snapshot row), 0 after
    // the last row, -1 with an exception.
    int next(Py_ssize_t index, Ref& row) noexcept {
        if (indexed_) {
            SequenceItems items(seq_);
            if (index >= items.size()) return 0;
            row = Ref::borrow(items.at(index));
            return 1;
        }
        if (it_) {
            row = Ref::steal(PyIter_Next(it_.get()));
            return row ? 1 : PyErr_Occurred() ? -1 : 0;
        }
        return index < snap_.rows() ? 1 : 0;
    }
    // Before code runs: a snapshot's elements from row `index` on are copied out.
    bool detach(Py_ssize_t index) noexcept { return seq_ || snap_.detach(index * snap_.cols()); }
    // Snapshot row `index` as the list tolist() gives; detach(index) first.
    Ref row_list(Py_ssize_t index) noexcept { return Ref::steal(snap_.row_list(index)); }
    // The elements of snapshot row `index`.
    SnapshotItems items(Py_ssize_t index) noexcept {
        return SnapshotItems(snap_, index * snap_.cols(), (index + 1) * snap_.cols());
    }

private:
    Snapshot& snap_;
    PyObject* seq_;
    bool indexed_;
    Ref it_;
};

// The array-rows twin: the rows of a snapshot of floats, each a piece, at an
// indent that runs no code, while the gate is open with format_list and
// format_value the module's own, written straight with one look at the gate
// for them all. Stops after the row at which the thread has an event pending,
// handled as the rows' loop handles it (which then goes on); advances `done`
// past the rows written. False on failure.
bool write_array_rows_twin(Writer& out, Function* self, Snapshot& snap, const NumberOptions& opts,
                           const Indent& indent, Py_ssize_t& done) noexcept {
    if (!kNative || snap.kind() != Snapshot::Kind::Float || snap.cols() > kPieceItems || !short_options(opts) ||
        !indent.runs_no_code() || !gate(self, kOwnList | kOwnValue)) {
        return true;
    }
    PyThreadState* const ts = out.thread();
    const Snapshot::Reader reader = snap.float_reader();
    while (done < snap.rows()) {
        Py_ssize_t next = done * snap.cols();
        if ((done && !out.put('\n')) || !indent.put(out) || !out.put("- [") ||
            !write_float_run<false>(out, opts, reader, next, next + snap.cols(), true) || !out.put(']')) {
            return false;
        }
        done++;
        if (events_pending(ts)) return snap.detach(done * snap.cols()) && handle_pending(ts);
    }
    return true;
}

// The row twin: a snapshot row, or an exact list or tuple (no array, so
// format_list iterates it as it is, and asking runs no code), at an indent
// that runs no code, while the gate is open with format_list the module's
// own: "- " and the row's items written by that member's own loop.
Outcome write_row_twin(Writer& out, Function* self, MatrixRows& rows, Py_ssize_t index, PyObject* row,
                       const NumberOptions& opts, const Indent& indent) noexcept {
    const bool exact_row = !row || (kNative && exact_list_or_tuple(row));
    const Resolution* r = exact_row && indent.runs_no_code() ? gate(self) : nullptr;
    Function* fl = r ? own_member(self, r, kFormatList) : nullptr;
    if (!fl) return Outcome::Declined;
    Ref held = Ref::borrow(reinterpret_cast<PyObject*>(fl));
    Function* native = reinterpret_cast<Function*>(held.get());
    if (!indent.put(out) || !out.put("- ")) return Outcome::Failed;
    bool ok;
    if (row) {
        SequenceItems items(row);
        ok = write_items(out, native, items, opts);
    } else {
        SnapshotItems items = rows.items(index);
        ok = write_items(out, native, items, opts);
    }
    return ok ? Outcome::Written : Outcome::Failed;
}

// One row through the general path: indent + "- " + YAMLFormatter.format_list(row,
// precision, width). A snapshot row is made a list first, once the rest of the
// array is copied out: the host's calls may run code.
bool write_row_general(Writer& out, Function* self, MatrixRows& rows, Py_ssize_t index, Ref& row,
                       const NumberOptions& opts, const Indent& indent) noexcept {
    if (!row && (!rows.detach(index) || !(row = rows.row_list(index)))) return false;
    if (indent.runs_no_code()) {
        // The row's text is computed before its indent is formatted; for an
        // indent that runs no code the order cannot be told apart, so both go straight out.
        return indent.put(out) && out.put("- ") && write_list_field(out, self, row.get(), opts);
    }
    Ref list_member = load_global_attr(self, late.cls, late.members[kFormatList]);
    if (!list_member) return false;
    PyObject* args[] = {row.get(), opts.precision(), opts.width()};
    Ref text = call_positional(list_member.get(), args, 3, out.thread());
    return text && indent.put(out) && out.put("- ") && put_formatted(out, text.get());
}

// One row of the matrix, after its line break: by the row twin, else the general path.
bool write_row(Writer& out, Function* self, MatrixRows& rows, Py_ssize_t index, Ref& row, const NumberOptions& opts,
               const Indent& indent) noexcept {
    Outcome done = write_row_twin(out, self, rows, index, row.get(), opts, indent);
    if (done != Outcome::Declined) return done == Outcome::Written;
    return write_row_general(out, self, rows, index, row, opts, indent);
}

}  // namespace

bool write_matrix(Writer& out, Function* self, PyObject* matrix, const NumberOptions& opts, PyObject* indent) noexcept {
    Snapshot snap;
    Ref seq;
    if (!host_sequence(self, matrix, 2, snap, seq)) return false;
    // " " * indent may run code unless it is made natively: the array is read before.
    if (!seq && !Indent::native(indent) && !snap.detach(0)) return false;
    Indent indent_str;
    if (!indent_str.init(indent)) return false;
    MatrixRows rows(snap, seq.get());
    if (!rows.open()) return false;
    Py_ssize_t index = 0;
    if (!seq && !write_array_rows_twin(out, self, snap, opts, indent_str, index)) return false;
    PyThreadState* const ts = out.thread();
    for (;; index++) {
        Ref row;  // the row as a host object, made only when something needs it
        const int more = rows.next(index, row);
        if (more <= 0) return more == 0;
        if (index && !out.put('\n')) return false;
        if (!write_row(out, self, rows, index, row, opts, indent_str)) return false;
        if (events_pending(ts) && (!rows.detach(index + 1) || !handle_pending(ts))) return false;
    }
}

PyObject* format_list_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept {
    Writer out(ts);
    const NumberOptions opts = NumberOptions::read(args + 1);
    // The twin needs format_value alone to be this module's own, not format_list:
    // the list being written need not be the one the class holds.
    const size_t room = kNative && short_options(opts) ? float_piece_room(args[0], static_cast<int>(opts.native_precision)) : 0;
    if (room && gate(self, kOwnValue)) {
        if (!write_float_piece(out, args[0], room, opts)) return nullptr;
    } else if (!write_list(out, self, args[0], opts)) {
        return nullptr;
    }
    return out.finish();
}

PyObject* format_matrix_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept {
    Writer out(ts);
    const NumberOptions opts = NumberOptions::read(args + 1);
    long long n;
    Outcome done = kNative && Indent::native_value(args[3], n)
                       ? write_matrix_twin(out, self, args[0], opts, n)
                       : Outcome::Declined;
    if (done == Outcome::Failed || (done == Outcome::Declined && !write_matrix(out, self, args[0], opts, args[3]))) {
        return nullptr;
    }
    return out.finish();
}

}  // namespace kestrava
