// The one layout routine behind the six block methods; each block is a row of
// the representation table.
#include "blocks/representations.hpp"

#include "core/host.hpp"
#include "core/late.hpp"
#include "format/sequence.hpp"
#include "format/snapshot.hpp"

#include <array>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace kestrava {

namespace {

PyObject* two;  // the int 2: matrix rows stand two deeper than their key

// Appends the matrix element of a block: YAMLFormatter.format_matrix fetched,
// then indent + 2 computed, then the call, as one element of the lines' join.
bool write_matrix_element(Writer& out, Join& join, Py_ssize_t index, Function* self, PyObject* data,
                          const NumberOptions& opts, PyObject* indent) noexcept {
    // The twin: format_matrix is this module's own and the indent an exact
    // int, so that fetching the one and adding 2 to the other run no code.
    long long n;
    if (kNative && Indent::native_value(indent, n)) {
        if (gate(self, kOwnMatrix)) {
            Outcome done = write_matrix_twin(out, self, data, opts, n + 2);
            if (done != Outcome::Declined) return done == Outcome::Written;
        }
    }
    Function* native;
    Ref method;
    if (!late_member(self, kFormatMatrix, format_matrix_impl, native, method)) return false;
    Ref deeper = Ref::steal(PyNumber_Add(indent, two));
    if (!deeper) return false;
    if (native) return write_matrix(out, native, data, opts, deeper.get());
    PyObject* args[] = {data, opts.precision(), opts.width(), deeper.get()};
    Ref text = call_positional(method.get(), args, 4, out.thread());
    return text && join.put(out, text.get(), index);
}

// The block twin: the twin of a whole block. It takes a block whose indent is
// an int written as spaces, whose options the short fixed-point path takes,
// every value of which is an exact float and every list and matrix row a
// piece: a float piece (float_piece_room), or an exact array of NumPy's own
// type and a plain numeric dtype, read in place as tolist() would read it
// (array_piece_room), while the class's number members are this module's own
// and np's types NumPy's. Then no step of the block runs code: one look at
// the gate serves every field, and the lines are written into room reserved
// for them all at once.

// The most lines of a block.
constexpr size_t kMaxBlockLines = [] {
    size_t most = 0;
    for (const Representation& r : kRepresentations) most = r.lines.size() > most ? r.lines.size() : most;
    return most;
}();

// Room for the snapshot of one line, made only for a line that is an array:
// most blocks have none, and a snapshot is not free to make and let go of.
class LineSnapshot {
public:
    LineSnapshot() noexcept {}
    ~LineSnapshot() {
        if (made_) snap_.~Snapshot();
    }
    // Whether `data` is an exact array of NumPy's own type with `ndim`
    // dimensions and a plain numeric dtype, which is then taken. Asking runs no code.
    bool take(PyObject* data, int ndim) noexcept {
        PyObject* const ndarray = late.trusted[kNdarrayType];
        if (!ndarray || !Py_IS_TYPE(data, reinterpret_cast<PyTypeObject*>(ndarray))) return false;
        if (!made_) new (&snap_) Snapshot();
        made_ = true;
        return snap_.take(data, ndim);
    }
    const Snapshot& get() const noexcept { return snap_; }

private:
    union {
        Snapshot snap_;
    };
    bool made_ = false;
};

// `n` spaces, and a text, written at `o`; each returns where it ends.
char* put_spaces(char* o, size_t n) noexcept {
    fill_spaces(o, n);
    return o + n;
}
char* put_text(char* o, std::string_view text) noexcept {
    copy_bytes(o, text.data(), text.size());
    return o + text.size();
}

// The data of a block as its twin reads it, line by line: the arrays among
// its lists and matrices in snapshots, the rest as the caller's objects.
class BlockData {
public:
    BlockData(const Representation& rep, PyObject* const* args, int precision) noexcept
        : rep_(rep), args_(args), precision_(precision) {}

    // The room the block's lines after its comments take, or 0 when the twin
    // does not take them.
    size_t room(size_t spaces, size_t row_spaces) noexcept {
        const std::span<const BlockLine> lines = rep_.lines;
        PyObject* const* const args = args_;
        const int precision = precision_;
        size_t room = 0;
        for (size_t i = 0; i < lines.size(); i++) {
            const BlockLine& line = lines[i];
            PyObject* data = args[line.data];
            room += 1 + spaces + line.literal.size();
            size_t more = 1;  // a key line takes nothing more
            if (line.kind == BlockLine::List) {
                more = exact_list_or_tuple(data) ? float_piece_room(data, precision) : array_room(i, data);
            } else if (line.kind == BlockLine::Value) {
                more = PyFloat_CheckExact(data) ? real_room(PyFloat_AS_DOUBLE(data), precision) : 0;
            } else if (line.kind == BlockLine::Matrix) {
                more = matrix_room(i, data, row_spaces);
            }
            if (!more) return 0;
            room += more;
        }
        return room;
    }

    // Whether any list or matrix of the block is an array.
    bool arrays() const noexcept { return arrays_; }

    // The block's lines after its comments, which room() took, written at
    // `o`, each after a line break unless it is the block's first; kArrays
    // as arrays() says (without, the lines are written as from lists alone).
    template <int P, bool kArrays>
    char* put_lines(char* o, size_t spaces, size_t row_spaces, bool first) const noexcept {
        const std::span<const BlockLine> lines = rep_.lines;
        PyObject* const* const args = args_;
        for (size_t i = 0; i < lines.size(); i++) {
            const BlockLine& line = lines[i];
            if (!first) *o++ = '\n';
            first = false;
            PyObject* data = args[line.data];
            if (line.kind == BlockLine::Matrix) {
                o = put_matrix<P, kArrays>(o, i, data, row_spaces);
                continue;
            }
            o = put_text(put_spaces(o, spaces), line.literal);
            if (line.kind == BlockLine::List) {
                o = kArrays && array_[i] ? put_array_piece<P>(o, {snaps_[i].get(), -1}) : put_float_piece<P>(o, data);
            } else if (line.kind == BlockLine::Value) {
                o = put_real<P>(o, PyFloat_AS_DOUBLE(data));
            }
        }
        return o;
    }

private:
    // The room of list line `i` when its data is an array; 0 when it is none.
    size_t array_room(size_t i, PyObject* data) noexcept {
        if (!snaps_[i].take(data, 1)) return 0;
        array_[i] = arrays_ = true;
        return array_piece_room({snaps_[i].get(), -1}, precision_);
    }

    // The room of a matrix line's rows, each "- " and a piece at `row_spaces`;
    // 1 for no rows, 0 when they are no pieces.
    size_t matrix_room(size_t i, PyObject* data, size_t row_spaces) noexcept {
        size_t room = 1;
        if (!exact_list_or_tuple(data) && snaps_[i].take(data, 2)) {
            array_[i] = arrays_ = true;
            const Snapshot& snap = snaps_[i].get();
            if (snap.rows() > kPieceItems) return 0;
            for (Py_ssize_t r = 0; r < snap.rows(); r++) {
                const size_t row_room = array_piece_room({snap, r}, precision_);
                if (!row_room) return 0;
                room += 3 + row_spaces + row_room;
            }
            return room;
        }
        if (!exact_list_or_tuple(data)) return 0;
        const Py_ssize_t rows = PySequence_Fast_GET_SIZE(data);
        if (rows > kPieceItems) return 0;
        for (Py_ssize_t r = 0; r < rows; r++) {
            const size_t row_room = float_piece_room(PySequence_Fast_GET_ITEM(data, r), precision_);
            if (!row_room) return 0;
            room += 3 + row_spaces + row_room;
        }
        return room;
    }

    // The rows of matrix line `i`, which matrix_room() took, written at `o`.
    template <int P, bool kArrays>
    char* put_matrix(char* o, size_t i, PyObject* data, size_t row_spaces) const noexcept {
        const Snapshot& snap = snaps_[i].get();
        const bool array = kArrays && array_[i];
        const Py_ssize_t rows = array ? snap.rows() : PySequence_Fast_GET_SIZE(data);
        for (Py_ssize_t r = 0; r < rows; r++) {
            if (r) *o++ = '\n';
            o = put_text(put_spaces(o, row_spaces), "- ");
            o = array ? put_array_piece<P>(o, {snap, r}) : put_float_piece<P>(o, PySequence_Fast_GET_ITEM(data, r));
        }
        return o;
    }

    const Representation& rep_;
    PyObject* const* args_;
    const int precision_;
    LineSnapshot snaps_[kMaxBlockLines];
    bool array_[kMaxBlockLines] = {};
    bool arrays_ = false;
};

// The block written by its twin, comments first when `comment` is set;
// Declined, with nothing written, when the twin does not take it.
Outcome write_block_twin(Writer& out, Function* self, const Representation& rep, PyObject* const* args,
                         const NumberOptions& opts, PyObject* indent, bool comment) noexcept {
    long long n = 0;
    if (!kNative || !short_options(opts) || !Indent::native_value(indent, n) || n > kBlockTwinIndent) {
        return Outcome::Declined;
    }
    const size_t spaces = n > 0 ? static_cast<size_t>(n) : 0;
    const size_t row_spaces = n + 2 > 0 ? static_cast<size_t>(n + 2) : 0;
    const int precision = static_cast<int>(opts.native_precision);
    BlockData data(rep, args, precision);
    const size_t room = data.room(spaces, row_spaces);
    if (!room || !gate(self, kOwnValue | kOwnList | kOwnMatrix)) return Outcome::Declined;
    const size_t comments_room = comment ? 2 * spaces + rep.comment_en.size() + 1 + rep.comment_zh.utf8.size() : 0;
    char* const start = out.reserve(comments_room + room);
    if (!start) return Outcome::Failed;
    char* o = start;
    if (comment) {
        o = put_text(put_spaces(o, spaces), rep.comment_en);
        *o++ = '\n';
        o = put_spaces(o, spaces);
        out.note_wide(out.size() + static_cast<size_t>(o - start), rep.comment_zh);
        o = put_text(o, rep.comment_zh.utf8);
    }
    char* const end = digits::at_precision(precision, [&]<int P>() {
        return data.arrays() ? data.template put_lines<P, true>(o, spaces, row_spaces, !comment)
                             : data.template put_lines<P, false>(o, spaces, row_spaces, !comment);
    });
    out.commit(static_cast<size_t>(end - start));
    return Outcome::Written;
}

constexpr Member block_member(const Representation& r) {
    return Member{r.method, true, r.params, r.doc, format_block_impl, &r};
}

template <size_t... I>
constexpr std::array<Member, kRepresentationCount> block_members(std::index_sequence<I...>) {
    return {block_member(kRepresentations[I])...};
}

}  // namespace

const std::array<Member, kRepresentationCount> kBlockMembers =
    block_members(std::make_index_sequence<kRepresentationCount>());

int init_blocks() noexcept {
    if (!two && !(two = PyLong_FromLong(2))) return -1;
    return 0;
}

PyObject* format_block_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept {
    const Representation& rep = *static_cast<const Representation*>(self->member->data);
    PyObject* const* options = args + rep.data_params();
    PyObject* const indent = options[3];
    const NumberOptions opts = NumberOptions::read(options + 1);

    Indent indent_str;
    if (!indent_str.init(indent)) return nullptr;
    PyObject* const add_comment = options[0];
    int comment = add_comment == Py_True ? 1 : add_comment == Py_False ? 0 : PyObject_IsTrue(add_comment);
    if (comment < 0) return nullptr;

    Writer out(ts);
    if (Outcome done = write_block_twin(out, self, rep, args, opts, indent, comment); done != Outcome::Declined) {
        return done == Outcome::Written ? out.finish() : nullptr;
    }
    Join join;  // the block's lines are joined with "\n"
    Py_ssize_t index = 0;
    auto start_line = [&] { return index++ == 0 || out.put('\n'); };

    if (comment) {
        if (!start_line() || !indent_str.put(out) || !out.put(rep.comment_en) || !start_line() ||
            !indent_str.put(out) || !out.put_wide(rep.comment_zh)) {
            return nullptr;
        }
    }
    for (const BlockLine& line : rep.lines) {
        if (!start_line()) return nullptr;
        PyObject* data = args[line.data];
        bool ok;
        switch (line.kind) {
            case BlockLine::Key:
                ok = indent_str.put(out) && out.put(line.literal);
                break;
            case BlockLine::Matrix:
                ok = write_matrix_element(out, join, index - 1, self, data, opts, indent);
                break;
            default:
                // As an f-string builds it: the indent's text, the literal, then the value's text.
                ok = indent_str.put(out) && out.put(line.literal) &&
                     (line.kind == BlockLine::List ? write_list_field(out, self, data, opts)
                                                   : write_value_field(out, self, data, opts));
        }
        if (!ok) return nullptr;
    }
    if (!join.check()) return nullptr;
    return out.finish();
}

}  // namespace kestrava
