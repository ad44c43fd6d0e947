// What the number and list layer shares: the late-bound names its members look
// up (the class YAMLFormatter and the module np), the constants its general
// path uses, its three members, and the one gate to its twins and the blocks'.
#pragma once

#include "core/late.hpp"

namespace kestrava {

// The number options every member of this layer and above takes, with their defaults.
inline constexpr Param kPrecisionParam{"precision", Annotation::Int, integer(6)};
inline constexpr Param kWidthParam{"width", Annotation::Int, integer(15)};
inline constexpr Param kIndentParam{"indent", Annotation::Int, integer(2)};

// The class members remembered by the late binding, in this order.
enum RememberedMember : int { kFormatValue, kFormatList, kFormatMatrix };
// np's types the twins trust, in this order.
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

// The implementations of the three members, in the order they are remembered.
PyObject* format_value_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;
PyObject* format_list_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;
PyObject* format_matrix_impl(Function* self, PyObject* const* args, PyThreadState* ts) noexcept;
inline constexpr Impl kRememberedImpls[] = {format_value_impl, format_list_impl, format_matrix_impl};
inline constexpr int kRememberedCount = 3;

// The class members a twin needs to be this module's own, as a set.
enum OwnMembers : unsigned {
    kOwnNone = 0,
    kOwnValue = 1u << kFormatValue,
    kOwnList = 1u << kFormatList,
    kOwnMatrix = 1u << kFormatMatrix,
};

// The class member `m` of `self` as this module's own function while the
// resolution `r` (from gate()) holds, nullptr when it is not. Borrowed: use
// it before anything can run code, or take a reference.
inline Function* own_member(Function* self, const Resolution* r, RememberedMember m) noexcept {
    return remembered(self, r, m, kRememberedImpls[m]);
}

// The gate: the one answer to whether a twin of this layer or the blocks may
// run for `self` now. Open (the resolution) when the late-bound names resolve
// without running code, np's types are NumPy's own (so an exact int, bool or
// float is in the category of its type and an exact array can be read through
// its buffer) and every member in `own` is this module's own function (so the
// host's lookup and call of it would run no code). nullptr when closed. Asked
// again after anything that may have run code.
inline const Resolution* gate(Function* self, unsigned own = kOwnNone) noexcept {
    const Resolution* r = resolve(self);
    if (!r || !r->types_trusted) return nullptr;
    for (int m = 0; m < kRememberedCount; m++) {
        if ((own >> m & 1u) && !own_member(self, r, static_cast<RememberedMember>(m))) return nullptr;
    }
    return r;
}

}  // namespace kestrava
