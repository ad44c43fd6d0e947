// The one layout routine behind the six block methods; each block is a row of
// the representation table.
#include "blocks/representations.hpp"

#include "core/host.hpp"
#include "core/late.hpp"
#include "format/sequence.hpp"

#include <array>
#include <utility>

namespace kestrava {

namespace {

PyObject* two;  // the int 2: matrix rows stand two deeper than their key

// Appends the matrix element of a block: YAMLFormatter.format_matrix fetched,
// then indent + 2 computed, then the call, as one element of the lines' join.
bool write_matrix_element(Writer& out, Join& join, Py_ssize_t index, Function* self, PyObject* data,
                          const NumberOptions& opts, PyObject* indent) noexcept {
    // The fast twin: format_matrix is this module's own and the indent a plain
    // int, so that fetching the one and adding 2 to the other run no code.
    long long n;
    if (kNative && Indent::native_value(indent, n)) {
        const Resolution* r = numbers_native(self);
        if (r && remembered(self, r, kFormatMatrix, format_matrix_impl)) {
            Outcome done = write_short_float_matrix(out, self, data, opts, n + 2);
            if (done != Outcome::Declined) return done == Outcome::Written;
        }
    }
    Function* native;
    Ref method;
    if (!late_member(self, kFormatMatrix, format_matrix_impl, native, method)) return false;
    Ref deeper = Ref::steal(PyNumber_Add(indent, two));
    if (!deeper) return false;
    if (native) return write_matrix(out, native, data, opts, deeper.get());
    PyObject* args[] = {data, opts.precision, opts.width, deeper.get()};
    Ref text = call_positional(method.get(), args, 4, out.thread());
    return text && join.put(out, text.get(), index);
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
    const NumberOptions opts = NumberOptions::read(options[1], options[2]);

    Indent indent_str;
    if (!indent_str.init(indent)) return nullptr;
    PyObject* const add_comment = options[0];
    int comment = add_comment == Py_True ? 1 : add_comment == Py_False ? 0 : PyObject_IsTrue(add_comment);
    if (comment < 0) return nullptr;

    Writer out(ts);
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
