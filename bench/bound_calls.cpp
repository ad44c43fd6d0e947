// The bound for the members' short calls: a C extension with format_value,
// format_list and format_extrinsic_yaml, each taking the member's parameters
// by position and keyword through one vectorcall, that reads the numbers from
// exact lists of exact floats or from float64 NumPy arrays in place, and
// writes the text with the module's own short digits (src/format/digits.hpp)
// into one buffer, then makes the str from it. No late-bound names, no look at
// pending events, no checks but those the text needs: what the module spends
// beyond this is the cost of behaving as the Python functions do. Anything
// else (another format type or spelling of one, tuples, other dtypes, a
// number the short digits do not take, options past them) raises
// NotImplementedError; the benchmark checks that the text is the module's.
//
// An array is read as the module reads one (format/snapshot.cpp): an exact
// numpy.ndarray, taken from NumPy's module once at import, whose fields are
// read through NumPy's own numpy/ndarraytypes.h. Nothing of NumPy is linked
// and no function of its C API is called.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#define NPY_NO_DEPRECATED_API NPY_API_VERSION
#define NPY_TARGET_VERSION NPY_2_1_API_VERSION
#define NO_IMPORT_ARRAY
#include <numpy/ndarraytypes.h>

#include <cstring>
#include <span>
#include <string_view>

#include "format/digits.hpp"

namespace {

namespace digits = kestrava::digits;

// The most numbers of a list or a matrix row, and the most rows of a matrix.
constexpr Py_ssize_t kMaxItems = 16;
constexpr Py_ssize_t kMaxRows = 16;
// The largest indent and width taken.
constexpr long kMaxIndent = 64;
constexpr long kMaxWidth = 4096;

// Room for one line: its break, an indent (and two more for a matrix row), a
// key or "- ", and a list of kMaxItems numbers.
constexpr size_t kLineRoom = 1 + kMaxIndent + 2 + 24 + 2 + kMaxItems * (digits::kShortFixedSize + 2);
// Room for a block: two comment lines, a matrix's rows and four more lines.
constexpr size_t kBlockRoom = 2 * (kMaxIndent + 128) + (kMaxRows + 4) * kLineRoom;

PyTypeObject* ndarray;  // numpy.ndarray

bool unsupported() {
    PyErr_SetString(PyExc_NotImplementedError, "not a call the bound writes");
    return false;
}

// Text beyond ASCII, and how many characters it has.
struct Wide {
    std::string_view utf8;
    Py_ssize_t chars = 0;
    consteval Wide(const char* text) : utf8(text) {
        for (char c : utf8) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
};

// The UTF-8 text being written, and the one piece of it beyond ASCII, if any.
struct Text {
    char* o;
    const char* wide_at = nullptr;
    const Wide* wide = nullptr;

    void put(std::string_view s) {
        std::memcpy(o, s.data(), s.size());
        o += s.size();
    }
    void put_wide(const Wide& w) {
        wide_at = o;
        wide = &w;
        put(w.utf8);
    }
    void spaces(long n) {
        std::memset(o, ' ', static_cast<size_t>(n));
        o += n;
    }
};

// The str of the text written from `start`: its bytes as ASCII characters, or
// with a piece beyond ASCII, every character widened to two bytes (the piece
// decoded from UTF-8: characters of one byte or of three).
PyObject* make_str(const char* start, const Text& text) {
    const auto* u = reinterpret_cast<const unsigned char*>(start);
    const Py_ssize_t size = text.o - start;
    if (!text.wide) {
        PyObject* str = PyUnicode_New(size, 127);
        if (str) std::memcpy(PyUnicode_1BYTE_DATA(str), u, static_cast<size_t>(size));
        return str;
    }
    const Py_ssize_t from = text.wide_at - start;
    const Py_ssize_t to = from + static_cast<Py_ssize_t>(text.wide->utf8.size());
    PyObject* str = PyUnicode_New(size - (to - from) + text.wide->chars, 0xFFFF);
    if (!str) return nullptr;
    Py_UCS2* d = PyUnicode_2BYTE_DATA(str);
    for (Py_ssize_t i = 0; i < from; i++) *d++ = u[i];
    for (Py_ssize_t i = from; i < to; i += u[i] < 0x80 ? 1 : 3) {
        *d++ = u[i] < 0x80 ? u[i]
                           : static_cast<Py_UCS2>(((u[i] & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F));
    }
    for (Py_ssize_t i = to; i < size; i++) *d++ = u[i];
    return str;
}

// ---- Arguments

// One function's parameters: their names, interned at import.
template <int N>
struct Params {
    const char* spelled[N];
    PyObject* names[N] = {};
};

Params<3> value_params{{"value", "precision", "width"}};
Params<3> list_params{{"values", "precision", "width"}};
Params<12> yaml_params{{"rotation_matrix", "quaternion", "standard_euler", "ostrel_euler", "homogeneous_matrix",
                        "axis_angle", "translation", "format_type", "add_comment", "precision", "width", "indent"}};

template <int N>
bool intern(Params<N>& params) {
    for (int i = 0; i < N; i++) {
        if (!(params.names[i] = PyUnicode_InternFromString(params.spelled[i]))) return false;
    }
    return true;
}

// The call's arguments bound to `params` by position and keyword into `out`,
// nullptr for those not passed; false with TypeError set.
template <int N>
bool bind(const Params<N>& params, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, PyObject** out) {
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    if (n > N) return PyErr_Format(PyExc_TypeError, "too many arguments"), false;
    for (Py_ssize_t i = 0; i < N; i++) out[i] = i < n ? args[i] : nullptr;
    const Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nk; k++) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int at = 0;
        while (at < N && params.names[at] != key) at++;
        for (int j = 0; at == N && j < N; j++) {
            if (PyUnicode_Compare(params.names[j], key) == 0) at = j;
        }
        if (at == N) return PyErr_Format(PyExc_TypeError, "unexpected keyword argument %R", key), false;
        if (out[at]) return PyErr_Format(PyExc_TypeError, "multiple values for argument %R", key), false;
        out[at] = args[n + k];
    }
    return true;
}

// An option: `fallback` when not passed, else an exact int from 0 to `most`.
bool option(PyObject* obj, long fallback, long most, long& out) {
    if (!obj) {
        out = fallback;
        return true;
    }
    const auto* v = reinterpret_cast<PyLongObject*>(obj);
    if (!PyLong_CheckExact(obj) || !PyUnstable_Long_IsCompact(v)) return unsupported();
    out = static_cast<long>(PyUnstable_Long_CompactValue(v));
    return (out >= 0 && out <= most) || unsupported();
}

// The precision and width every member takes.
bool number_options(PyObject* precision, PyObject* width, long& p, long& w) {
    return option(precision, 6, kestrava::kMaxShortPrecision, p) && option(width, 15, kMaxWidth, w);
}

// The arguments of format_value or format_list: the value or values, which
// must be passed, then the precision and width.
bool bind_number_call(const Params<3>& params, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames,
                      PyObject** bound, long& precision, long& width) {
    if (!bind(params, args, nargsf, kwnames, bound)) return false;
    if (!bound[0]) return PyErr_Format(PyExc_TypeError, "missing argument %R", params.names[0]), false;
    return number_options(bound[1], bound[2], precision, width);
}

// ---- Numbers, lists and matrices

template <int P>
bool put_number(Text& t, double v) {
    if (!digits::short_takes(v, P)) return unsupported();
    t.o = digits::write_short<P>(v, t.o);
    return true;
}

// "[a, b, ...]" of `count` doubles `stride` bytes apart from `p`.
template <int P>
bool put_strided(Text& t, const char* p, npy_intp count, npy_intp stride) {
    if (count > kMaxItems) return unsupported();
    *t.o++ = '[';
    for (npy_intp i = 0; i < count; i++) {
        if (i) t.put(", ");
        double v;
        std::memcpy(&v, p + i * stride, sizeof v);
        if (!put_number<P>(t, v)) return false;
    }
    *t.o++ = ']';
    return true;
}

// Whether `obj` is an exact numpy.ndarray of `ndim` dimensions of native float64.
bool float64_array(PyObject* obj, int ndim) {
    if (!Py_IS_TYPE(obj, ndarray)) return false;
    auto* array = reinterpret_cast<PyArrayObject*>(obj);
    const PyArray_Descr* descr = PyArray_DESCR(array);
    return PyArray_NDIM(array) == ndim && descr->type_num == NPY_DOUBLE && PyArray_ISNBO(descr->byteorder);
}

// "[a, b, ...]" of an exact list of exact floats or a one-dimensional float64 array.
template <int P>
bool put_list(Text& t, PyObject* data) {
    if (PyList_CheckExact(data)) {
        const Py_ssize_t count = PyList_GET_SIZE(data);
        if (count > kMaxItems) return unsupported();
        *t.o++ = '[';
        for (Py_ssize_t i = 0; i < count; i++) {
            PyObject* item = PyList_GET_ITEM(data, i);
            if (i) t.put(", ");
            if (!PyFloat_CheckExact(item)) return unsupported();
            if (!put_number<P>(t, PyFloat_AS_DOUBLE(item))) return false;
        }
        *t.o++ = ']';
        return true;
    }
    if (!float64_array(data, 1)) return unsupported();
    auto* array = reinterpret_cast<PyArrayObject*>(data);
    return put_strided<P>(t, PyArray_BYTES(array), PyArray_DIM(array, 0), PyArray_STRIDE(array, 0));
}

// The rows of an exact list of rows (each as put_list takes it) or of a
// two-dimensional float64 array, one "- [...]" line each after `indent`
// spaces, with line breaks between them.
template <int P>
bool put_matrix(Text& t, PyObject* data, long indent) {
    const bool list = PyList_CheckExact(data);
    if (!list && !float64_array(data, 2)) return unsupported();
    auto* array = reinterpret_cast<PyArrayObject*>(data);
    const Py_ssize_t rows = list ? PyList_GET_SIZE(data) : PyArray_DIM(array, 0);
    if (rows > kMaxRows) return unsupported();
    for (Py_ssize_t r = 0; r < rows; r++) {
        if (r) *t.o++ = '\n';
        t.spaces(indent);
        t.put("- ");
        const bool ok = list ? put_list<P>(t, PyList_GET_ITEM(data, r))
                             : put_strided<P>(t, PyArray_BYTES(array) + r * PyArray_STRIDE(array, 0),
                                              PyArray_DIM(array, 1), PyArray_STRIDE(array, 1));
        if (!ok) return false;
    }
    return true;
}

// ---- Blocks

// One line of a block after the indent.
struct Line {
    enum Kind : unsigned char {
        Key,     // the literal alone
        Matrix,  // the rows, two deeper, each on a line of its own
        List,    // the literal and a list
        Value,   // the literal and a number
    } kind;
    std::string_view literal;
    int item;  // which of the block's items the line writes
};

struct Block {
    std::string_view comment_en;
    Wide comment_zh;
    std::span<const Line> lines;
};

// A block's items: its data and the translation; the axis-angle block's data
// unpacked into the axis and the two angles, before the translation.
constexpr int kAxisAngle = 5;

using L = Line;
constexpr Line kRotationLines[] = {{L::Key, "rotation_matrix:", 0}, {L::Matrix, {}, 0}, {L::List, "translation: ", 1}};
constexpr Line kQuaternionLines[] = {{L::List, "quaternion_xyzw: ", 0}, {L::List, "translation: ", 1}};
constexpr Line kStandardEulerLines[] = {{L::List, "standard_euler_rpy: ", 0}, {L::List, "translation: ", 1}};
constexpr Line kOstrelEulerLines[] = {{L::List, "ostrel_euler_rpy: ", 0}, {L::List, "translation: ", 1}};
constexpr Line kHomogeneousLines[] = {{L::Key, "homogeneous_matrix_4x4:", 0}, {L::Matrix, {}, 0}};
constexpr Line kAxisAngleLines[] = {{L::Key, "axis_angle:", 0},
                                    {L::List, "  axis: ", 0},
                                    {L::Value, "  angle_rad: ", 1},
                                    {L::Value, "  angle_deg: ", 2},
                                    {L::List, "translation: ", 3}};

// In format-type order: type1 is kBlocks[0], and its data parameter 0.
constexpr Block kBlocks[] = {
    {"# Type1: Rotation Matrix Format", "# 旋转矩阵格式", kRotationLines},
    {"# Type2: Quaternion Format [x, y, z, w]", "# 四元数格式", kQuaternionLines},
    {"# Type3: Standard Euler Angles (ZYX) [roll, pitch, yaw] in degrees", "# 标准欧拉角格式", kStandardEulerLines},
    {"# Type4: Ostrel Euler Angles [roll, pitch, yaw] in degrees", "# Ostrel欧拉角格式", kOstrelEulerLines},
    {"# Type5: 4x4 Homogeneous Transformation Matrix", "# 4x4齐次变换矩阵格式", kHomogeneousLines},
    {"# Type6: Axis-Angle Representation", "# 角轴表示格式", kAxisAngleLines},
};

// The block of a format type spelled "type1" to "type6" (an exact str), else -1.
int block_of(PyObject* type) {
    if (!type) return 0;
    if (!PyUnicode_CheckExact(type) || !PyUnicode_IS_COMPACT_ASCII(type) || PyUnicode_GET_LENGTH(type) != 5) return -1;
    const char* s = reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(type));
    return std::memcmp(s, "type", 4) == 0 && s[4] >= '1' && s[4] <= '6' ? s[4] - '1' : -1;
}

template <int P>
bool put_line(Text& t, const Line& line, PyObject* data, long indent) {
    if (line.kind == Line::Matrix) return put_matrix<P>(t, data, indent + 2);
    t.spaces(indent);
    t.put(line.literal);
    if (line.kind == Line::List) return put_list<P>(t, data);
    if (line.kind == Line::Value) return PyFloat_CheckExact(data) ? put_number<P>(t, PyFloat_AS_DOUBLE(data)) : unsupported();
    return true;
}

// The block's lines, the two comments first when `comment` is set, with line breaks between them.
template <int P>
bool put_block(Text& t, const Block& block, PyObject* const* items, bool comment, long indent) {
    if (comment) {
        t.spaces(indent);
        t.put(block.comment_en);
        *t.o++ = '\n';
        t.spaces(indent);
        t.put_wide(block.comment_zh);
    }
    bool first = !comment;
    for (const Line& line : block.lines) {
        if (!first) *t.o++ = '\n';
        first = false;
        if (!put_line<P>(t, line, items[line.item], indent)) return false;
    }
    return true;
}

// ---- The functions

PyObject* format_value(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* bound[3];
    long precision, width;
    if (!bind_number_call(value_params, args, nargsf, kwnames, bound, precision, width)) return nullptr;
    if (!PyFloat_CheckExact(bound[0])) return unsupported(), nullptr;
    char buf[digits::kShortFixedSize + 8];
    Text t{buf};
    if (!digits::at_precision(static_cast<int>(precision),
                              [&]<int P>() { return put_number<P>(t, PyFloat_AS_DOUBLE(bound[0])); })) {
        return nullptr;
    }
    const Py_ssize_t size = t.o - buf;
    const Py_ssize_t pad = width > size ? width - size : 0;
    PyObject* str = PyUnicode_New(pad + size, 127);
    if (!str) return nullptr;
    std::memset(PyUnicode_1BYTE_DATA(str), ' ', static_cast<size_t>(pad));
    std::memcpy(PyUnicode_1BYTE_DATA(str) + pad, buf, static_cast<size_t>(size));
    return str;
}

PyObject* format_list(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* bound[3];
    long precision, width;
    if (!bind_number_call(list_params, args, nargsf, kwnames, bound, precision, width)) return nullptr;
    char buf[kLineRoom];
    Text t{buf};
    if (!digits::at_precision(static_cast<int>(precision), [&]<int P>() { return put_list<P>(t, bound[0]); })) {
        return nullptr;
    }
    return make_str(buf, t);
}

PyObject* format_extrinsic_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    enum { kTranslation = 6, kFormatType = 7, kAddComment = 8, kPrecision = 9, kWidth = 10, kIndent = 11 };
    PyObject* bound[12];
    long precision, width, indent;
    if (!bind(yaml_params, args, nargsf, kwnames, bound) ||
        !number_options(bound[kPrecision], bound[kWidth], precision, width) ||
        !option(bound[kIndent], 2, kMaxIndent, indent)) {
        return nullptr;
    }
    const int type = block_of(bound[kFormatType]);
    PyObject* const flag = bound[kAddComment] ? bound[kAddComment] : Py_True;
    if (type < 0 || (flag != Py_True && flag != Py_False)) return unsupported(), nullptr;
    PyObject* const data = bound[type];
    PyObject* items[4] = {data, bound[kTranslation]};
    if (type == kAxisAngle) {
        if (!data || !PyTuple_CheckExact(data) || PyTuple_GET_SIZE(data) != 3) return unsupported(), nullptr;
        for (int i = 0; i < 3; i++) items[i] = PyTuple_GET_ITEM(data, i);
        items[3] = bound[kTranslation];
    }
    for (const Line& line : kBlocks[type].lines) {
        if (line.kind != Line::Key && !items[line.item]) return unsupported(), nullptr;
    }
    char buf[kBlockRoom];
    Text t{buf};
    if (!digits::at_precision(static_cast<int>(precision), [&]<int P>() {
            return put_block<P>(t, kBlocks[type], items, flag == Py_True, indent);
        })) {
        return nullptr;
    }
    return make_str(buf, t);
}

template <auto F>
constexpr PyMethodDef method(const char* name) {
    return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(F)), METH_FASTCALL | METH_KEYWORDS,
            nullptr};
}

PyMethodDef methods[] = {
    method<format_value>("format_value"),
    method<format_list>("format_list"),
    method<format_extrinsic_yaml>("format_extrinsic_yaml"),
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "bound_calls", nullptr, -1, methods};

}  // namespace

PyMODINIT_FUNC PyInit_bound_calls() {
    if (!intern(value_params) || !intern(list_params) || !intern(yaml_params)) return nullptr;
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (!numpy) return nullptr;
    PyObject* type = PyObject_GetAttrString(numpy, "ndarray");
    Py_DECREF(numpy);
    if (!type) return nullptr;
    ndarray = reinterpret_cast<PyTypeObject*>(type);  // kept for the module's life
    return PyModule_Create(&module);
}
