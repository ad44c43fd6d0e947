#include "module/names.hpp"

#include "format/number.hpp"
#include "format/sequence.hpp"

#include <cstring>
#include <iterator>
#include <utility>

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
        {&names.zero_char, "0"}, {&names.dot, "."}, {&names.space, " "}, {&names.import, "__import__"},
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

namespace {

// `obj` when it is the static type NumPy defines under `name`, else nullptr.
// A module that merely calls itself numpy cannot pass: its types are heap types.
PyObject* numpy_type(PyObject* obj, const char* name) noexcept {
    if (!obj || !Py_IS_TYPE(obj, &PyType_Type)) return nullptr;
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(obj);
    return !(t->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strcmp(t->tp_name, name) == 0 ? obj : nullptr;
}

}  // namespace

int init_numpy_types(PyObject* numpy) noexcept {
    if (numpy_types.integer && numpy_types.floating && numpy_types.ndarray) return 0;
    struct Entry { PyObject** slot; PyObject* attr; const char* type_name; };
    const Entry entries[] = {{&numpy_types.integer, names.integer, "numpy.integer"},
                             {&numpy_types.floating, names.floating, "numpy.floating"},
                             {&numpy_types.ndarray, names.ndarray, "numpy.ndarray"}};
    for (const Entry& e : entries) {
        if (*e.slot) continue;
        // A NumPy without one of them simply never takes the fast paths. The
        // types are kept for the life of the process, as NumPy keeps them.
        Ref value = Ref::steal(PyObject_GetAttr(numpy, e.attr));
        if (!value) PyErr_Clear();
        if (numpy_type(value.get(), e.type_name)) *e.slot = value.release();
    }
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

bool late_method(Function* self, PyObject* attr, Slot slot, Impl impl, Function*& native, Ref& callable) noexcept {
    const Resolution* r = resolve(self);
    if (Function* f = r ? remembered(self, r, slot, impl) : nullptr) {
        // Held for the call: running it may remove it from the class.
        native = f;
        callable = Ref::borrow(reinterpret_cast<PyObject*>(f));
        return true;
    }
    callable = load_global_attr(self, names.YAMLFormatter, attr);
    if (!callable) return false;
    native = kNative ? as_native(callable.get(), impl) : nullptr;
    return true;
}

Ref call_positional(PyObject* callable, PyObject* const* args, size_t n) noexcept {
    if (kNative && Py_IS_TYPE(callable, &FunctionType)) {
        Function* f = reinterpret_cast<Function*>(callable);
        if (n == f->member->params.size()) return Ref::steal(run_member(f, args));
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

// dict[name] as a new reference, or nullptr when absent or when the lookup
// failed (the exception is dropped: the plain lookups will meet it again).
Ref dict_entry(PyObject* dict, PyObject* name) noexcept {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, name, &value) < 0) PyErr_Clear();
    return Ref::steal(value);
}

// True when every key of `dict` is an exact str: looking a str up in it then
// compares only str with str and runs no code. A key of any other type may
// run a caller's __eq__, which the plain lookups would run at other moments.
bool str_keys_only(PyObject* dict) noexcept {
    Py_ssize_t pos = 0;
    PyObject* key;
    while (PyDict_Next(dict, &pos, &key, nullptr)) {
        if (!PyUnicode_CheckExact(key)) return false;
    }
    return true;
}

// Where a staticmethod keeps what it wraps: the offset of its __func__ member.
Py_ssize_t staticmethod_func_offset() noexcept {
    static Py_ssize_t offset = [] {
        for (PyMemberDef* m = PyStaticMethod_Type.tp_members; m && m->name; m++) {
            if (std::strcmp(m->name, "__func__") == 0 && (m->type == _Py_T_OBJECT || m->type == Py_T_OBJECT_EX)) return m->offset;
        }
        return Py_ssize_t(-1);
    }();
    return offset;
}

// The staticmethod that cls.<name> comes from, found in the MRO without
// running any code; nullptr when the class has none. `plain` is cleared when
// the name is bound to anything else (a descriptor whose lookup may run code)
// or when a dict on the way has a key that is not a str.
Ref static_wrapper(PyObject* cls, PyObject* name, bool& plain) noexcept {
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls)->tp_mro;
    if (!mro || !PyTuple_Check(mro)) {
        plain = false;
        return Ref();
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
        if (!dict || !str_keys_only(dict.get())) {
            plain = false;
            return Ref();
        }
        Ref entry = dict_entry(dict.get(), name);
        if (!entry) continue;
        if (!Py_IS_TYPE(entry.get(), &PyStaticMethod_Type)) {
            plain = false;
            return Ref();
        }
        return entry;
    }
    return Ref();
}

// The remembered resolution made afresh. It looks only where no code can run
// (dicts whose keys are all str), so it is invisible to the caller; what it
// remembers is kept only if no watched dict or class changed meanwhile.
void fresh_resolution(Function* self, Resolution& r) noexcept {
    const unsigned long long start = epoch;
    r = Resolution();
    r.epoch = start;
    if (!watchers_ready() || staticmethod_func_offset() < 0 || !str_keys_only(self->globals)) return;

    Ref cls = dict_entry(self->globals, names.YAMLFormatter);
    Ref np = dict_entry(self->globals, names.np);
    if (!cls || !np || !Py_IS_TYPE(cls.get(), &PyType_Type) || !Py_IS_TYPE(np.get(), &PyModule_Type)) return;
    Ref np_dict = Ref::borrow(PyModule_GetDict(np.get()));
    if (!np_dict || !str_keys_only(np_dict.get())) return;
    if (PyDict_Watch(dict_watcher, self->globals) < 0 || PyType_Watch(type_watcher, cls.get()) < 0 ||
        PyDict_Watch(dict_watcher, np_dict.get()) < 0) {
        PyErr_Clear();
        return;
    }
    bool plain = true;
    PyObject* const slot_names[kSlotCount] = {names.format_value, names.format_list, names.format_matrix};
    Ref wrappers[kSlotCount];
    for (int s = 0; s < kSlotCount && plain; s++) wrappers[s] = static_wrapper(cls.get(), slot_names[s], plain);
    if (!plain) return;
    // A lookup through the class gives it a version tag; without one its changes go unseen.
    Ref probe = Ref::steal(PyObject_GetAttr(cls.get(), names.format_value));
    if (!probe) PyErr_Clear();
    bool numpy_plain = numpy_types.integer && numpy_types.floating && numpy_types.ndarray;
    const std::pair<PyObject*, PyObject*> numpy_entries[] = {{names.integer, numpy_types.integer},
                                                            {names.floating, numpy_types.floating},
                                                            {names.ndarray, numpy_types.ndarray}};
    for (const auto& [attr, type] : numpy_entries) {
        if (numpy_plain) numpy_plain = dict_entry(np_dict.get(), attr).get() == type;
    }
    const unsigned int version = reinterpret_cast<PyTypeObject*>(cls.get())->tp_version_tag;
    if (version == 0 || epoch != start) return;
    // Nothing changed since the lookups began: the namespace and the class
    // still hold what is remembered, borrowed, below.
    r.cls = cls.get();
    r.np = np.get();
    r.cls_version = version;
    r.numpy_plain = numpy_plain;
    for (int s = 0; s < kSlotCount; s++) r.wrappers[s] = wrappers[s].get();
    r.cacheable = true;
}

}  // namespace

unsigned long long current_epoch() noexcept { return epoch; }

void watch_namespace(PyObject* globals) noexcept {
    if (watchers_ready() && PyDict_Watch(dict_watcher, globals) < 0) PyErr_Clear();
}

const Resolution* resolve(Function* self) noexcept {
    if constexpr (!kNative) return nullptr;
    Resolution& r = self->resolution;
    if (r.epoch != epoch) fresh_resolution(self, r);
    // Changes no watcher reports: the class's own version (moved on by any
    // change to it), and an object's __class__ assigned anew.
    if (!r.cacheable || reinterpret_cast<PyTypeObject*>(r.cls)->tp_version_tag != r.cls_version ||
        !Py_IS_TYPE(r.cls, &PyType_Type) || !Py_IS_TYPE(r.np, &PyModule_Type)) {
        return nullptr;
    }
    return &r;
}

Function* remembered(Function* self, const Resolution* r, Slot slot, Impl impl) noexcept {
    PyObject* wrapper = r->wrappers[slot];
    if (!wrapper) return nullptr;
    PyObject* wrapped = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(wrapper) + staticmethod_func_offset());
    if (!wrapped || !Py_IS_TYPE(wrapped, &FunctionType)) return nullptr;
    Function* f = reinterpret_cast<Function*>(wrapped);
    return f->globals == self->globals && f->member->impl == impl ? f : nullptr;
}

}  // namespace kestrava
