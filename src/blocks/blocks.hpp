// The six representation blocks of YAMLFormatter.
#pragma once

#include "format/writer.hpp"
#include "module/function.hpp"

namespace kestrava {

// What one line of a block holds after the indent.
struct BlockLine {
    enum Kind : unsigned char {
        Key,     // the literal alone: "rotation_matrix:"
        Matrix,  // format_matrix(data, precision, width, indent + 2), as its own element
        List,    // literal + format_list(data, precision, width)
        Value,   // literal + format_value(data, precision, width).strip()
    } kind;
    const char* literal;
    int data;  // index of the parameter holding the line's data
};

// A block: its two comment lines and its body. The parameters are the data
// ones, then add_comment, precision, width and indent.
struct BlockLayout {
    const char* comment_en;
    WideLiteral comment_zh;
    int data_params;
    std::span<const BlockLine> lines;
};

// Every block method: the layout comes from the member's description.
PyObject* format_block_impl(Function* self, PyObject* const* args) noexcept;

extern const BlockLayout kRotationMatrixBlock, kQuaternionBlock, kStandardEulerBlock, kOstrelEulerBlock,
    kHomogeneousMatrixBlock, kAxisAngleBlock;

}  // namespace kestrava
