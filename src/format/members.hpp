// What the number and list layer shares: the late-bound names its members look
// up (the class YAMLFormatter and the module np), the constants its host path
// uses, its three members, and the one gate to its fast paths.
#pragma once

#include "core/late.hpp"

namespace kestrava {

// The number options every member of this layer and above takes, with their defaults.
inline constexpr Param kPrecisionParam{"precision", Annotation::Int, integer(6)};
inline constexpr Param kWidthParam{"width", Annotation::Int, integer(15)};
inline constexpr Param kIndentParam{"indent", Annotation::Int, integer(2)};

// The class members remembered by the late binding, in this order.
enum RememberedMember : int { kFormatValue, kFormatList, kFormatMatrix };
// np's types the fast paths trust, in this order.
enum TrustedType : int { kIntegerType, kFloatingType, kNdarrayType };

// Host objects of this layer, made once.
struct FormatNames {
    PyObject* tolist;
    PyObject* rstrip;
    PyObject* zero_char;  // "0"
    PyObject* dot;        // "."
    PyObject* int_zero;   // the int 0
    PyObject* tiny;       // the float 1e-10, below which a float is written in scientific form
};
extern FormatNames format_names;

// Sets up the late-bound names and this layer's objects; -1 with an exception set.
int init_format() noexcept;

// format_value, format_list and format_matrix, as the class lists them.
extern const Member kFormatValueMember, kFormatListMember, kFormatMatrixMember;

// The gate to the native number paths of `self`: the late-bound names resolve
// to this module's own objects and np's types are NumPy's own, so an exact
// int, bool or float is in the category of its type and an exact array can be
// read through its buffer. Use the resolution before anything runs code.
inline const Resolution* numbers_native(Function* self) noexcept {
    const Resolution* r = resolve(self);
    return r && r->types_trusted ? r : nullptr;
}

}  // namespace kestrava
