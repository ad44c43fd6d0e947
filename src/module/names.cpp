#include "module/names.hpp"

namespace kestrava {

Names names;
NumpyTypes numpy_types;

int init_names() noexcept {
    if (names.np) return 0;
    struct Text { PyObject** slot; const char* text; };
    const Text texts[] = {
        {&names.np, "np"}, {&names.YAMLFormatter, "YAMLFormatter"}, {&names.format_value, "format_value"},
        {&names.format_list, "format_list"}, {&names.format_matrix, "format_matrix"},
        {&names.integer, "integer"}, {&names.floating, "floating"}, {&names.ndarray, "ndarray"},
        {&names.tolist, "tolist"}, {&names.strip, "strip"}, {&names.rstrip, "rstrip"},
        {&names.zero_char, "0"}, {&names.dot, "."}, {&names.space, " "},
    };
    for (const Text& t : texts) {
        if (!(*t.slot = PyUnicode_InternFromString(t.text))) return -1;
    }
    if (!(names.two = PyLong_FromLong(2)) || !(names.int_zero = PyLong_FromLong(0)) ||
        !(names.tiny = PyFloat_FromDouble(1e-10))) {
        return -1;
    }
    return 0;
}

int init_numpy_types(PyObject* numpy) noexcept {
    NumpyTypes fresh{};
    PyObject** slots[] = {&fresh.integer, &fresh.floating, &fresh.ndarray};
    PyObject* attrs[] = {names.integer, names.floating, names.ndarray};
    for (int i = 0; i < 3; i++) {
        // A NumPy without one of them simply never takes the fast paths.
        *slots[i] = PyObject_GetAttr(numpy, attrs[i]);
        if (!*slots[i]) PyErr_Clear();
    }
    Py_XDECREF(numpy_types.integer);
    Py_XDECREF(numpy_types.floating);
    Py_XDECREF(numpy_types.ndarray);
    numpy_types = fresh;
    return 0;
}

Ref load_global(Function* f, PyObject* name) noexcept {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(f->globals, name, &value) < 0) return Ref();
    if (value) return Ref::steal(value);
    if (PyDict_GetItemRef(f->builtins, name, &value) < 0) return Ref();
    if (value) return Ref::steal(value);
    PyErr_Format(PyExc_NameError, "name '%.200U' is not defined", name);
    PyObject* exc = PyErr_GetRaisedException();
    if (PyObject_SetAttrString(exc, "name", name) < 0) PyErr_Clear();
    PyErr_SetRaisedException(exc);
    return Ref();
}

Ref load_global_attr(Function* f, PyObject* name, PyObject* attr) noexcept {
    Ref owner = load_global(f, name);
    if (!owner) return owner;
    return Ref::steal(PyObject_GetAttr(owner.get(), attr));
}

Ref call_positional(PyObject* callable, PyObject* const* args, size_t n) noexcept {
    if (Py_IS_TYPE(callable, &FunctionType)) {
        Function* f = reinterpret_cast<Function*>(callable);
        if (n == f->member->params.size()) {
            if (Py_EnterRecursiveCall(" while calling a Python object")) return Ref();
            Ref result = Ref::steal(f->member->impl(f, args));
            Py_LeaveRecursiveCall();
            return result;
        }
    }
    return Ref::steal(PyObject_Vectorcall(callable, args, n, nullptr));
}

}  // namespace kestrava
