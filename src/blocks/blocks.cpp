// One layout routine serves the six block methods; each block is data.
#include "blocks/blocks.hpp"

#include "format/number.hpp"
#include "format/sequence.hpp"
#include "format/text.hpp"
#include "module/names.hpp"

namespace kestrava {

namespace {

using L = BlockLine;
// The last number in each entry indexes the method's arguments: 0 is the rotation matrix, 1 the
// translation. A Key entry's 0 goes unused, and the Matrix entry needs no literal because its text
// comes wholly from format_matrix.
constexpr BlockLine kRotationMatrixLines[] = {
    {L::Key, "rotation_matrix:", 0}, {L::Matrix, nullptr, 0}, {L::List, "translation: ", 1}};
constexpr BlockLine kQuaternionLines[] = {{L::List, "quaternion_xyzw: ", 0}, {L::List, "translation: ", 1}};
constexpr BlockLine kStandardEulerLines[] = {{L::List, "standard_euler_rpy: ", 0}, {L::List, "translation: ", 1}};
constexpr BlockLine kOstrelEulerLines[] = {{L::List, "ostrel_euler_rpy: ", 0}, {L::List, "translation: ", 1}};
constexpr BlockLine kHomogeneousMatrixLines[] = {{L::Key, "homogeneous_matrix_4x4:", 0}, {L::Matrix, nullptr, 0}};
// The two leading spaces in the literals nest these lines under axis_angle whatever the caller's
// indent; translation returns to the outer level.
constexpr BlockLine kAxisAngleLines[] = {
    {L::Key, "axis_angle:", 0},         {L::List, "  axis: ", 0},         {L::Value, "  angle_rad: ", 1},
    {L::Value, "  angle_deg: ", 2},     {L::List, "translation: ", 3}};

// Appends the matrix element: format_matrix(data, precision, width, indent + 2).
bool write_matrix_element(Writer& out, Join& join, Py_ssize_t index, Function* self, PyObject* data,
                          PyObject* precision, PyObject* width, PyObject* indent) {
    Function* native;
    Ref method;
    // The method is looked up before the addition below, so a failing lookup is reported ahead of
    // a failing indent + 2. Afterwards either native is set, or method holds the callable to use.
    if (!late_method(self, names.format_matrix, kFormatMatrixSlot, format_matrix_impl, native, method)) {
        return false;
    }
    // The sum goes through the number protocol because indent is still the caller's object, not a
    // C integer.
    Ref deeper = Ref::steal(PyNumber_Add(indent, names.two));
    if (!deeper) return false;
    if (native) return write_matrix(out, native, data, precision, width, deeper.get());
    PyObject* args[] = {data, precision, width, deeper.get()};
    Ref text = call_positional(method.get(), args, 4);
    // A null text means the call raised, and that exception is left for the caller.
    return text && join.put(out, text.get(), index);
}

}  // namespace

constexpr BlockLayout kRotationMatrixBlock{"# Type1: Rotation Matrix Format", "# 旋转矩阵格式", 2, kRotationMatrixLines};
constexpr BlockLayout kQuaternionBlock{"# Type2: Quaternion Format [x, y, z, w]", "# 四元数格式", 2, kQuaternionLines};
constexpr BlockLayout kStandardEulerBlock{"# Type3: Standard Euler Angles (ZYX) [roll, pitch, yaw] in degrees",
                                      "# 标准欧拉角格式", 2, kStandardEulerLines};
constexpr BlockLayout kOstrelEulerBlock{"# Type4: Ostrel Euler Angles [roll, pitch, yaw] in degrees",
                                   "# Ostrel欧拉角格式", 2, kOstrelEulerLines};
constexpr BlockLayout kHomogeneousMatrixBlock{"# Type5: 4x4 Homogeneous Transformation Matrix", "# 4x4齐次变换矩阵格式",
                                          1, kHomogeneousMatrixLines};
// Four data parameters put the options at args[4] to args[7]; a wrong count here would make the
// layout routine read data as options.
constexpr BlockLayout kAxisAngleBlock{"# Type6: Axis-Angle Representation", "# 角轴表示格式", 4, kAxisAngleLines};

PyObject* format_block_impl(Function* self, PyObject* const* args) noexcept {
    const BlockLayout& layout = *static_cast<const BlockLayout*>(self->member->data);
    // The options follow the data in the order add_comment, precision, width, indent. For the
    // quaternion block, with two data parameters, they are args[2] to args[5].
    PyObject* const* options = args + layout.data_params;
    PyObject* const precision = options[1];
    PyObject* const width = options[2];
    PyObject* const indent = options[3];

    // Indent is converted before add_comment is tested for truth. Both steps can raise, so their
    // order decides which exception the caller sees.
    Indent indent_str;
    if (!indent_str.init(indent)) return nullptr;
    int comment = PyObject_IsTrue(options[0]);
    if (comment < 0) return nullptr;

    Writer out;
    Join join;  // the block's lines are joined with "\n"
    Py_ssize_t index = 0;
    // The first line gets no newline before it. index ends one past the line just begun, hence
    // index - 1 for the matrix: in the rotation block that is 3 with comments and 1 without.
    auto start_line = [&] { return index++ == 0 || out.put('\n'); };

    if (comment) {
        if (!start_line() || !indent_str.put(out) || !out.put(layout.comment_en) || !start_line() ||
            !indent_str.put(out) || !out.put_wide(layout.comment_zh)) {
            return nullptr;
        }
    }
    for (const BlockLine& line : layout.lines) {
        if (!start_line()) return nullptr;
        PyObject* data = args[line.data];
        bool ok;
        switch (line.kind) {
            case L::Key:
                ok = indent_str.put(out) && out.put(line.literal);
                break;
            case L::Matrix:
                ok = write_matrix_element(out, join, index - 1, self, data, precision, width, indent);
                break;
            default:
                // As an f-string builds it: the indent's text, the literal, then the value's text.
                ok = indent_str.put(out) && out.put(line.literal) &&
                     (line.kind == L::List ? write_list_field(out, self, data, precision, width)
                                           : write_value_field(out, self, data, precision, width));
        }
        if (!ok) return nullptr;
    }
    // Checked only after the last line, so an exception raised while formatting a later line comes
    // first.
    if (!join.check()) return nullptr;
    return out.finish();
}

}  // namespace kestrava
