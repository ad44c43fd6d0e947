// The numbers of a NumPy array, copied as tolist() would read them.
#include "format/snapshot.hpp"

#include "core/limits.hpp"

#include <cstring>

// NumPy's own layout of the array and dtype objects, from its headers only:
// no function of NumPy's C API is called (so no import_array()), and nothing
// of NumPy is linked. NumPy is imported the host's way, as the module's
// namespace says.
#define NPY_NO_DEPRECATED_API NPY_API_VERSION
#define NPY_TARGET_VERSION NPY_2_1_API_VERSION  // the oldest NumPy supported
#define NO_IMPORT_ARRAY
#include <numpy/ndarraytypes.h>

static_assert(sizeof(npy_float) == 4 && sizeof(npy_double) == 8, "the float kinds read natively");

namespace kestrava {
namespace {

// How an element of a dtype is read: its kind and its size in bytes.
struct Element {
    Snapshot::Kind kind;
    unsigned char size;
};

// The element of a built-in numeric dtype (NumPy's bool, integer and float
// types up to double) in native byte order; false for any other.
bool element_of(const PyArray_Descr* descr, Element& out) noexcept {
    if (!PyArray_ISNBO(descr->byteorder)) return false;
    using K = Snapshot::Kind;
    switch (descr->type_num) {
        case NPY_BOOL: out = {K::Bool, sizeof(npy_bool)}; return true;
        case NPY_BYTE: out = {K::Signed, sizeof(npy_byte)}; return true;
        case NPY_UBYTE: out = {K::Unsigned, sizeof(npy_ubyte)}; return true;
        case NPY_SHORT: out = {K::Signed, sizeof(npy_short)}; return true;
        case NPY_USHORT: out = {K::Unsigned, sizeof(npy_ushort)}; return true;
        case NPY_INT: out = {K::Signed, sizeof(npy_int)}; return true;
        case NPY_UINT: out = {K::Unsigned, sizeof(npy_uint)}; return true;
        case NPY_LONG: out = {K::Signed, sizeof(npy_long)}; return true;
        case NPY_ULONG: out = {K::Unsigned, sizeof(npy_ulong)}; return true;
        case NPY_LONGLONG: out = {K::Signed, sizeof(npy_longlong)}; return true;
        case NPY_ULONGLONG: out = {K::Unsigned, sizeof(npy_ulonglong)}; return true;
        case NPY_FLOAT: out = {K::Float, sizeof(npy_float)}; return true;
        case NPY_DOUBLE: out = {K::Float, sizeof(npy_double)}; return true;
        default: return false;
    }
}

template <class T>
T load_as(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// An integer of `size` bytes, widened.
template <class I8, class I16, class I32, class I64>
I64 load_integer(const char* p, unsigned char size) noexcept {
    switch (size) {
        case 1: return load_as<I8>(p);
        case 2: return load_as<I16>(p);
        case 4: return load_as<I32>(p);
        default: return load_as<I64>(p);
    }
}

// What tolist() allocates for one object it makes, at most: a pointer to it
// in its list, and the object itself (a float, an int of one digit, or a row
// list with its garbage-collector header).
constexpr size_t kBytesPerObject = sizeof(PyObject*) + 64;

}  // namespace

bool Snapshot::take(PyObject* array, int ndim) noexcept {
    const auto* arr = reinterpret_cast<const PyArrayObject*>(array);
    Element element;
    if (Py_TYPE(array)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(PyArrayObject_fields)) ||
        PyArray_NDIM(arr) != ndim || !PyArray_DESCR(arr) || !element_of(PyArray_DESCR(arr), element)) {
        return false;
    }
    const npy_intp* dims = PyArray_DIMS(arr);
    const npy_intp* strides = PyArray_STRIDES(arr);
    const size_t rows = static_cast<size_t>(dims[0]);
    const size_t cols = ndim == 2 ? static_cast<size_t>(dims[1]) : 1;
    // tolist() makes every element and, for a matrix, every row list, rows
    // of no elements too. Where all of that could not be allocated at once,
    // the array is left to tolist(), which raises the host's MemoryError
    // before anything is written.
    size_t count, objects, bytes;
    if (__builtin_mul_overflow(rows, cols, &count) || __builtin_add_overflow(count, ndim == 2 ? rows : 0, &objects) ||
        __builtin_mul_overflow(objects, kBytesPerObject, &bytes) || bytes > static_cast<size_t>(PY_SSIZE_T_MAX)) {
        return false;
    }
    if (objects > kUncheckedObjects) {
        void* probe = PyMem_RawMalloc(bytes);
        if (!probe) return false;
        PyMem_RawFree(probe);
    }
    kind_ = element.kind;
    size_ = element.size;
    buf_ = PyArray_BYTES(arr);
    rows_ = static_cast<Py_ssize_t>(rows);
    cols_ = static_cast<Py_ssize_t>(cols);
    stride0_ = strides[0];
    stride1_ = ndim == 2 ? strides[1] : 0;
    return true;
}

Snapshot::Cell Snapshot::load(const char* p) const noexcept {
    Cell cell{};
    switch (kind_) {
        case Kind::Float:
            cell.f = size_ == sizeof(double) ? load_as<double>(p) : load_as<float>(p);
            break;
        case Kind::Signed: cell.i = load_integer<int8_t, int16_t, int32_t, int64_t>(p, size_); break;
        case Kind::Unsigned: cell.u = load_integer<uint8_t, uint16_t, uint32_t, uint64_t>(p, size_); break;
        case Kind::Bool: cell.i = load_as<uint8_t>(p) != 0; break;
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
