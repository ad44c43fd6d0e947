// The member type: its attributes, its life cycle, and its call slot.
#include "core/function.hpp"

#include "core/binding.hpp"

#include <cstddef>
#include <new>

namespace kestrava {
namespace {

Function* fn(PyObject* self) { return reinterpret_cast<Function*>(self); }

// A call: bound as the host binds a plain function's arguments, then run.
PyObject* function_vectorcall(PyObject* self, PyObject* const* args, size_t nargsf, PyObject* kwnames) noexcept {
    Function* f = fn(self);
    // The defaults tuple bound from is held for the whole call: a callee may replace __defaults__.
    Ref defaults;
    PyObject* bound[kMaxParams];
    if (!bind(f, args, PyVectorcall_NARGS(nargsf), kwnames, bound, defaults)) return nullptr;
    return run_member(f, bound, PyThreadState_GetUnchecked());
}

// ---------------------------------------------------------------------------
// Attributes.

template <PyObject* Function::*Field>
PyObject* get_field(PyObject* self, void*) noexcept {
    PyObject* value = fn(self)->*Field;
    return Py_NewRef(value ? value : Py_None);
}

int set_string_field(PyObject*& field, PyObject* value, const char* what) noexcept {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a string object", what);
        return -1;
    }
    set_field(field, value);
    return 0;
}
int set_name(PyObject* self, PyObject* value, void*) noexcept {
    return set_string_field(fn(self)->name, value, "__name__");
}
int set_qualname(PyObject* self, PyObject* value, void*) noexcept {
    return set_string_field(fn(self)->qualname, value, "__qualname__");
}

// __defaults__ and __kwdefaults__: every read, write and deletion raises the
// host's audit event, as a function's do. The getset closure is the name.
template <PyObject* Function::*Field>
PyObject* get_audited(PyObject* self, void* name) noexcept {
    if (PySys_Audit("object.__getattr__", "Os", self, static_cast<const char*>(name)) < 0) return nullptr;
    return get_field<Field>(self, name);
}

// Sets (or, for None or a deletion, clears) a field that must hold `type`.
int set_audited(PyObject* self, PyObject*& field, PyObject* value, PyTypeObject* type, const char* name,
                const char* type_name) noexcept {
    if (value == Py_None) value = nullptr;
    if (value && !PyObject_TypeCheck(value, type)) {
        PyErr_Format(PyExc_TypeError, "%s must be set to a %s object", name, type_name);
        return -1;
    }
    if (value ? PySys_Audit("object.__setattr__", "OsO", self, name, value) < 0
              : PySys_Audit("object.__delattr__", "Os", self, name) < 0) {
        return -1;
    }
    set_field(field, value);
    return 0;
}
int set_defaults(PyObject* self, PyObject* value, void*) noexcept {
    return set_audited(self, fn(self)->defaults, value, &PyTuple_Type, "__defaults__", "tuple");
}
int set_kwdefaults(PyObject* self, PyObject* value, void*) noexcept {
    return set_audited(self, fn(self)->kwdefaults, value, &PyDict_Type, "__kwdefaults__", "dict");
}

PyObject* get_annotations(PyObject* self, void*) noexcept {
    Function* f = fn(self);
    if (!f->annotations) {
        f->annotations = PyDict_New();
        if (!f->annotations) return nullptr;
    }
    return Py_NewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) noexcept {
    if (value == Py_None) value = nullptr;
    if (value && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    set_field(fn(self)->annotations, value);
    return 0;
}

// A function's type parameters: the empty tuple until a tuple is set; never deleted.
PyObject* get_type_params(PyObject* self, void*) noexcept {
    PyObject* value = fn(self)->type_params;
    return value ? Py_NewRef(value) : PyTuple_New(0);
}

int set_type_params(PyObject* self, PyObject* value, void*) noexcept {
    if (!value || !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__type_params__ must be set to a tuple");
        return -1;
    }
    set_field(fn(self)->type_params, value);
    return 0;
}

// The AttributeError of a missing attribute, as generic attribute lookup words it.
void no_attribute(PyObject* self, const char* attr) noexcept {
    Ref name = Ref::steal(PyUnicode_FromString(attr));
    if (!name) return;
    PyErr_Format(PyExc_AttributeError, "'%.100s' object has no attribute '%U'", Py_TYPE(self)->tp_name, name.get());
    PyObject* exc = PyErr_GetRaisedException();
    if (PyObject_SetAttrString(exc, "name", name.get()) < 0 || PyObject_SetAttrString(exc, "obj", self) < 0) {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exc);
}

// A __signature__ set on the member (kept in its __dict__, as on a function);
// else, while the member wraps nothing, an inspect.Signature built from the
// live parameter names, defaults and annotations, laid out as inspect lays
// out a plain function's. A member given a __wrapped__ (functools.wraps,
// update_wrapper) has none, as a function has none: inspect.signature then
// follows __wrapped__ as it does from a function.
PyObject* get_signature(PyObject* self, void*) noexcept {
    Function* f = fn(self);
    // Held: a key of the caller's compared in the lookup may replace __dict__.
    if (Ref dict = Ref::borrow(f->dict)) {
        PyObject* own = nullptr;
        if (PyDict_GetItemStringRef(dict.get(), "__signature__", &own) != 0) return own;
        const int wraps = PyDict_ContainsString(dict.get(), "__wrapped__");
        if (wraps != 0) {
            if (wraps > 0) no_attribute(self, "__signature__");
            return nullptr;
        }
    }
    Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
    if (!inspect) return nullptr;
    Ref parameter = Ref::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
    Ref signature = parameter ? Ref::steal(PyObject_GetAttrString(inspect.get(), "Signature")) : Ref();
    Ref empty = signature ? Ref::steal(PyObject_GetAttrString(signature.get(), "empty")) : Ref();
    Ref kind = empty ? Ref::steal(PyObject_GetAttrString(parameter.get(), "POSITIONAL_OR_KEYWORD")) : Ref();
    if (!kind) return nullptr;
    Ref defaults = Ref::borrow(f->defaults);
    Ref annotations = Ref::borrow(f->annotations);
    const Py_ssize_t total = PyTuple_GET_SIZE(f->varnames);
    const Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults.get()) : 0;
    // The first parameter with a default, found as inspect slices the names:
    // names[:total - defcount] have none, even when that count is negative.
    Py_ssize_t first_default = total - defcount;
    if (first_default < 0) first_default = first_default + total > 0 ? first_default + total : 0;
    Ref params = Ref::steal(PyList_New(0));
    if (!params) return nullptr;
    auto annotation_of = [&](PyObject* key, Ref& out) {
        out = Ref();
        if (annotations && PyDict_GetItemRef(annotations.get(), key, reinterpret_cast<PyObject**>(&out)) < 0) {
            return false;
        }
        if (!out) out = Ref::borrow(empty.get());
        return true;
    };
    for (Py_ssize_t i = 0; i < total; i++) {
        PyObject* name = PyTuple_GET_ITEM(f->varnames, i);
        Ref annotation;
        if (!annotation_of(name, annotation)) return nullptr;
        Ref kwargs = Ref::steal(PyDict_New());
        if (!kwargs || PyDict_SetItemString(kwargs.get(), "annotation", annotation.get()) < 0) return nullptr;
        Py_ssize_t d = i - first_default;
        if (d >= 0 && d < defcount &&
            PyDict_SetItemString(kwargs.get(), "default", PyTuple_GET_ITEM(defaults.get(), d)) < 0) {
            return nullptr;
        }
        PyObject* call_args[] = {name, kind.get()};
        Ref param = Ref::steal(PyObject_VectorcallDict(parameter.get(), call_args, 2, kwargs.get()));
        if (!param || PyList_Append(params.get(), param.get()) < 0) return nullptr;
    }
    Ref ret;
    Ref key = Ref::steal(PyUnicode_FromString("return"));
    if (!key || !annotation_of(key.get(), ret)) return nullptr;
    Ref kwargs = Ref::steal(PyDict_New());
    if (!kwargs || PyDict_SetItemString(kwargs.get(), "return_annotation", ret.get()) < 0 ||
        PyDict_SetItemString(kwargs.get(), "__validate_parameters__", Py_False) < 0) {
        return nullptr;
    }
    PyObject* call_args[] = {params.get()};
    return PyObject_VectorcallDict(signature.get(), call_args, 1, kwargs.get());
}

// A __signature__ set on the member lives in its __dict__, where a function
// keeps one, and is what inspect.signature then reports.
int set_signature(PyObject* self, PyObject* value, void*) noexcept {
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    if (!dict) return -1;
    if (value) return PyDict_SetItemString(dict.get(), "__signature__", value);
    int removed = PyDict_PopString(dict.get(), "__signature__", nullptr);
    if (removed != 0) return removed < 0 ? -1 : 0;
    no_attribute(self, "__signature__");
    return -1;
}

PyGetSetDef function_getset[] = {
    {"__name__", get_field<&Function::name>, set_name, nullptr, nullptr},
    {"__qualname__", get_field<&Function::qualname>, set_qualname, nullptr, nullptr},
    {"__defaults__", get_audited<&Function::defaults>, set_defaults, nullptr, const_cast<char*>("__defaults__")},
    {"__kwdefaults__", get_audited<&Function::kwdefaults>, set_kwdefaults, nullptr,
     const_cast<char*>("__kwdefaults__")},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__type_params__", get_type_params, set_type_params, nullptr, nullptr},
    {"__signature__", get_signature, set_signature, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Plain object fields, as a function has them: None when empty, and the
// read-only ones refuse writes and deletions with the host's own words.
PyMemberDef function_members[] = {
    {"__closure__", _Py_T_OBJECT, offsetof(Function, closure), Py_READONLY, nullptr},
    {"__doc__", _Py_T_OBJECT, offsetof(Function, doc), 0, nullptr},
    {"__globals__", _Py_T_OBJECT, offsetof(Function, globals), Py_READONLY, nullptr},
    {"__module__", _Py_T_OBJECT, offsetof(Function, module), 0, nullptr},
    {"__builtins__", _Py_T_OBJECT, offsetof(Function, builtins), Py_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Pickled by reference, like a function: the qualified name is found again in the module.
PyObject* function_reduce(PyObject* self, PyObject*) noexcept { return Py_NewRef(fn(self)->qualname); }

PyMethodDef function_methods[] = {
    {"__reduce__", function_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* function_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<function %U at %p>", fn(self)->qualname, self);
}

// Binds as a function binds: to an instance as a bound method; reached
// through a class (or given None) it is the member itself.
PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) noexcept {
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

int function_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    Function* f = fn(self);
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(f->globals);
    Py_VISIT(f->builtins);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->type_params);
    Py_VISIT(f->dict);
    // A name may be a str subclass whose instance refers back to the member;
    // the names stay set through a clear (messages and repr() read them).
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    return 0;
}

int function_clear(PyObject* self) noexcept {
    Function* f = fn(self);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->type_params);
    Py_CLEAR(f->dict);
    return 0;
}

void function_dealloc(PyObject* self) noexcept {
    Function* f = fn(self);
    PyObject_GC_UnTrack(self);
    if (f->weakrefs) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->keywords_seen);
    Py_CLEAR(f->varnames);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    PyObject_GC_Del(self);
}


}  // namespace


PyTypeObject FunctionType = [] {
    PyTypeObject t{PyVarObject_HEAD_INIT(nullptr, 0)};
    // Named as the host names its functions, so that every message about a
    // member's attributes reads as it does for a function.
    t.tp_name = "function";
    t.tp_basicsize = sizeof(Function);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(Function, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                 Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    t.tp_doc = "A function of the Kestrava1 module.";
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_weaklistoffset = offsetof(Function, weakrefs);
    t.tp_methods = function_methods;
    t.tp_members = function_members;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(Function, dict);
    return t;
}();

int ready_function_type() noexcept { return PyType_Ready(&FunctionType); }

PyObject* make_function(const Member& member, PyObject* globals, PyObject* builtins, PyObject* module_name,
                        PyObject* qualname, PyObject* defaults, PyObject* annotations) noexcept {
    Ref varnames = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(member.params.size())));
    if (!varnames) return nullptr;
    for (size_t i = 0; i < member.params.size(); i++) {
        PyObject* name = PyUnicode_InternFromString(member.params[i].name);
        if (!name) return nullptr;
        PyTuple_SET_ITEM(varnames.get(), static_cast<Py_ssize_t>(i), name);
    }
    Ref name = Ref::steal(PyUnicode_InternFromString(member.name));
    Ref doc = Ref::steal(PyUnicode_FromString(member.doc));
    if (!name || !doc) return nullptr;

    Function* f = PyObject_GC_New(Function, &FunctionType);
    if (!f) return nullptr;
    f->vectorcall = function_vectorcall;
    f->member = &member;
    f->globals = Py_NewRef(globals);
    f->builtins = Py_NewRef(builtins);
    f->varnames = varnames.release();
    f->name = name.release();
    f->qualname = Py_NewRef(qualname);
    f->module = Py_NewRef(module_name);
    f->doc = doc.release();
    f->defaults = Py_XNewRef(defaults);
    f->kwdefaults = nullptr;
    f->annotations = Py_XNewRef(annotations);
    f->type_params = nullptr;
    f->closure = nullptr;
    f->dict = nullptr;
    f->weakrefs = nullptr;
    new (&f->resolution) Resolution();
    f->keywords_seen = nullptr;
    f->keyword_mask = 0;
    PyObject_GC_Track(f);
    return reinterpret_cast<PyObject*>(f);
}

}  // namespace kestrava
