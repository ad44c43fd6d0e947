// format_list and format_matrix. Each item and row goes through the class the
// module name YAMLFormatter holds at that moment; when that resolves to this
// module's own member, it is run natively and writes straight into the one
// output buffer.
#include "format/sequence.hpp"

#include "format/number.hpp"
#include "format/text.hpp"
#include "module/names.hpp"

namespace kestrava {
namespace {

// `obj`, or obj.tolist() when it is an instance of np.ndarray.
Ref as_host_sequence(Function* self, PyObject* obj) noexcept {
    Ref ndarray = load_global_attr(self, names.np, names.ndarray);
    if (!ndarray) return Ref();
    int is_array = PyList_CheckExact(obj) && Py_IS_TYPE(ndarray.get(), &PyType_Type)
                       ? PyType_IsSubtype(&PyList_Type, reinterpret_cast<PyTypeObject*>(ndarray.get()))
                       : PyObject_IsInstance(obj, ndarray.get());
    if (is_array < 0) return Ref();
    if (!is_array) return Ref::borrow(obj);
    return call_method(obj, names.tolist);
}

// One list item: YAMLFormatter.format_value(item, precision, width).strip().
bool write_list_item(Writer& out, Join& join, Py_ssize_t index, Function* self, PyObject* item,
                     PyObject* precision, PyObject* width) noexcept {
    Ref fv = load_global_attr(self, names.YAMLFormatter, names.format_value);
    if (!fv) return false;
    Ref produced;
    if (Function* native = as_native(fv.get(), format_value_impl)) {
        if (!write_value(out, native, item, precision, width, true, produced)) return false;
        if (!produced) return true;
    } else {
        PyObject* args[] = {item, precision, width};
        Ref result = Ref::steal(PyObject_Vectorcall(fv.get(), args, 3, nullptr));
        if (!result || !(produced = strip_text(result.get()))) return false;
    }
    return join.put(out, produced.get(), index);
}

}  // namespace

bool write_list(Writer& out, Function* self, PyObject* values, PyObject* precision, PyObject* width) noexcept {
    Ref seq = as_host_sequence(self, values);
    if (!seq) return false;
    Ref it = Ref::steal(PyObject_GetIter(seq.get()));
    if (!it || !out.put('[')) return false;
    Join join;
    Py_ssize_t index = 0;
    while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
        if (index && !out.put(", ")) return false;
        if (!write_list_item(out, join, index, self, item.get(), precision, width)) return false;
        if (!loop_checkpoint(static_cast<size_t>(++index))) return false;
    }
    if (PyErr_Occurred() || !join.check()) return false;
    return out.put(']');
}

bool write_list_field(Writer& out, Function* self, PyObject* values, PyObject* precision, PyObject* width) noexcept {
    Ref fl = load_global_attr(self, names.YAMLFormatter, names.format_list);
    if (!fl) return false;
    if (Function* native = as_native(fl.get(), format_list_impl)) {
        return write_list(out, native, values, precision, width);
    }
    PyObject* args[] = {values, precision, width};
    Ref text = Ref::steal(PyObject_Vectorcall(fl.get(), args, 3, nullptr));
    return text && put_formatted(out, text.get());
}

bool write_value_field(Writer& out, Function* self, PyObject* value, PyObject* precision, PyObject* width) noexcept {
    Ref fv = load_global_attr(self, names.YAMLFormatter, names.format_value);
    if (!fv) return false;
    Ref produced;
    if (Function* native = as_native(fv.get(), format_value_impl)) {
        if (!write_value(out, native, value, precision, width, true, produced)) return false;
        if (!produced) return true;
    } else {
        PyObject* args[] = {value, precision, width};
        Ref result = Ref::steal(PyObject_Vectorcall(fv.get(), args, 3, nullptr));
        if (!result || !(produced = strip_text(result.get()))) return false;
    }
    return put_formatted(out, produced.get());
}

bool write_matrix(Writer& out, Function* self, PyObject* matrix, PyObject* precision, PyObject* width,
                  PyObject* indent) noexcept {
    Ref seq = as_host_sequence(self, matrix);
    if (!seq) return false;
    Indent indent_str;
    if (!indent_str.init(indent)) return false;
    Ref it = Ref::steal(PyObject_GetIter(seq.get()));
    if (!it) return false;
    size_t rows = 0;
    while (Ref row = Ref::steal(PyIter_Next(it.get()))) {
        if (rows && !out.put('\n')) return false;
        if (indent_str.plain()) {
            // The row's text is computed before its indent is formatted; for a
            // plain indent the order cannot be told apart, so both go straight out.
            if (!indent_str.put(out) || !out.put("- ")) return false;
            if (!write_list_field(out, self, row.get(), precision, width)) return false;
        } else {
            Ref fl = load_global_attr(self, names.YAMLFormatter, names.format_list);
            if (!fl) return false;
            PyObject* args[] = {row.get(), precision, width};
            Ref text = call_positional(fl.get(), args, 3);
            if (!text || !indent_str.put(out) || !out.put("- ") || !put_formatted(out, text.get())) return false;
        }
        if (!loop_checkpoint(++rows)) return false;
    }
    return !PyErr_Occurred();
}

PyObject* format_list_impl(Function* self, PyObject* const* args) noexcept {
    Writer out;
    if (!write_list(out, self, args[0], args[1], args[2])) return nullptr;
    return out.finish();
}

PyObject* format_matrix_impl(Function* self, PyObject* const* args) noexcept {
    Writer out;
    if (!write_matrix(out, self, args[0], args[1], args[2], args[3])) return nullptr;
    return out.finish();
}

}  // namespace kestrava
