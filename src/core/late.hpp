// Late binding: names a member looks up in its module namespace at every use,
// as a function body would, and what they resolved to, remembered while the
// dict and type watchers report no change.
#pragma once

#include "core/function.hpp"

namespace kestrava {

// Types of the late-bound module that the twins trust.
inline constexpr int kTrustedTypes = 3;

// The late-bound names, as the layers above name them at start-up: a class
// whose members are looked up, and a module of types (with the static types it
// must hold, by attribute and type name, for the twins to be taken).
struct LateNames {
    const char* cls;
    const char* types;
    const char* type_attrs[kTrustedTypes];
    const char* type_names[kTrustedTypes];
};

// The same names interned, the class members remembered, and the trusted
// types once seen.
struct LateBound {
    PyObject* cls;
    PyObject* types;
    PyObject* members[kMaxRememberedMembers];
    int member_count;
    PyObject* type_attrs[kTrustedTypes];
    const char* type_names[kTrustedTypes];
    // The trusted types, kept for the life of the process; nullptr until the
    // module imported under the types' name has shown them.
    PyObject* trusted[kTrustedTypes];
};
extern LateBound late;

// Interns `names` (once per process); -1 with an exception set.
int init_late(const LateNames& names) noexcept;

// Names a member of the class that resolutions remember from now on (the
// layers name theirs at start-up, before any call) and returns its index;
// the same index again for a name already remembered. -1 with an exception set.
int remember_member(const char* name) noexcept;

// Takes the trusted types from `module` where they are the expected static
// types (a module merely posing as the real one has heap types, and is not
// trusted). Kept from the first module that has them.
void trust_types(PyObject* module) noexcept;

// Watches the namespace `globals` so that resolutions made through it are
// dropped when it changes. Harmless when the host has no watcher slot free.
void watch_namespace(PyObject* globals) noexcept;

// Moved on by every change to a watched dict or type: a resolution made in
// an earlier epoch is made afresh before use.
extern unsigned long long resolution_epoch;
// Where a staticmethod keeps what it wraps (the offset of its __func__
// member); a resolution is remembered only once it is known.
extern Py_ssize_t staticmethod_func_offset;
// Makes the resolution of `self` afresh, in the current epoch.
void refresh_resolution(Function* self) noexcept;

// The late-bound names of `self` as they stand now, or nullptr when they
// cannot be remembered (a name bound outside the namespace, a class with an
// unusual metaclass or attribute, a dict key that is no str, no watcher
// available, or a build without twins); callers then take the general
// lookups. A resolution stays valid until a watched namespace, the module of
// types' namespace or the class changes: use it before anything runs code.
inline const Resolution* resolve(Function* self) noexcept {
    if constexpr (!kNative) return nullptr;
    const Resolution& r = self->resolution;
    if (r.epoch != resolution_epoch) [[unlikely]] refresh_resolution(self);
    // Changes no watcher reports: the class's own version (moved on by any
    // change to it), and an object's __class__ assigned anew.
    if (!r.cacheable || reinterpret_cast<PyTypeObject*>(r.cls)->tp_version_tag != r.cls_version ||
        !Py_IS_TYPE(r.cls, &PyType_Type) || !Py_IS_TYPE(r.types, &PyModule_Type)) {
        return nullptr;
    }
    return &r;
}

// The member `index` of `self`'s class while the resolution `r` holds: this
// module's own function with implementation `impl` on the same namespace,
// found without running any code; nullptr otherwise. Borrowed: use it before
// anything can run code, or take a reference.
inline Function* remembered(Function* self, const Resolution* r, int index, Impl impl) noexcept {
    PyObject* wrapper = r->wrappers[index];
    if (!wrapper) return nullptr;
    // What the wrapper holds is read now: staticmethod.__init__ may have replaced it.
    PyObject* wrapped = *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(wrapper) + staticmethod_func_offset);
    if (!wrapped || !Py_IS_TYPE(wrapped, &FunctionType)) return nullptr;
    Function* f = reinterpret_cast<Function*>(wrapped);
    return f->globals == self->globals && f->member->impl == impl ? f : nullptr;
}

// `name` as a function body in the module sees it: the module namespace, then
// the built-ins; the host's NameError if neither binds it.
Ref load_global(Function* f, PyObject* name) noexcept;

// getattr(load_global(f, name), attr)
Ref load_global_attr(Function* f, PyObject* name, PyObject* attr) noexcept;

// <class>.<member `index`> as the module's code looks it up, the remembered
// function when the resolution holds. `callable` receives a reference to what
// the name gives (keep it while calling), and `native` is that object when it
// is this module's function with `impl`, else nullptr. False with an exception set.
bool late_member(Function* self, int index, Impl impl, Function*& native, Ref& callable) noexcept;

// callable(*args) on the thread `ts`: a member of this module is run directly
// when the arguments fill its parameters exactly, anything else through the
// host's call.
Ref call_positional(PyObject* callable, PyObject* const* args, size_t n, PyThreadState* ts) noexcept;

}  // namespace kestrava
