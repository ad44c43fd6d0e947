#include "module/names.hpp"

#include "format/number.hpp"
#include "format/sequence.hpp"

#include <iterator>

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
    const char* blocks[] = {"format_rotation_matrix", "format_quaternion", "format_standard_euler",
                            "format_ostrel_euler", "format_homogeneous_matrix", "format_axis_angle"};
    for (size_t i = 0; i < std::size(blocks); i++) {
        if (!(names.blocks[i] = PyUnicode_InternFromString(blocks[i]))) return -1;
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

bool late_method(Function* self, PyObject* attr, Function* Resolution::*cached, Impl impl, Function*& native,
                 Ref& callable) noexcept {
    const Resolution* r = resolve(self);
    if (r && r->*cached) {
        // Held for the call: running it may remove it from the class.
        native = r->*cached;
        callable = Ref::borrow(reinterpret_cast<PyObject*>(native));
        return true;
    }
    callable = load_global_attr(self, names.YAMLFormatter, attr);
    if (!callable) return false;
    native = as_native(callable.get(), impl);
    return true;
}

Ref call_positional(PyObject* callable, PyObject* const* args, size_t n) noexcept {
    if (Py_IS_TYPE(callable, &FunctionType)) {
        Function* f = reinterpret_cast<Function*>(callable);
        if (n == f->member->params.size()) {
            int entered = enter_member();
            if (entered < 0) return Ref();
            Ref result = Ref::steal(f->member->impl(f, args));
            leave_member(entered);
            return result;
        }
    }
    return Ref::steal(PyObject_Vectorcall(callable, args, n, nullptr));
}

}  // namespace kestrava

// ---------------------------------------------------------------------------
// Remembered resolutions. Every change to a watched dict or type moves the
// epoch on, which retires every resolution made before it.

namespace kestrava {
namespace {

unsigned long long epoch = 1;
int dict_watcher = -1;
int type_watcher = -1;
bool watchers_tried = false;

int on_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    epoch++;
    return 0;
}

int on_type_event(PyTypeObject*) noexcept {
    epoch++;
    return 0;
}

bool watchers_ready() noexcept {
    if (!watchers_tried) {
        watchers_tried = true;
        dict_watcher = PyDict_AddWatcher(on_dict_event);
        if (dict_watcher < 0) PyErr_Clear();
        type_watcher = PyType_AddWatcher(on_type_event);
        if (type_watcher < 0) PyErr_Clear();
    }
    return dict_watcher >= 0 && type_watcher >= 0;
}

// The value bound to `name` in the dict itself, borrowed; nullptr if absent.
PyObject* dict_entry(PyObject* dict, PyObject* name) noexcept {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, name, &value) <= 0) {
        PyErr_Clear();
        return nullptr;
    }
    Py_DECREF(value);  // the dict keeps it alive while it is watched and unchanged
    return value;
}

// cls.<name> when it is certain to be a staticmethod of this module's own
// function on the same namespace (with implementation `impl`, unless that is
// nullptr), found without running any code; nullptr otherwise.
Function* own_static_member(Function* self, PyTypeObject* cls, PyObject* name, Impl impl, bool& plain) noexcept {
    PyObject* mro = cls->tp_mro;
    if (!mro || !PyTuple_Check(mro)) {
        plain = false;
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        PyTypeObject* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
        Ref dict = Ref::steal(PyType_GetDict(base));
        PyObject* entry = dict ? dict_entry(dict.get(), name) : nullptr;
        if (!entry) continue;
        if (!Py_IS_TYPE(entry, &PyStaticMethod_Type)) {
            plain = false;  // a descriptor whose lookup may run code
            return nullptr;
        }
        Ref inner = Ref::steal(PyObject_GetAttrString(entry, "__func__"));
        if (!inner) {
            PyErr_Clear();
            plain = false;
            return nullptr;
        }
        Function* f = Py_IS_TYPE(inner.get(), &FunctionType) ? reinterpret_cast<Function*>(inner.get()) : nullptr;
        return f && f->globals == self->globals && (!impl || f->member->impl == impl) ? f : nullptr;
    }
    return nullptr;
}

}  // namespace

unsigned long long current_epoch() noexcept { return epoch; }

void watch_namespace(PyObject* globals) noexcept {
    if (watchers_ready() && PyDict_Watch(dict_watcher, globals) < 0) PyErr_Clear();
}

const Resolution* resolve(Function* self) noexcept {
    Resolution& r = self->resolution;
    if (r.epoch == epoch) {
        // Changes no watcher reports: the class's own version (moved on by any
        // change to it), and an object's __class__ assigned anew.
        if (!r.cacheable || reinterpret_cast<PyTypeObject*>(r.cls)->tp_version_tag != r.cls_version ||
            !Py_IS_TYPE(r.cls, &PyType_Type) || !Py_IS_TYPE(r.np, &PyModule_Type)) {
            return nullptr;
        }
        return &r;
    }
    r = Resolution();
    r.epoch = epoch;
    if (!watchers_ready()) return nullptr;

    PyObject* cls = dict_entry(self->globals, names.YAMLFormatter);
    PyObject* np = dict_entry(self->globals, names.np);
    if (!cls || !np || !Py_IS_TYPE(cls, &PyType_Type) || !Py_IS_TYPE(np, &PyModule_Type)) return nullptr;
    if (PyDict_Watch(dict_watcher, self->globals) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    PyObject* np_dict = PyModule_GetDict(np);
    if (PyType_Watch(type_watcher, cls) < 0 || PyDict_Watch(dict_watcher, np_dict) < 0) {
        PyErr_Clear();
        return nullptr;
    }
    bool plain = true;
    r.format_value = own_static_member(self, type, names.format_value, format_value_impl, plain);
    r.format_list = own_static_member(self, type, names.format_list, format_list_impl, plain);
    r.format_matrix = own_static_member(self, type, names.format_matrix, format_matrix_impl, plain);
    for (size_t i = 0; i < std::size(r.blocks); i++) {
        // Any of the module's functions will do: each call is bound by the function's own parameters.
        r.blocks[i] = own_static_member(self, type, names.blocks[i], nullptr, plain);
    }
    // Making an instance runs no code of the class, and a fresh one has no
    // attributes of its own: the members reached through it are the class's.
    r.plain_instances = type->tp_new == PyBaseObject_Type.tp_new && type->tp_init == PyBaseObject_Type.tp_init &&
                        type->tp_getattro == PyObject_GenericGetAttr && !type->tp_finalize && !type->tp_del &&
                        !(type->tp_flags & Py_TPFLAGS_IS_ABSTRACT);
    // A lookup through the class gives it a version tag; without one its changes go unseen.
    Ref probe = Ref::steal(PyObject_GetAttr(cls, names.format_value));
    if (!probe) PyErr_Clear();
    if (!plain || type->tp_version_tag == 0 || r.epoch != epoch) {
        r = Resolution();
        return nullptr;
    }
    r.cls = cls;
    r.np = np;
    r.cls_version = type->tp_version_tag;
    r.numpy_plain = dict_entry(np_dict, names.integer) == numpy_types.integer && numpy_types.integer &&
                    dict_entry(np_dict, names.floating) == numpy_types.floating && numpy_types.floating &&
                    dict_entry(np_dict, names.ndarray) == numpy_types.ndarray && numpy_types.ndarray;
    r.cacheable = true;
    return &r;
}

}  // namespace kestrava
