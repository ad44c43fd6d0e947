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
T load(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

bool Snapshot::take(PyObject* array, int ndim) noexcept {
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_RECORDS_RO) < 0) {
        PyErr_Clear();  // not readable this way: tolist() will say what it says
        return false;
    }
    struct Release {
        Py_buffer* v;
        ~Release() { PyBuffer_Release(v); }
    } release{&view};
    Element element;
    if (view.ndim != ndim || !element_of(view.format, element)) return false;
    const size_t size = static_cast<size_t>(view.itemsize);
    if (size != element.size) return false;

    kind_ = element.kind;
    rows_ = view.shape[0];
    cols_ = ndim == 2 ? view.shape[1] : 1;
    // An array too large to copy goes through tolist(), which says what the host says.
    size_t count, bytes;
    if (__builtin_mul_overflow(static_cast<size_t>(rows_), static_cast<size_t>(cols_), &count) ||
        __builtin_mul_overflow(count, sizeof(Cell), &bytes)) {
        return false;
    }
    if (count > std::size(small_)) {
        cells_ = static_cast<Cell*>(PyMem_RawMalloc(bytes));
        if (!cells_) {
            cells_ = small_;
            return false;
        }
    }
    const char* base = static_cast<const char*>(view.buf);
    size_t k = 0;
    for (Py_ssize_t r = 0; r < rows_; r++) {
        for (Py_ssize_t c = 0; c < cols_; c++) {
            const char* p = base + r * view.strides[0] + (ndim == 2 ? c * view.strides[1] : 0);
            Cell& cell = cells_[k++];
            switch (element.code) {
                case 'd': cell.f = load<double>(p); break;
                case 'f': cell.f = load<float>(p); break;
                case 'b': cell.i = load<signed char>(p); break;
                case 'h': cell.i = load<short>(p); break;
                case 'i': cell.i = load<int>(p); break;
                case 'l': cell.i = load<long>(p); break;
                case 'q': cell.i = load<long long>(p); break;
                case 'B': cell.u = load<unsigned char>(p); break;
                case 'H': cell.u = load<unsigned short>(p); break;
                case 'I': cell.u = load<unsigned int>(p); break;
                case 'L': cell.u = load<unsigned long>(p); break;
                case 'Q': cell.u = load<unsigned long long>(p); break;
                case '?': cell.i = load<unsigned char>(p) != 0; break;
            }
        }
    }
    return true;
}

PyObject* Snapshot::object(Py_ssize_t i) const noexcept {
    const Cell& cell = cells_[static_cast<size_t>(i)];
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
