// The numbers of a NumPy array, copied as tolist() would read them.
#include "format/snapshot.hpp"

#include <bit>
#include <cstring>
#include <iterator>

namespace kestrava {
namespace {

// How an element of a buffer format is read.
struct Element {
    Snapshot::Kind kind;
    char code;
    size_t size;
};

bool element_of(const char* format, Element& out) noexcept {
    if (!format) return false;
    // Native order and size only; a byte-swapped array goes through tolist().
    if (*format == '@' || *format == '=' ||
        (*format == '<' && std::endian::native == std::endian::little)) {
        format++;
    }
    if (!format[0] || format[1]) return false;
    switch (format[0]) {
        case 'd': out = {Snapshot::Kind::Float, 'd', sizeof(double)}; return true;
        case 'f': out = {Snapshot::Kind::Float, 'f', sizeof(float)}; return true;
        case 'b': out = {Snapshot::Kind::Signed, 'b', sizeof(signed char)}; return true;
        case 'h': out = {Snapshot::Kind::Signed, 'h', sizeof(short)}; return true;
        case 'i': out = {Snapshot::Kind::Signed, 'i', sizeof(int)}; return true;
        case 'l': out = {Snapshot::Kind::Signed, 'l', sizeof(long)}; return true;
        case 'q': out = {Snapshot::Kind::Signed, 'q', sizeof(long long)}; return true;
        case 'B': out = {Snapshot::Kind::Unsigned, 'B', sizeof(unsigned char)}; return true;
        case 'H': out = {Snapshot::Kind::Unsigned, 'H', sizeof(unsigned short)}; return true;
        case 'I': out = {Snapshot::Kind::Unsigned, 'I', sizeof(unsigned int)}; return true;
        case 'L': out = {Snapshot::Kind::Unsigned, 'L', sizeof(unsigned long)}; return true;
        case 'Q': out = {Snapshot::Kind::Unsigned, 'Q', sizeof(unsigned long long)}; return true;
        case '?': out = {Snapshot::Kind::Bool, '?', sizeof(bool)}; return true;
        default:
            return false;
    }
}

template <class T>
T load_as(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Arrays up to this many elements are taken without checking that their
// tolist() could be allocated.
constexpr size_t kUncheckedElements = 4096;

}  // namespace

Snapshot::~Snapshot() {
    PyMem_RawFree(copy_);
    release_view();
}

bool Snapshot::take(PyObject* array, int ndim) noexcept {
    if (PyObject_GetBuffer(array, &view_, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();  // not readable this way: tolist() will say what it says
        return false;
    }
    viewing_ = true;
    if (!take_view(ndim)) {
        // The export ends now: the array's own tolist() will read it.
        release_view();
        return false;
    }
    return true;
}

void Snapshot::release_view() noexcept {
    if (viewing_) PyBuffer_Release(&view_);
    viewing_ = false;
}

bool Snapshot::take_view(int ndim) noexcept {
    Element element;
    if (view_.ndim != ndim || !element_of(view_.format, element) ||
        static_cast<size_t>(view_.itemsize) != element.size) {
        return false;
    }
    const size_t rows = static_cast<size_t>(view_.shape[0]);
    const size_t cols = ndim == 2 ? static_cast<size_t>(view_.shape[1]) : 1;
    // tolist() first makes a list of every element; where that list could not
    // be allocated, tolist() says so, with the host's MemoryError.
    size_t count, bytes;
    if (__builtin_mul_overflow(rows, cols, &count) || __builtin_mul_overflow(count, sizeof(PyObject*), &bytes) ||
        bytes > static_cast<size_t>(PY_SSIZE_T_MAX)) {
        return false;
    }
    if (count > kUncheckedElements) {
        void* probe = PyMem_RawMalloc(bytes);
        if (!probe) return false;
        PyMem_RawFree(probe);
    }
    kind_ = element.kind;
    code_ = element.code;
    buf_ = static_cast<const char*>(view_.buf);
    rows_ = static_cast<Py_ssize_t>(rows);
    cols_ = static_cast<Py_ssize_t>(cols);
    stride0_ = view_.strides[0];
    stride1_ = ndim == 2 ? view_.strides[1] : 0;
    return true;
}

Snapshot::Cell Snapshot::load(const char* p) const noexcept {
    Cell cell;
    switch (code_) {
        case 'd': cell.f = load_as<double>(p); break;
        case 'f': cell.f = load_as<float>(p); break;
        case 'b': cell.i = load_as<signed char>(p); break;
        case 'h': cell.i = load_as<short>(p); break;
        case 'i': cell.i = load_as<int>(p); break;
        case 'l': cell.i = load_as<long>(p); break;
        case 'q': cell.i = load_as<long long>(p); break;
        case 'B': cell.u = load_as<unsigned char>(p); break;
        case 'H': cell.u = load_as<unsigned short>(p); break;
        case 'I': cell.u = load_as<unsigned int>(p); break;
        case 'L': cell.u = load_as<unsigned long>(p); break;
        case 'Q': cell.u = load_as<unsigned long long>(p); break;
        case '?': cell.i = load_as<unsigned char>(p) != 0; break;
        default: cell.u = 0; break;
    }
    return cell;
}

bool Snapshot::detach(Py_ssize_t from) noexcept {
    if (copy_) return true;
    const Py_ssize_t count = rows_ * cols_;
    if (from > count) from = count;
    // At least one cell, so that an array read to its end is detached too.
    const size_t cells = static_cast<size_t>(count - from) + 1;
    Cell* copy = static_cast<Cell*>(PyMem_RawMalloc(cells * sizeof(Cell)));
    if (!copy) {
        PyErr_NoMemory();
        return false;
    }
    for (Py_ssize_t i = from; i < count; i++) copy[i - from] = read(i);
    copy_ = copy;
    copied_from_ = from;
    // Code may run from now on: the array is no longer exported, as after tolist().
    release_view();
    return true;
}

PyObject* Snapshot::object(Py_ssize_t i) const noexcept {
    const Cell cell = read(i);
    switch (kind_) {
        case Kind::Float: return PyFloat_FromDouble(cell.f);
        case Kind::Signed: return PyLong_FromLongLong(cell.i);
        case Kind::Unsigned: return PyLong_FromUnsignedLongLong(cell.u);
        case Kind::Bool: return PyBool_FromLong(static_cast<long>(cell.i));
    }
    return nullptr;
}

PyObject* Snapshot::row_list(Py_ssize_t r) const noexcept {
    Ref list = Ref::steal(PyList_New(cols_));
    if (!list) return nullptr;
    for (Py_ssize_t c = 0; c < cols_; c++) {
        PyObject* item = object(r * cols_ + c);
        if (!item) return nullptr;
        PyList_SET_ITEM(list.get(), c, item);
    }
    return list.release();
}

}  // namespace kestrava
