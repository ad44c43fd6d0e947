// The six representations of a transform, in format-type order: the one table
// that the class's block methods, their layout and format_extrinsic_yaml read.
#pragma once

#include "core/function.hpp"
#include "core/writer.hpp"
#include "format/members.hpp"

#include <array>
#include <iterator>
#include <span>
#include <string_view>

namespace kestrava {

// What one line of a block holds after the indent.
struct BlockLine {
    enum Kind : unsigned char {
        Key,     // the literal alone: "rotation_matrix:"
        Matrix,  // format_matrix(data, precision, width, indent + 2), as its own element
        List,    // literal + format_list(data, precision, width)
        Value,   // literal + format_value(data, precision, width).strip()
    } kind;
    std::string_view literal;
    int data;  // index of the parameter holding the line's data
};

inline constexpr Param kAddCommentParam{"add_comment", Annotation::Bool, kTrue};
// The options every block method ends with, in this order.
inline constexpr int kBlockOptions = 4;

struct Representation {
    const char* code;           // "type1": selects it in format_extrinsic_yaml
    const char* name;           // its alias there, and the parameter that carries its data
    Annotation data_annotation; // that parameter's annotation
    const char* method;         // the block method of the class
    std::span<const Param> params;  // the method's data parameters, then the four options
    const char* doc;
    std::string_view comment_en;
    WideLiteral comment_zh;
    std::span<const BlockLine> lines;

    // The data parameters: those before the options.
    constexpr int data_params() const { return static_cast<int>(params.size()) - kBlockOptions; }
    // Whether the last data parameter is the translation.
    constexpr bool takes_translation() const {
        const char* last = params[static_cast<size_t>(data_params() - 1)].name;
        const char* t = "translation";
        while (*last && *last == *t) last++, t++;
        return *last == *t;
    }
    // How many of the block's arguments the entry point's one data argument
    // gives: 1, or the items it is unpacked into.
    constexpr int data_items() const { return data_params() - (takes_translation() ? 1 : 0); }
};

namespace representation_params {
using A = Annotation;
inline constexpr Param kTranslation{"translation", A::NdArray};
inline constexpr Param kRotationMatrix[] = {{"rotation_matrix", A::NdArray}, kTranslation, kAddCommentParam,
                                            kPrecisionParam, kWidthParam, kIndentParam};
inline constexpr Param kQuaternion[] = {{"quaternion", A::NdArray}, kTranslation, kAddCommentParam,
                                        kPrecisionParam, kWidthParam, kIndentParam};
inline constexpr Param kEuler[] = {{"euler", A::NdArray}, kTranslation, kAddCommentParam,
                                   kPrecisionParam, kWidthParam, kIndentParam};
inline constexpr Param kHomogeneousMatrix[] = {{"matrix_4x4", A::NdArray}, kAddCommentParam, kPrecisionParam,
                                               kWidthParam, kIndentParam};
inline constexpr Param kAxisAngle[] = {{"axis", A::NdArray}, {"angle_rad", A::Float}, {"angle_deg", A::Float},
                                       kTranslation, kAddCommentParam, kPrecisionParam, kWidthParam, kIndentParam};

using L = BlockLine;
inline constexpr BlockLine kRotationMatrixLines[] = {
    {L::Key, "rotation_matrix:", 0}, {L::Matrix, {}, 0}, {L::List, "translation: ", 1}};
inline constexpr BlockLine kQuaternionLines[] = {{L::List, "quaternion_xyzw: ", 0}, {L::List, "translation: ", 1}};
inline constexpr BlockLine kStandardEulerLines[] = {{L::List, "standard_euler_rpy: ", 0},
                                                    {L::List, "translation: ", 1}};
inline constexpr BlockLine kOstrelEulerLines[] = {{L::List, "ostrel_euler_rpy: ", 0}, {L::List, "translation: ", 1}};
inline constexpr BlockLine kHomogeneousMatrixLines[] = {{L::Key, "homogeneous_matrix_4x4:", 0},
                                                        {L::Matrix, {}, 0}};
inline constexpr BlockLine kAxisAngleLines[] = {{L::Key, "axis_angle:", 0},      {L::List, "  axis: ", 0},
                                                {L::Value, "  angle_rad: ", 1}, {L::Value, "  angle_deg: ", 2},
                                                {L::List, "translation: ", 3}};
}  // namespace representation_params

inline constexpr Representation kRepresentations[] = {
    {"type1", "rotation_matrix", Annotation::NdArray, "format_rotation_matrix", representation_params::kRotationMatrix,
     "格式化为旋转矩阵格式 (type1)", "# Type1: Rotation Matrix Format", "# 旋转矩阵格式",
     representation_params::kRotationMatrixLines},
    {"type2", "quaternion", Annotation::NdArray, "format_quaternion", representation_params::kQuaternion,
     "格式化为四元数格式 (type2)", "# Type2: Quaternion Format [x, y, z, w]", "# 四元数格式",
     representation_params::kQuaternionLines},
    {"type3", "standard_euler", Annotation::NdArray, "format_standard_euler", representation_params::kEuler,
     "格式化为标准欧拉角格式 (type3)", "# Type3: Standard Euler Angles (ZYX) [roll, pitch, yaw] in degrees",
     "# 标准欧拉角格式", representation_params::kStandardEulerLines},
    {"type4", "ostrel_euler", Annotation::NdArray, "format_ostrel_euler", representation_params::kEuler,
     "格式化为Ostrel欧拉角格式 (type4)", "# Type4: Ostrel Euler Angles [roll, pitch, yaw] in degrees",
     "# Ostrel欧拉角格式", representation_params::kOstrelEulerLines},
    {"type5", "homogeneous_matrix", Annotation::NdArray, "format_homogeneous_matrix",
     representation_params::kHomogeneousMatrix, "格式化为齐次矩阵格式 (type5)",
     "# Type5: 4x4 Homogeneous Transformation Matrix", "# 4x4齐次变换矩阵格式",
     representation_params::kHomogeneousMatrixLines},
    {"type6", "axis_angle", Annotation::TupleNdArrayFloat2, "format_axis_angle", representation_params::kAxisAngle,
     "格式化为角轴格式 (type6)", "# Type6: Axis-Angle Representation", "# 角轴表示格式",
     representation_params::kAxisAngleLines},
};
inline constexpr int kRepresentationCount = static_cast<int>(std::size(kRepresentations));

// The most block arguments the entry point passes.
inline constexpr int kMaxBlockArgs = [] {
    int most = 0;
    for (const Representation& r : kRepresentations) most = r.params.size() > size_t(most) ? int(r.params.size()) : most;
    return most;
}();

// The six block methods of the class, in table order.
extern const std::array<Member, kRepresentationCount> kBlockMembers;

// Every block method: the layout comes from the member's representation.
PyObject* format_block_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;

// Sets up what the blocks use; -1 with an exception set.
int init_blocks() noexcept;

}  // namespace kestrava
