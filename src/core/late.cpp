// Late binding: global lookups as a function body makes them, and the
// remembered resolution with its watchers.
#include "core/late.hpp"

#include <cstring>
#include <utility>

namespace kestrava {

LateBound late;

int init_late(const LateNames& n) noexcept {
    if (late.cls) return 0;
    LateBound fresh{};
    std::pair<PyObject**, const char*> texts[2 + kTrustedTypes] = {{&fresh.cls, n.cls}, {&fresh.types, n.types}};
    for (int i = 0; i < kTrustedTypes; i++) {
        texts[2 + i] = {&fresh.type_attrs[i], n.type_attrs[i]};
        fresh.type_names[i] = n.type_names[i];
    }
    for (auto& [slot, text] : texts) {
        if (!(*slot = PyUnicode_InternFromString(text))) return -1;
    }
    late = fresh;
    return 0;
}

int remember_member(const char* name) noexcept {
    for (int i = 0; i < late.member_count; i++) {
        if (PyUnicode_CompareWithASCIIString(late.members[i], name) == 0) return i;
    }
    if (late.member_count == kMaxRememberedMembers) {
        PyErr_SetString(PyExc_SystemError, "too many remembered members");
        return -1;
    }
    PyObject* interned = PyUnicode_InternFromString(name);
    if (!interned) return -1;
    late.members[late.member_count] = interned;
    return late.member_count++;
}

namespace {

// `obj` when it is the static type named `name`, else nullptr.
PyObject* static_type(PyObject* obj, const char* name) noexcept {
    if (!obj || !Py_IS_TYPE(obj, &PyType_Type)) return nullptr;
    PyTypeObject* t = reinterpret_cast<PyTypeObject*>(obj);
    return !(t->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strcmp(t->tp_name, name) == 0 ? obj : nullptr;
}

}  // namespace

void trust_types(PyObject* module) noexcept {
    for (int i = 0; i < kTrustedTypes; i++) {
        if (late.trusted[i]) continue;
        // A module without one of them simply never takes the twins.
        Ref value = Ref::steal(PyObject_GetAttr(module, late.type_attrs[i]));
        if (!value) PyErr_Clear();
        if (static_type(value.get(), late.type_names[i])) late.trusted[i] = value.release();
    }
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

bool late_member(Function* self, int index, Impl impl, Function*& native, Ref& callable) noexcept {
    const Resolution* r = resolve(self);
    if (Function* f = r ? remembered(self, r, index, impl) : nullptr) {
        // Held for the call: running it may remove it from the class.
        native = f;
        callable = Ref::borrow(reinterpret_cast<PyObject*>(f));
        return true;
    }
    callable = load_global_attr(self, late.cls, late.members[index]);
    if (!callable) return false;
    native = kNative ? as_native(callable.get(), impl) : nullptr;
    return true;
}

Ref call_positional(PyObject* callable, PyObject* const* args, size_t n, PyThreadState* ts) noexcept {
    if (kNative && Py_IS_TYPE(callable, &FunctionType)) {
        Function* f = reinterpret_cast<Function*>(callable);
        if (n == f->member->params.size()) return Ref::steal(run_member(f, args, ts));
    }
    return Ref::steal(PyObject_Vectorcall(callable, args, n, nullptr));
}

}  // namespace kestrava

// ---------------------------------------------------------------------------
// Remembered resolutions. Every change to a watched dict or type moves the
// epoch on, which retires every resolution made before it.

namespace kestrava {

unsigned long long resolution_epoch = 1;
Py_ssize_t staticmethod_func_offset = -1;

namespace {

int dict_watcher = -1;
int type_watcher = -1;
bool watchers_tried = false;

int on_dict_event(PyDict_WatchEvent, PyObject*, PyObject*, PyObject*) noexcept {
    resolution_epoch++;
    return 0;
}

int on_type_event(PyTypeObject*) noexcept {
    resolution_epoch++;
    return 0;
}

// The watchers are registered in the first interpreter that resolves names;
// a watcher's number means nothing in another interpreter, so resolutions are
// remembered only in that one.
PyInterpreterState* watcher_interpreter = nullptr;

bool watchers_ready() noexcept {
    if (!watchers_tried) {
        watchers_tried = true;
        watcher_interpreter = PyInterpreterState_Get();
        dict_watcher = PyDict_AddWatcher(on_dict_event);
        if (dict_watcher < 0) PyErr_Clear();
        type_watcher = PyType_AddWatcher(on_type_event);
        if (type_watcher < 0) PyErr_Clear();
    }
    return dict_watcher >= 0 && type_watcher >= 0 && PyInterpreterState_Get() == watcher_interpreter;
}

// dict[name] as a new reference, or nullptr when absent or when the lookup
// failed (the exception is dropped: the general path's lookups will meet it again).
Ref dict_entry(PyObject* dict, PyObject* name) noexcept {
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(dict, name, &value) < 0) PyErr_Clear();
    return Ref::steal(value);
}

// True when every key of `dict` is an exact str: looking a str up in it then
// compares only str with str and runs no code. A key of any other type may
// run a caller's __eq__, which the general path's lookups would run at other moments.
bool str_keys_only(PyObject* dict) noexcept {
    Py_ssize_t pos = 0;
    PyObject* key;
    while (PyDict_Next(dict, &pos, &key, nullptr)) {
        if (!PyUnicode_CheckExact(key)) return false;
    }
    return true;
}

// Where a staticmethod keeps what it wraps: the offset of its __func__ member.
Py_ssize_t find_staticmethod_func_offset() noexcept {
    for (PyMemberDef* m = PyStaticMethod_Type.tp_members; m && m->name; m++) {
        if (std::strcmp(m->name, "__func__") == 0 && (m->type == _Py_T_OBJECT || m->type == Py_T_OBJECT_EX)) return m->offset;
    }
    return -1;
}

// Watches every dict of the class's MRO, whose entries the remembered members
// come from: any change to one of them, through the class or behind its back
// (a dict reached through the garbage collector changes no version tag), then
// drops the resolution. False when the MRO is unusual, a dict has a key that is
// not a str (looking a name up in it could run code), or watching fails.
bool watch_class_dicts(PyObject* cls) noexcept {
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls)->tp_mro;
    if (!mro || !PyTuple_Check(mro)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
        if (!dict || !str_keys_only(dict.get())) return false;
        if (PyDict_Watch(dict_watcher, dict.get()) < 0) {
            PyErr_Clear();
            return false;
        }
    }
    return true;
}

// The staticmethod that cls.<name> comes from, found in the MRO (whose dicts
// watch_class_dicts has checked) without running any code; nullptr when the
// class has none, or when the name is bound to anything else (whose lookup
// the general path then makes, running what it runs).
Ref static_wrapper(PyObject* cls, PyObject* name) noexcept {
    PyObject* mro = reinterpret_cast<PyTypeObject*>(cls)->tp_mro;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); i++) {
        Ref dict = Ref::steal(PyType_GetDict(reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i))));
        Ref entry = dict_entry(dict.get(), name);
        if (!entry) continue;
        return Py_IS_TYPE(entry.get(), &PyStaticMethod_Type) ? std::move(entry) : Ref();
    }
    return Ref();
}

// The remembered resolution made afresh. It looks only where no code can run
// (dicts whose keys are all str), so it is invisible to the caller; what it
// remembers is kept only if no watched dict or class changed meanwhile.
void fresh_resolution(Function* self, Resolution& r) noexcept {
    const unsigned long long start = resolution_epoch;
    r = Resolution();
    r.epoch = start;
    if (staticmethod_func_offset < 0) staticmethod_func_offset = find_staticmethod_func_offset();
    if (!late.member_count || !watchers_ready() || staticmethod_func_offset < 0 || !str_keys_only(self->globals)) {
        return;
    }

    Ref cls = dict_entry(self->globals, late.cls);
    Ref types = dict_entry(self->globals, late.types);
    if (!cls || !types || !Py_IS_TYPE(cls.get(), &PyType_Type) || !Py_IS_TYPE(types.get(), &PyModule_Type)) return;
    Ref types_dict = Ref::borrow(PyModule_GetDict(types.get()));
    if (!types_dict || !str_keys_only(types_dict.get())) return;
    if (PyDict_Watch(dict_watcher, self->globals) < 0 || PyType_Watch(type_watcher, cls.get()) < 0 ||
        PyDict_Watch(dict_watcher, types_dict.get()) < 0) {
        PyErr_Clear();
        return;
    }
    if (!watch_class_dicts(cls.get())) return;
    Ref wrappers[kMaxRememberedMembers];
    for (int i = 0; i < late.member_count; i++) wrappers[i] = static_wrapper(cls.get(), late.members[i]);
    // Without a version tag the class's changes go unseen: one is assigned now.
    PyUnstable_Type_AssignVersionTag(reinterpret_cast<PyTypeObject*>(cls.get()));
    bool trusted = true;
    for (int i = 0; i < kTrustedTypes && trusted; i++) {
        trusted = late.trusted[i] && dict_entry(types_dict.get(), late.type_attrs[i]).get() == late.trusted[i];
    }
    const unsigned int version = reinterpret_cast<PyTypeObject*>(cls.get())->tp_version_tag;
    if (version == 0 || resolution_epoch != start) return;
    // Nothing changed since the lookups began: the namespace and the class
    // still hold what is remembered, borrowed, below.
    r.cls = cls.get();
    r.types = types.get();
    r.cls_version = version;
    r.types_trusted = trusted;
    for (int i = 0; i < late.member_count; i++) r.wrappers[i] = wrappers[i].get();
    r.cacheable = true;
}

}  // namespace

void watch_namespace(PyObject* globals) noexcept {
    if (watchers_ready() && PyDict_Watch(dict_watcher, globals) < 0) PyErr_Clear();
}

void refresh_resolution(Function* self) noexcept { fresh_resolution(self, self->resolution); }

}  // namespace kestrava
