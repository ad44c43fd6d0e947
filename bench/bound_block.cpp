// The bound for one block from plain lists: a C extension with
// format_extrinsic_yaml's twelve parameters, bound by position and keyword
// through one vectorcall, that reads each float of a type1 or type2 block from
// its lists and writes the block's text with the module's own short digits
// (src/format/digits.hpp) into one buffer, then makes the str from it. No late-bound
// names, no look at pending events, no checks but those the text needs:
// what the module spends beyond this is the cost of behaving as the Python
// functions do. Anything else (another format type, arrays, a number the short
// digits do not take, options past them) raises NotImplementedError; the
// benchmark checks that the text is the module's.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstring>
#include <string_view>

#include "format/digits.hpp"

namespace {

constexpr const char* kNames[] = {"rotation_matrix", "quaternion", "standard_euler", "ostrel_euler",
                                  "homogeneous_matrix", "axis_angle", "translation", "format_type",
                                  "add_comment", "precision", "width", "indent"};
constexpr int kParams = 12;
enum { kRotation = 0, kQuaternion = 1, kTranslation = 6, kFormatType = 7, kAddComment = 8, kPrecision = 9,
       kIndent = 11 };
PyObject* names[kParams];

bool unsupported() {
    PyErr_SetString(PyExc_NotImplementedError, "not a block the bound writes");
    return false;
}

// "[a, b, ...]" for an exact list of floats the short digits take, at `o`.
template <int P>
bool put_list(char*& o, PyObject* list) {
    if (!PyList_CheckExact(list) || PyList_GET_SIZE(list) > 8) return unsupported();
    *o++ = '[';
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); i++) {
        PyObject* item = PyList_GET_ITEM(list, i);
        if (!PyFloat_CheckExact(item) || !kestrava::digits::short_takes(PyFloat_AS_DOUBLE(item), P)) {
            return unsupported();
        }
        if (i) {
            std::memcpy(o, ", ", 2);
            o += 2;
        }
        o = kestrava::digits::write_short<P>(PyFloat_AS_DOUBLE(item), o);
    }
    *o++ = ']';
    return true;
}

void put(char*& o, std::string_view text) {
    std::memcpy(o, text.data(), text.size());
    o += text.size();
}

void put_spaces(char*& o, long n) {
    std::memset(o, ' ', static_cast<size_t>(n));
    o += n;
}

// The block at `o`; `wide` receives where its characters beyond ASCII start
// and how many bytes they take.
template <int P>
bool put_block(char*& o, PyObject* const* args, bool type1, bool comment, long indent, char*& wide_at,
               Py_ssize_t& wide_size) {
    if (comment) {
        put_spaces(o, indent);
        put(o, type1 ? "# Type1: Rotation Matrix Format\n" : "# Type2: Quaternion Format [x, y, z, w]\n");
        put_spaces(o, indent);
        put(o, "# ");
        const std::string_view zh = type1 ? "旋转矩阵格式" : "四元数格式";
        wide_at = o;
        wide_size = static_cast<Py_ssize_t>(zh.size());
        put(o, zh);
        *o++ = '\n';
    }
    put_spaces(o, indent);
    if (type1) {
        PyObject* rows = args[kRotation];
        if (!PyList_CheckExact(rows) || PyList_GET_SIZE(rows) > 8) return unsupported();
        put(o, "rotation_matrix:");
        for (Py_ssize_t r = 0; r < PyList_GET_SIZE(rows); r++) {
            *o++ = '\n';
            put_spaces(o, indent + 2);
            put(o, "- ");
            if (!put_list<P>(o, PyList_GET_ITEM(rows, r))) return false;
        }
        *o++ = '\n';
    } else {
        put(o, "quaternion_xyzw: ");
        if (!put_list<P>(o, args[kQuaternion])) return false;
        *o++ = '\n';
    }
    put_spaces(o, indent);
    put(o, "translation: ");
    return put_list<P>(o, args[kTranslation]);
}

// The str of the UTF-8 text `buf`, whose only bytes beyond ASCII are the
// `wide_size` bytes at `wide_at` (characters of three bytes each): ASCII
// copied, or widened to two bytes a character around them.
PyObject* make_str(const char* buf, Py_ssize_t size, Py_ssize_t wide_at, Py_ssize_t wide_size) {
    const auto* u = reinterpret_cast<const unsigned char*>(buf);
    if (!wide_size) {
        PyObject* str = PyUnicode_New(size, 127);
        if (str) std::memcpy(PyUnicode_1BYTE_DATA(str), u, static_cast<size_t>(size));
        return str;
    }
    PyObject* str = PyUnicode_New(size - wide_size / 3 * 2, 0xFFFF);
    if (!str) return nullptr;
    Py_UCS2* d = PyUnicode_2BYTE_DATA(str);
    for (Py_ssize_t i = 0; i < wide_at; i++) *d++ = u[i];
    for (Py_ssize_t i = wide_at; i < wide_at + wide_size; i += 3) {
        *d++ = static_cast<Py_UCS2>(((u[i] & 0x0F) << 12) | ((u[i + 1] & 0x3F) << 6) | (u[i + 2] & 0x3F));
    }
    for (Py_ssize_t i = wide_at + wide_size; i < size; i++) *d++ = u[i];
    return str;
}

PyObject* format_extrinsic_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
    PyObject* bound[kParams] = {Py_None, Py_None, Py_None, Py_None, Py_None, Py_None, Py_None, nullptr,
                                Py_True, nullptr, nullptr, nullptr};
    const Py_ssize_t n = PyVectorcall_NARGS(nargsf);
    if (n > kParams) return PyErr_Format(PyExc_TypeError, "too many arguments");
    for (Py_ssize_t i = 0; i < n; i++) bound[i] = args[i];
    const Py_ssize_t nk = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t k = 0; k < nk; k++) {
        PyObject* key = PyTuple_GET_ITEM(kwnames, k);
        int at = 0;
        while (at < kParams && names[at] != key) at++;
        for (int j = 0; at == kParams && j < kParams; j++) {
            if (PyUnicode_Compare(names[j], key) == 0) at = j;
        }
        if (at == kParams) return PyErr_Format(PyExc_TypeError, "unexpected keyword argument %R", key);
        bound[at] = args[n + k];
    }
    long precision = 6, indent = 2;
    if (bound[kPrecision] && (precision = PyLong_AsLong(bound[kPrecision])) == -1 && PyErr_Occurred()) return nullptr;
    if (bound[kIndent] && (indent = PyLong_AsLong(bound[kIndent])) == -1 && PyErr_Occurred()) return nullptr;
    PyObject* type = bound[kFormatType];
    const bool type1 = !type || PyUnicode_CompareWithASCIIString(type, "type1") == 0;
    if (!type1 && PyUnicode_CompareWithASCIIString(type, "type2") != 0) return unsupported(), nullptr;
    if (precision < 0 || precision > kestrava::kMaxShortPrecision || indent < 0 || indent > 64) {
        return unsupported(), nullptr;
    }
    const bool comment = bound[kAddComment] == Py_True;
    char buf[16 * 1024];  // more than 8 rows of 8 numbers take, with the comments
    char* o = buf;
    char* wide_at = buf;
    Py_ssize_t wide_size = 0;
    const bool ok = kestrava::digits::at_precision(static_cast<int>(precision), [&]<int P>() {
        return put_block<P>(o, bound, type1, comment, indent, wide_at, wide_size);
    });
    if (!ok) return nullptr;
    return make_str(buf, o - buf, wide_at - buf, wide_size);
}

PyMethodDef methods[] = {
    {"format_extrinsic_yaml", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(format_extrinsic_yaml)),
     METH_FASTCALL | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {PyModuleDef_HEAD_INIT, "bound_block", nullptr, -1, methods};

}  // namespace

PyMODINIT_FUNC PyInit_bound_block() {
    for (int i = 0; i < kParams; i++) {
        if (!(names[i] = PyUnicode_InternFromString(kNames[i]))) return nullptr;
    }
    return PyModule_Create(&module);
}
