// The numbers of a NumPy array, copied as tolist() would read them.
#include "format/snapshot.hpp"

#include <bit>
#include <cstring>
#include <iterator>

namespace kestrava {
namespace {

// The leading fields of NumPy's array and dtype objects, as its headers lay
// them out: the array's have not changed since NumPy 1.7, and the dtype's are
// the ones NumPy 1.x and 2.x share. Read only for an exact numpy.ndarray.
struct ArrayFields {
    PyObject_HEAD
    char* data;
    int nd;
    Py_ssize_t* dimensions;
    Py_ssize_t* strides;
    PyObject* base;
    PyObject* descr;
};
struct DescrFields {
    PyObject_HEAD
    PyTypeObject* typeobj;
    char kind;
    char type;
    char byteorder;  // '=' native, '|' not applicable, '<' little, '>' big
    char former_flags;
    int type_num;
};

// How an element of a dtype is read.
struct Element {
    Snapshot::Kind kind;
    char code;  // as the buffer protocol names the C type
};

// The element of a built-in dtype by its number (NPY_BOOL .. NPY_DOUBLE), in
// native byte order; false for any other.
bool element_of(const DescrFields* descr, Element& out) noexcept {
    constexpr char kNativeOrder = std::endian::native == std::endian::little ? '<' : '>';
    if (descr->byteorder != '=' && descr->byteorder != '|' && descr->byteorder != kNativeOrder) return false;
    static constexpr Element kBuiltin[] = {
        {Snapshot::Kind::Bool, '?'},     {Snapshot::Kind::Signed, 'b'},   {Snapshot::Kind::Unsigned, 'B'},
        {Snapshot::Kind::Signed, 'h'},   {Snapshot::Kind::Unsigned, 'H'}, {Snapshot::Kind::Signed, 'i'},
        {Snapshot::Kind::Unsigned, 'I'}, {Snapshot::Kind::Signed, 'l'},   {Snapshot::Kind::Unsigned, 'L'},
        {Snapshot::Kind::Signed, 'q'},   {Snapshot::Kind::Unsigned, 'Q'}, {Snapshot::Kind::Float, 'f'},
        {Snapshot::Kind::Float, 'd'},
    };
    if (descr->type_num < 0 || descr->type_num >= static_cast<int>(std::size(kBuiltin))) return false;
    out = kBuiltin[descr->type_num];
    return true;
}

template <class T>
T load_as(const char* p) noexcept {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Arrays whose tolist() makes up to this many objects are taken without
// checking that they could be allocated.
constexpr size_t kUncheckedObjects = 4096;
// What tolist() allocates for one object it makes, at most: a pointer to it
// in its list, and the object itself (a float, an int of one digit, or a row
// list with its garbage-collector header).
constexpr size_t kBytesPerObject = sizeof(PyObject*) + 64;

}  // namespace

bool Snapshot::take(PyObject* array, int ndim) noexcept {
    const auto* fields = reinterpret_cast<const ArrayFields*>(array);
    Element element;
    if (Py_TYPE(array)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(ArrayFields)) || fields->nd != ndim ||
        !fields->descr ||
        !element_of(reinterpret_cast<const DescrFields*>(fields->descr), element)) {
        return false;
    }
    const size_t rows = static_cast<size_t>(fields->dimensions[0]);
    const size_t cols = ndim == 2 ? static_cast<size_t>(fields->dimensions[1]) : 1;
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
    code_ = element.code;
    buf_ = fields->data;
    rows_ = static_cast<Py_ssize_t>(rows);
    cols_ = static_cast<Py_ssize_t>(cols);
    stride0_ = fields->strides[0];
    stride1_ = ndim == 2 ? fields->strides[1] : 0;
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
