// format_extrinsic_yaml: the representation table read as a format-type table.
#include "extrinsic/extrinsic.hpp"

#include "blocks/representations.hpp"
#include "core/host.hpp"
#include "core/late.hpp"

#include <array>
#include <cstring>

namespace kestrava {
namespace {

// Parameter positions: one data parameter per representation, named as the
// representation, then these.
enum Arg : int {
    kTranslation = kRepresentationCount,
    kFormatType,
    kAddComment,
    kPrecision,
    kWidth,
    kIndent,
    kArgCount,
};

constexpr std::array<Param, kArgCount> kParams = [] {
    std::array<Param, kArgCount> p{};
    for (int i = 0; i < kRepresentationCount; i++) {
        p[i] = {kRepresentations[i].name, kRepresentations[i].data_annotation, kNone};
    }
    p[kTranslation] = {"translation", Annotation::NdArray, kNone};
    p[kFormatType] = {"format_type", Annotation::Str, text("type1")};
    p[kAddComment] = kAddCommentParam;
    p[kPrecision] = kPrecisionParam;
    p[kWidth] = kWidthParam;
    p[kIndent] = kIndentParam;
    return p;
}();

const char kDoc[] =
    "将外参数据格式化为YAML字符串\n    \n    参数:\n"
    "        rotation_matrix: 3x3旋转矩阵\n"
    "        quaternion: 四元数[x, y, z, w]\n"
    "        standard_euler: 标准欧拉角[roll, pitch, yaw](度)\n"
    "        ostrel_euler: Ostrel欧拉角[roll, pitch, yaw](度)\n"
    "        homogeneous_matrix: 4x4齐次变换矩阵\n"
    "        axis_angle: (axis, angle_rad, angle_deg) 轴和角度\n"
    "        translation: 平移向量[x, y, z]\n"
    "        format_type: 格式类型 ('type1'-'type6')\n"
    "        add_comment: 是否添加注释\n"
    "        precision: 数值精度\n"
    "        width: 数值宽度\n"
    "        indent: 缩进空格数\n"
    "    \n    返回:\n        格式化的YAML字符串\n    ";

// One row of the format-type table as host objects: the two strings that
// select it, the block method's name and the message when its data is None.
struct Row {
    PyObject* code;
    PyObject* alias;
    PyObject* method;
    PyObject* missing;  // "<code>格式需要<name>[和translation]"
    bool takes_translation;
    int data_items;
    int remembered;  // the block method's index among the remembered class members
};
Row rows[kRepresentationCount];

// Whether two exact strs hold the same text; compares them as str.__eq__
// does, running no code. Identity is not enough to tell them apart: a string
// interned in another interpreter is another object with the same text.
bool same_text(PyObject* a, PyObject* b) noexcept {
    const Py_ssize_t length = PyUnicode_GET_LENGTH(a);
    return length == PyUnicode_GET_LENGTH(b) && PyUnicode_KIND(a) == PyUnicode_KIND(b) &&
           std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(length) * PyUnicode_KIND(a)) == 0;
}

// format_type in (code, alias): identity, then ==.
int selects(PyObject* format_type, const Row& row) noexcept {
    const bool exact = kNative && PyUnicode_CheckExact(format_type);
    for (PyObject* s : {row.code, row.alias}) {
        int eq = s == format_type ? 1
                 : exact          ? same_text(s, format_type)
                                  : PyObject_RichCompareBool(s, format_type, Py_EQ);
        if (eq) return eq;
    }
    return 0;
}

// The unsupported-type error: "不支持的格式类型: " + format(format_type, "").
void unsupported(PyObject* format_type) noexcept {
    Ref shown = format_empty(format_type);
    Ref prefix = shown ? Ref::steal(PyUnicode_FromString("不支持的格式类型: ")) : Ref();
    Ref text = prefix ? Ref::steal(PyUnicode_Concat(prefix.get(), shown.get())) : Ref();
    if (text) PyErr_SetObject(PyExc_ValueError, text.get());
}

// The items of `v` unpacked into `out`, with the host's unpacking errors.
// On failure what was taken is let go as the host's unpacking lets go of it:
// a surplus item first, then the others last first, then the iterator.
bool unpack(PyObject* v, Ref* out, int count) noexcept {
    // An exact tuple or list of the right length gives its items as its
    // iterator would, with nothing to observe: read them directly.
    if (kNative && exact_list_or_tuple(v) && PySequence_Fast_GET_SIZE(v) == count) {
        for (int i = 0; i < count; i++) out[i] = Ref::borrow(PySequence_Fast_GET_ITEM(v, i));
        return true;
    }
    Ref it = Ref::steal(PyObject_GetIter(v));
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError) && Py_TYPE(v)->tp_iter == nullptr && !PySequence_Check(v)) {
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
        }
        return false;
    }
    int taken = 0;
    for (; taken < count; taken++) {
        out[taken] = Ref::steal(PyIter_Next(it.get()));
        if (!out[taken]) break;
    }
    if (taken < count) {
        if (!PyErr_Occurred()) {
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", count, taken);
        }
    } else if (Ref extra = Ref::steal(PyIter_Next(it.get()))) {
        extra = Ref();
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", count);
    } else if (!PyErr_Occurred()) {
        return true;
    }
    while (taken > 0) out[--taken] = Ref();
    return false;
}

// Whether an instance of `cls` is made, and a method read from it, without
// running any code: object's own __new__, __init__ and attribute lookup, no
// finaliser, not abstract. Such an instance, used only to read a static
// method and dropped unseen, need not be made at all.
bool instances_run_no_code(PyObject* cls) noexcept {
    const PyTypeObject* t = reinterpret_cast<PyTypeObject*>(cls);
    return t->tp_new == PyBaseObject_Type.tp_new && t->tp_init == PyBaseObject_Type.tp_init &&
           t->tp_getattro == PyObject_GenericGetAttr && t->tp_alloc == PyType_GenericAlloc && !t->tp_finalize &&
           !t->tp_del && !(t->tp_flags & Py_TPFLAGS_IS_ABSTRACT);
}

// The row an exact str selects, found without running code (kRepresentationCount
// for none). The selecting strings all differ in text, so a string that is one
// of them equals no other: looking for it by identity first, across the rows,
// finds the row the ordered test finds, and most callers pass the very string
// their source names.
int select_exact(PyObject* format_type) noexcept {
    for (int i = 0; i < kRepresentationCount; i++) {
        if (rows[i].code == format_type || rows[i].alias == format_type) return i;
    }
    for (int i = 0; i < kRepresentationCount; i++) {
        if (same_text(rows[i].code, format_type) || same_text(rows[i].alias, format_type)) return i;
    }
    return kRepresentationCount;
}

// The block method that YAMLFormatter().<method of row i> gives, when getting
// it runs no code from the instance's creation to the lookup: the class and
// the method are the remembered ones, the format type is an exact str, and
// data to unpack comes as an exact tuple or list. nullptr when any of that
// does not hold; the host's steps are then taken one by one.
Function* block_method_twin(Function* self, PyObject* const* args, int& row_index) noexcept {
    if (!kNative || !PyUnicode_CheckExact(args[kFormatType])) return nullptr;
    const Resolution* r = resolve(self);
    if (!r || !instances_run_no_code(r->cls)) return nullptr;
    const int i = select_exact(args[kFormatType]);
    if (i == kRepresentationCount) return nullptr;
    PyObject* data = args[i];
    if (rows[i].data_items > 1 && data != Py_None && !exact_list_or_tuple(data)) {
        return nullptr;
    }
    row_index = i;
    return remembered(self, r, rows[i].remembered, format_block_impl);
}

// The block of row `i` for the entry point's arguments: its positional
// arguments made, then `method` (nullptr: formatter.<its name>) called.
// `formatter` (empty when no instance was made) is let go of before the
// unpacked parts, as a plain function's frame lets go of its locals in their
// order when it returns: the instance is the older of them.
PyObject* call_block(int i, PyObject* const* args, Ref& formatter, Function* method, PyThreadState* ts) noexcept {
    const Row& row = rows[i];
    if (args[i] == Py_None || (row.takes_translation && args[kTranslation] == Py_None)) {
        PyErr_SetObject(PyExc_ValueError, row.missing);
        return nullptr;
    }
    // The block's positional arguments: its data (unpacked where the block
    // takes it in parts), the translation where it takes one, then the options.
    PyObject* call_args[kMaxBlockArgs];
    size_t n = 0;
    Ref parts[kMaxBlockArgs];
    if (row.data_items > 1) {
        PyObject* data = args[i];
        if (kNative && PyTuple_CheckExact(data) && PyTuple_GET_SIZE(data) == row.data_items) {
            // A tuple's items live as long as the tuple, which the caller
            // holds for the whole call: they need no references of their own.
            for (int k = 0; k < row.data_items; k++) call_args[n++] = PyTuple_GET_ITEM(data, k);
        } else {
            if (!unpack(data, parts, row.data_items)) return nullptr;
            for (int k = 0; k < row.data_items; k++) call_args[n++] = parts[k].get();
        }
    } else {
        call_args[n++] = args[i];
    }
    if (row.takes_translation) call_args[n++] = args[kTranslation];
    for (int a = kAddComment; a <= kIndent; a++) call_args[n++] = args[a];

    Ref text;
    {
        // Held for the call: running it may remove it from the class.
        Ref callable = method ? Ref::borrow(reinterpret_cast<PyObject*>(method))
                              : Ref::steal(PyObject_GetAttr(formatter.get(), row.method));
        if (method && n == method->member->params.size()) {
            // The remembered block, run as part of this member: it is entered
            // with nothing run since this member's own entry.
            text = Ref::steal(method->member->impl(method, call_args, ts));
        } else if (callable) {
            text = call_positional(callable.get(), call_args, n, ts);
        }
    }
    formatter = Ref();
    return text.release();
}

PyObject* format_extrinsic_yaml_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept {
    int i;
    if (Function* block = block_method_twin(self, args, i)) {
        Ref no_instance;
        return call_block(i, args, no_instance, block, ts);
    }

    // formatter = YAMLFormatter(), first of all.
    const Resolution* r = resolve(self);
    Ref cls = r ? Ref::borrow(r->cls) : load_global(self, late.cls);
    Ref formatter = cls ? Ref::steal(PyObject_CallNoArgs(cls.get())) : Ref();
    if (!formatter) return nullptr;

    PyObject* format_type = args[kFormatType];
    for (i = 0; i < kRepresentationCount; i++) {
        int match = selects(format_type, rows[i]);
        if (match < 0) return nullptr;
        if (match) return call_block(i, args, formatter, nullptr, ts);
    }
    unsupported(format_type);
    return nullptr;
}

}  // namespace

const Member kExtrinsicMember{"format_extrinsic_yaml", false, kParams, kDoc, format_extrinsic_yaml_impl};

int init_extrinsic() noexcept {
    for (int i = 0; i < kRepresentationCount; i++) {
        if (rows[i].code) continue;
        const Representation& rep = kRepresentations[i];
        Row row = {PyUnicode_InternFromString(rep.code), PyUnicode_InternFromString(rep.name),
                   PyUnicode_InternFromString(rep.method),
                   PyUnicode_FromFormat("%s%s%s%s", rep.code, "格式需要", rep.name,
                                        rep.takes_translation() ? "和translation" : ""),
                   rep.takes_translation(), rep.data_items(), remember_member(rep.method)};
        if (!row.code || !row.alias || !row.method || !row.missing || row.remembered < 0) return -1;
        rows[i] = row;
    }
    return 0;
}

}  // namespace kestrava
