// The module as the host meets it: the initialisation function, the module
// definition, the execution step, and the list of its public members.
#include "blocks/representations.hpp"
#include "core/host.hpp"
#include "core/late.hpp"
#include "extrinsic/extrinsic.hpp"
#include "format/members.hpp"

#include <iterator>
#include <utility>

namespace kestrava {
namespace {

using A = Annotation;

// Has to stay UTF-8, because fill_namespace decodes it with PyUnicode_FromString and a decoding
// error there fails the import. The definition below leaves its own doc field null; the text
// reaches `__doc__` through the execution step.
const char kModuleDoc[] =
    "Kestrava - 坐标转换格式化库\n提供统一的外参格式字符串生成接口\n\n支持的格式类型:\n"
    "- type1 (rotation_matrix): rotation_matrix + translation\n"
    "- type2 (quaternion): quaternion_xyzw + translation\n"
    "- type3 (standard_euler): standard_euler_rpy + translation\n"
    "- type4 (ostrel_euler): ostrel_euler_rpy + translation\n"
    "- type5 (homogeneous_matrix): homogeneous_matrix_4x4\n"
    "- type6 (axis_angle): axis_angle + translation\n";

const char kClassDoc[] = "YAML格式化器 - 负责将numpy数据格式化为YAML字符串";

// The class's static methods, in namespace order: the number and list
// members, then one block method per representation.
const Member* const kNumberMembers[] = {&kFormatValueMember, &kFormatListMember, &kFormatMatrixMember};

// globals[name], or the host's NameError.
Ref namespace_item(PyObject* globals, PyObject* name) noexcept {
    // PyDict_GetItemRef gives 1 for found, 0 for absent and -1 for an error, and leaves `value`
    // null in the last two cases. Only absence needs an exception made here; an error has already
    // set its own, and both then return an empty Ref.
    PyObject* value = nullptr;
    if (PyDict_GetItemRef(globals, name, &value) == 0) {
        PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
    }
    return Ref::steal(value);
}
Ref namespace_item(PyObject* globals, const char* name) noexcept {
    Ref key = Ref::steal(PyUnicode_InternFromString(name));
    if (!key) return Ref();
    return namespace_item(globals, key.get());
}

// np.ndarray, read from the module namespace now.
Ref ndarray_of(PyObject* globals) noexcept {
    // Depends on step 2 of fill_namespace having bound numpy under this same key; before that the
    // lookup ends in a NameError.
    Ref np = namespace_item(globals, late.types);
    return np ? Ref::steal(PyObject_GetAttr(np.get(), late.type_attrs[kNdarrayType])) : Ref();
}

// owner[(items...)], as a subscript with several items evaluates it.
Ref subscript(Ref owner, std::initializer_list<PyObject*> items) noexcept {
    // Callers pass the results of earlier lookups unchecked. A null item means one of them failed
    // with its exception set, so this stops before the tuple is built and lets that exception
    // stand.
    for (PyObject* item : items) {
        if (!item) return Ref();
    }
    if (!owner) return owner;
    Ref key = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!key) return key;
    Py_ssize_t i = 0;
    // PyTuple_SET_ITEM takes over a reference while the list only borrows its items, hence the
    // Py_NewRef. With the items list and ndarray the key is a 2-tuple, so the lookup below is
    // owner[list, ndarray].
    for (PyObject* item : items) PyTuple_SET_ITEM(key.get(), i++, Py_NewRef(item));
    return Ref::steal(PyObject_GetItem(owner.get(), key.get()));
}

// Returns a new reference to the object that the annotation evaluates to. Built-in types are taken
// directly, while typing names and ndarray are looked up in the module namespace, so build_member
// can only run once both imports have bound them.
Ref annotation_object(Annotation a, PyObject* globals) noexcept {
    auto type = [](PyTypeObject& t) { return Ref::borrow(reinterpret_cast<PyObject*>(&t)); };
    switch (a) {
        case A::Any: return namespace_item(globals, "Any");
        case A::Int: return type(PyLong_Type);
        case A::Float: return type(PyFloat_Type);
        case A::Bool: return type(PyBool_Type);
        case A::Str: return type(PyUnicode_Type);
        case A::NdArray: return ndarray_of(globals);
        case A::ListOrNdArray: {
            // The owner is looked up before ndarray, the order in which Python evaluates a
            // subscript. When it is missing the second lookup is skipped, so no further call runs
            // with the NameError pending.
            Ref owner = namespace_item(globals, "Union");
            Ref ndarray = owner ? ndarray_of(globals) : Ref();
            return subscript(std::move(owner), {reinterpret_cast<PyObject*>(&PyList_Type), ndarray.get()});
        }
        case A::TupleNdArrayFloat2: {
            Ref owner = namespace_item(globals, "Tuple");
            Ref ndarray = owner ? ndarray_of(globals) : Ref();
            PyObject* f = reinterpret_cast<PyObject*>(&PyFloat_Type);
            return subscript(std::move(owner), {ndarray.get(), f, f});
        }
    }
    return Ref();
}

// Required has no object and gives an empty Ref with no exception set, so a caller must test for
// it first, as build_member does. In the other cases an empty result means that creating the
// object failed.
Ref default_object(const Default& d) noexcept {
    switch (d.kind) {
        case Default::None: return Ref::borrow(Py_None);
        case Default::True: return Ref::borrow(Py_True);
        case Default::Int: return Ref::steal(PyLong_FromLongLong(d.number));
        case Default::Text: return Ref::steal(PyUnicode_FromString(d.text));
        case Default::Required: break;
    }
    return Ref();
}

// A member object with its annotations (evaluated now) and defaults.
Ref build_member(const Member& m, PyObject* globals, PyObject* builtins, PyObject* module_name) noexcept {
    // Annotations are keyed by parameter name, but defaults are only a sequence: parameters (a, b,
    // c) where just c has a fallback of 3 give the tuple (3,). The tuple does not say which
    // parameter a value belongs to, so the order of m.params matters.
    Ref annotations = Ref::steal(PyDict_New());
    Ref defaults = Ref::steal(PyList_New(0));
    if (!annotations || !defaults) return Ref();
    for (const Param& p : m.params) {
        Ref value = annotation_object(p.annotation, globals);
        if (!value || PyDict_SetItemString(annotations.get(), p.name, value.get()) < 0) return Ref();
        if (p.fallback.kind != Default::Required) {
            Ref d = default_object(p.fallback);
            if (!d || PyList_Append(defaults.get(), d.get()) < 0) return Ref();
        }
    }
    // Every member built here is annotated as returning str. The entry goes in after the
    // parameters, so it also comes last when the dict is iterated, as in a function defined in
    // Python.
    if (PyDict_SetItemString(annotations.get(), "return", reinterpret_cast<PyObject*>(&PyUnicode_Type)) < 0) {
        return Ref();
    }
    Ref defaults_tuple = Ref::steal(PyList_AsTuple(defaults.get()));
    // A method gets the class name in front: class C and member f give "C.f", while a plain
    // function stays "f".
    Ref qualname = Ref::steal(m.method ? PyUnicode_FromFormat("%U.%s", late.cls, m.name) : PyUnicode_FromString(m.name));
    if (!defaults_tuple || !qualname) return Ref();
    return Ref::steal(make_function(m, globals, builtins, module_name, qualname.get(), defaults_tuple.get(),
                                    annotations.get()));
}

// __import__(name, globals, None, fromlist, 0), as an import statement in the
// module's code calls it: the built-ins' own __import__, whatever it is now.
Ref import_name(PyObject* globals, PyObject* builtins, const char* name, PyObject* fromlist) noexcept {
    // A missing entry returns 0 and leaves `import` null without an exception, which is why the
    // ImportError is raised by hand below. Only a failing lookup returns -1.
    PyObject* import = nullptr;
    Ref key = Ref::steal(PyUnicode_InternFromString("__import__"));
    if (!key || PyMapping_GetOptionalItem(builtins, key.get(), &import) < 0) return Ref();
    Ref import_ref = Ref::steal(import);
    if (!import) {
        PyErr_SetString(PyExc_ImportError, "__import__ not found");
        return Ref();
    }
    Ref text = Ref::steal(PyUnicode_FromString(name));
    // Level 0 asks for an absolute import. If `text` could not be made, `level` stays empty too,
    // so the one check below covers both.
    Ref level = text ? Ref::steal(PyLong_FromLong(0)) : Ref();
    if (!level) return Ref();
    // A null fromlist becomes None, the form of a plain `import name`. With a non-empty fromlist,
    // `__import__` returns the named module itself even for a dotted name, instead of its
    // top-level package.
    PyObject* args[] = {text.get(), globals, Py_None, fromlist ? fromlist : Py_None, level.get()};
    return Ref::steal(PyObject_Vectorcall(import, args, 5, nullptr));
}

// Sets `fmt` % (name, module, origin) as the ImportError of a failed from-import.
void cannot_import(const char* fmt, PyObject* name, PyObject* module_name, PyObject* shown, PyObject* origin) noexcept {
    // `fmt` must take three objects when `origin` is given and two when it is null. `shown` is the
    // printable module name and is never null, whereas `module_name` may be null and then becomes
    // None in the attributes.
    Ref message = Ref::steal(origin ? PyUnicode_FromFormat(fmt, name, shown, origin)
                                    : PyUnicode_FromFormat(fmt, name, shown));
    if (!message) return;
    // The instance is created before it is raised, because its attributes have to be set on it. If
    // a step here fails, the exception of that step is what the caller sees.
    Ref error = Ref::steal(PyObject_CallOneArg(PyExc_ImportError, message.get()));
    if (!error) return;
    const std::pair<const char*, PyObject*> attrs[] = {
        {"name", module_name}, {"path", origin}, {"name_from", name}};
    for (const auto& [attr, value] : attrs) {
        if (PyObject_SetAttrString(error.get(), attr, value ? value : Py_None) < 0) return;
    }
    PyErr_SetObject(PyExc_ImportError, error.get());
}

// module.<name> by the rules of `from module import name`: the attribute, else
// sys.modules["module.name"], else the host's ImportError with its name, path
// and name_from.
Ref import_from(PyObject* module, PyObject* name) noexcept {
    PyObject* value = nullptr;
    // Nonzero covers both found (1) and failed (-1). In the second case `value` is null, so the
    // same return hands back an empty Ref with the exception still set.
    if (PyObject_GetOptionalAttr(module, name, &value) != 0) return Ref::steal(value);
    PyObject* raw = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__name__", &raw) < 0) return Ref();
    Ref module_name = Ref::steal(raw);
    // A `__name__` that is not a str is treated like a missing one: there is no sys.modules
    // lookup, and the message uses the placeholder.
    if (module_name && !PyUnicode_Check(module_name.get())) module_name = Ref();
    if (module_name) {
        // For module "pkg" and name "sub" this looks up "pkg.sub". It finds a submodule that is
        // already in sys.modules but not yet set as an attribute of its package, as happens during
        // a circular import.
        Ref full = Ref::steal(PyUnicode_FromFormat("%U.%U", module_name.get(), name));
        if (!full) return Ref();
        Ref found = Ref::steal(PyImport_GetModule(full.get()));
        // PyImport_GetModule returns null both for an absent module and for a failed lookup. Only
        // the pending exception tells them apart, and only plain absence may go on to the
        // ImportError.
        if (found || PyErr_Occurred()) return found;
    }
    Ref shown = module_name ? Ref::borrow(module_name.get()) : Ref::steal(PyUnicode_FromString("<unknown module name>"));
    if (!shown) return Ref();
    PyObject* spec_raw = nullptr;
    if (PyObject_GetOptionalAttrString(module, "__spec__", &spec_raw) < 0) return Ref();
    Ref spec = Ref::steal(spec_raw);
    if (!spec) {
        cannot_import("cannot import name %R from %R (unknown location)", name, module_name.get(), shown.get(),
                      nullptr);
        return Ref();
    }
    // The spec's origin when it names a file: has_location true and origin a str.
    Ref origin;
    PyObject* got = nullptr;
    // `rc` carries the outcome through the whole chain: -1 for an error at any step, 0 for absent
    // or false. `got` holds a reference only after a positive lookup, and each one is either
    // released or handed to `origin`.
    int rc = PyObject_GetOptionalAttrString(spec.get(), "has_location", &got);
    if (rc > 0) {
        rc = PyObject_IsTrue(got);
        Py_DECREF(got);
        if (rc > 0) {
            rc = PyObject_GetOptionalAttrString(spec.get(), "origin", &got);
            if (rc > 0 && PyUnicode_Check(got)) origin = Ref::steal(got);
            else Py_XDECREF(got);
        }
    }
    // An error raised while reading the spec is passed on as it is, not replaced by the
    // ImportError.
    if (rc < 0) return Ref();
    // Whether the module is still being initialised: spec._initializing.
    rc = PyObject_GetOptionalAttrString(spec.get(), "_initializing", &got);
    if (rc > 0) {
        rc = PyObject_IsTrue(got);
        Py_DECREF(got);
    }
    if (rc < 0) return Ref();
    // A spec without `_initializing` leaves `rc` at 0 and counts as fully initialised. Each format
    // with a trailing %S is used only where `origin` is set, as cannot_import requires.
    if (rc > 0) {
        if (origin) {
            cannot_import("cannot import name %R from partially initialized module %R "
                          "(most likely due to a circular import) (%S)",
                          name, module_name.get(), shown.get(), origin.get());
        } else {
            cannot_import("cannot import name %R from partially initialized module %R "
                          "(most likely due to a circular import)",
                          name, module_name.get(), shown.get(), nullptr);
        }
    } else if (origin) {
        cannot_import("cannot import name %R from %R (%S)", name, module_name.get(), shown.get(), origin.get());
    } else {
        cannot_import("cannot import name %R from %R (unknown location)", name, module_name.get(), shown.get(),
                      nullptr);
    }
    return Ref();
}

// from typing import Dict, Any, Tuple, Union
int import_typing(PyObject* globals, PyObject* builtins) noexcept {
    const char* const bound[] = {"Dict", "Any", "Tuple", "Union"};
    Ref fromlist = Ref::steal(PyTuple_New(std::size(bound)));
    if (!fromlist) return -1;
    for (size_t i = 0; i < std::size(bound); i++) {
        PyObject* name = PyUnicode_InternFromString(bound[i]);
        // Returning with the tuple half filled is allowed: its remaining slots are null, and
        // releasing a tuple skips those.
        if (!name) return -1;
        PyTuple_SET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(i), name);
    }
    Ref typing = import_name(globals, builtins, "typing", fromlist.get());
    if (!typing) return -1;
    // Names are bound one at a time, so a failure at "Tuple" leaves "Dict" and "Any" in the
    // namespace. exec_module then takes the module out of sys.modules.
    for (size_t i = 0; i < std::size(bound); i++) {
        PyObject* name = PyTuple_GET_ITEM(fromlist.get(), static_cast<Py_ssize_t>(i));
        Ref value = import_from(typing.get(), name);
        if (!value || PyDict_SetItem(globals, name, value.get()) < 0) return -1;
    }
    return 0;
}

// The namespace of the class body: __module__, __doc__ and __qualname__, then
// the nine static methods in order. Empty with an exception set.
Ref class_namespace(PyObject* globals, PyObject* builtins, PyObject* module_name, PyObject* class_name) noexcept {
    Ref ns = Ref::steal(PyDict_New());
    Ref class_doc = Ref::steal(PyUnicode_FromString(kClassDoc));
    // `__module__` is given explicitly because type() would otherwise take it from the globals of
    // the running Python frame, which is not this module's. `__qualname__` is consumed by type()
    // and does not stay in the class dict.
    if (!ns || !class_doc || PyDict_SetItemString(ns.get(), "__module__", module_name) < 0 ||
        PyDict_SetItemString(ns.get(), "__doc__", class_doc.get()) < 0 ||
        PyDict_SetItemString(ns.get(), "__qualname__", class_name) < 0) {
        return Ref();
    }
    auto add_method = [&](const Member& m) {
        Ref f = build_member(m, globals, builtins, module_name);
        // staticmethod(f), which also copies the function's name, docstring and attributes.
        Ref wrapped = f ? Ref::steal(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyStaticMethod_Type), f.get()))
                        : Ref();
        // False means that an exception is set, whether from building, wrapping or storing the
        // member. The dict takes its own reference, so `wrapped` may be released here.
        return wrapped && PyDict_SetItemString(ns.get(), m.name, wrapped.get()) == 0;
    };
    // Dicts keep insertion order, so these two loops also fix the order in which the methods
    // appear in the class's `__dict__`.
    for (const Member* m : kNumberMembers) {
        if (!add_method(*m)) return Ref();
    }
    for (const Member& m : kBlockMembers) {
        if (!add_method(m)) return Ref();
    }
    return ns;
}

// Does the work of the module body, and the order is fixed by what is read back from the
// namespace: numpy and the typing names must be bound before any member is built, since
// annotations are evaluated at that point. The first failure returns -1 and leaves earlier
// bindings in place for exec_module to deal with.
int fill_namespace(PyObject* module) noexcept {
    if (init_host() < 0 || init_format() < 0 || init_blocks() < 0 || init_extrinsic() < 0 ||
        ready_function_type() < 0) {
        return -1;
    }
    PyObject* globals = PyModule_GetDict(module);  // borrowed
    PyObject* builtins = PyEval_GetFrameBuiltins();
    // PyEval_GetFrameBuiltins returns a new reference, unlike PyModule_GetDict above, so this Ref
    // owns it until the function returns.
    Ref builtins_ref = Ref::steal(builtins);
    if (!globals || !builtins) return -1;
    // Comes before the writes below so that, once the watch is set, they too move the epoch on and
    // retire older resolutions. If no watch can be set the error is dropped and the import
    // continues.
    watch_namespace(globals);

    // 1. The docstring.
    Ref doc = Ref::steal(PyUnicode_FromString(kModuleDoc));
    if (!doc || PyDict_SetItemString(globals, "__doc__", doc.get()) < 0) return -1;

    // 2. import numpy as np
    Ref numpy = import_name(globals, builtins, "numpy", nullptr);
    // The key must be the one that ndarray_of reads.
    if (!numpy || PyDict_SetItem(globals, late.types, numpy.get()) < 0) return -1;
    trust_types(numpy.get());

    // 3. from typing import Dict, Any, Tuple, Union
    if (import_typing(globals, builtins) < 0) return -1;

    // 4. The class, its nine static methods in order.
    Ref module_name = namespace_item(globals, "__name__");
    Ref class_name = Ref::borrow(late.cls);
    Ref ns = module_name ? class_namespace(globals, builtins, module_name.get(), class_name.get()) : Ref();
    if (!ns) return -1;
    Ref bases = Ref::steal(PyTuple_New(0));
    PyObject* type_args[] = {class_name.get(), bases.get(), ns.get()};
    // Equivalent to type(name, (), ns), which makes a class whose only base is object. If the
    // empty tuple could not be created the call is skipped, so the null entry in `type_args` is
    // never used.
    Ref cls = bases ? Ref::steal(PyObject_Vectorcall(reinterpret_cast<PyObject*>(&PyType_Type), type_args, 3,
                                                     nullptr))
                    : Ref();
    if (!cls || PyDict_SetItem(globals, late.cls, cls.get()) < 0) return -1;

    // 5. The module-level function.
    Ref f = build_member(kExtrinsicMember, globals, builtins, module_name.get());
    if (!f || PyDict_SetItemString(globals, kExtrinsicMember.name, f.get()) < 0) return -1;
    return 0;
}

int exec_module(PyObject* module) noexcept {
    // On failure the pending exception is taken aside first, because the clean-up below calls into
    // the interpreter and clears errors of its own.
    if (fill_namespace(module) == 0) return 0;
    // Leave nothing half-made in sys.modules; the import raises the step's exception.
    PyObject* exc = PyErr_GetRaisedException();
    // The interpreter's own module table, which a caller cannot rebind.
    Ref modules = Ref::borrow(PyImport_GetModuleDict());
    Ref name = Ref::steal(PyModule_GetNameObject(module));
    // The module may not be in the table at all, and the KeyError from that must not hide the real
    // cause.
    if (modules && name && PyObject_DelItem(modules.get(), name.get()) < 0) PyErr_Clear();
    PyErr_Clear();
    // Hands the saved reference back to the interpreter, so `exc` needs no release here.
    PyErr_SetRaisedException(exc);
    return -1;
}

// The exec slot runs after the host has created the module object and set its import attributes,
// so fill_namespace can rely on `__name__`. The zero entry ends the list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

// The state size of 0 means no per-module memory. It may not be negative, since a definition with
// slots is rejected in that case.
PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "Kestrava1",
    nullptr,
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace kestrava

// The host finds this function by its name, PyInit_ plus the last part of the import name, so the
// two must change together. It only returns the definition; no module code runs until the exec
// slot.
PyMODINIT_FUNC PyInit_Kestrava1() { return PyModuleDef_Init(&kestrava::module_def); }
