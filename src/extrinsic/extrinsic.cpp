#include "extrinsic/extrinsic.hpp"

#include "format/text.hpp"
#include "module/names.hpp"

namespace kestrava {
namespace {

// Parameter positions of format_extrinsic_yaml.
enum Arg { kRotation, kQuaternion, kStandardEuler, kOstrelEuler, kHomogeneous, kAxisAngle, kTranslation,
           kFormatType, kAddComment, kPrecision, kWidth, kIndent, kArgCount };

// One format type: the two strings that select it, the data it needs and the
// message when that is None. Row i calls the block method names.blocks[i].
struct FormatType {
    const char* code;
    const char* alias;
    Arg data;
    bool needs_translation;
    const char* missing;
};

constexpr FormatType kFormatTypes[] = {
    {"type1", "rotation_matrix", kRotation, true, "type1格式需要rotation_matrix和translation"},
    {"type2", "quaternion", kQuaternion, true, "type2格式需要quaternion和translation"},
    {"type3", "standard_euler", kStandardEuler, true, "type3格式需要standard_euler和translation"},
    {"type4", "ostrel_euler", kOstrelEuler, true, "type4格式需要ostrel_euler和translation"},
    {"type5", "homogeneous_matrix", kHomogeneous, false, "type5格式需要homogeneous_matrix"},
    {"type6", "axis_angle", kAxisAngle, true, "type6格式需要axis_angle和translation"},
};
constexpr size_t kTypeCount = std::size(kFormatTypes);

// The selecting strings as interned str objects.
struct FormatTypeNames {
    PyObject* code;
    PyObject* alias;
};
FormatTypeNames type_names[kTypeCount];

// format_type in (code, alias): identity, then ==.
int selects(PyObject* format_type, const FormatTypeNames& t) noexcept {
    for (PyObject* s : {t.code, t.alias}) {
        int eq = kNative && PyUnicode_CheckExact(format_type) ? PyUnicode_Compare(s, format_type) == 0
                                                              : PyObject_RichCompareBool(s, format_type, Py_EQ);
        if (eq) return eq;
    }
    return 0;
}

bool value_error(const char* message, PyObject* suffix = nullptr) noexcept {
    Ref text = Ref::steal(PyUnicode_FromString(message));
    if (text && suffix) text = Ref::steal(PyUnicode_Concat(text.get(), suffix));
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
    return false;
}

// axis, angle_rad, angle_deg = axis_angle, with the host's unpacking errors.
bool unpack_three(PyObject* v, Ref (&out)[3]) noexcept {
    Ref it = Ref::steal(PyObject_GetIter(v));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        return false;
    }
    for (int i = 0; i < 3; i++) {
        out[i] = Ref::steal(PyIter_Next(it.get()));
        if (!out[i]) {
            if (!PyErr_Occurred()) {
                PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", 3, i);
            }
            return false;
        }
    }
    Ref extra = Ref::steal(PyIter_Next(it.get()));
    if (!extra) return !PyErr_Occurred();
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", 3);
    return false;
}

}  // namespace

int init_extrinsic() noexcept {
    for (size_t i = 0; i < kTypeCount; i++) {
        if (type_names[i].code) continue;
        type_names[i] = {PyUnicode_InternFromString(kFormatTypes[i].code),
                         PyUnicode_InternFromString(kFormatTypes[i].alias)};
        if (!type_names[i].code || !type_names[i].alias) return -1;
    }
    return 0;
}

PyObject* format_extrinsic_yaml_impl(Function* self, PyObject* const* args) noexcept {
    // formatter = YAMLFormatter(), first of all.
    const Resolution* r = resolve(self);
    Ref cls = r ? Ref::borrow(r->cls) : load_global(self, names.YAMLFormatter);
    Ref formatter = cls ? Ref::steal(PyObject_CallNoArgs(cls.get())) : Ref();
    if (!formatter) return nullptr;

    PyObject* format_type = args[kFormatType];
    for (size_t i = 0; i < kTypeCount; i++) {
        int match = selects(format_type, type_names[i]);
        if (match < 0) return nullptr;
        if (!match) continue;

        const FormatType& t = kFormatTypes[i];
        if (args[t.data] == Py_None || (t.needs_translation && args[kTranslation] == Py_None)) {
            value_error(t.missing);
            return nullptr;
        }
        // The block's positional arguments: its data, translation where it
        // takes one, then the four options.
        PyObject* call_args[8];
        size_t n = 0;
        Ref axis_angle[3];
        if (t.data == kAxisAngle) {
            if (!unpack_three(args[kAxisAngle], axis_angle)) return nullptr;
            for (Ref& part : axis_angle) call_args[n++] = part.get();
        } else {
            call_args[n++] = args[t.data];
        }
        if (t.needs_translation) call_args[n++] = args[kTranslation];
        for (int a = kAddComment; a <= kIndent; a++) call_args[n++] = args[a];

        Ref method = Ref::steal(PyObject_GetAttr(formatter.get(), names.blocks[i]));
        if (!method) return nullptr;
        return call_positional(method.get(), call_args, n).release();
    }
    Ref shown = format_empty(format_type);
    if (shown) value_error("不支持的格式类型: ", shown.get());
    return nullptr;
}

}  // namespace kestrava
