// The number and list layer's names and members.
#include "format/members.hpp"

#include <utility>

namespace kestrava {

// All null until init_format succeeds; the general paths hand these objects straight to host
// calls, so it must run first.
FormatNames format_names;

namespace {

// The type names follow TrustedType's order, because the lookups index them by it: kNdarrayType is
// 2, so ndarray stays third.
constexpr LateNames kLateNames = {
    "YAMLFormatter",
    "np",
    {"integer", "floating", "ndarray"},
    {"numpy.integer", "numpy.floating", "numpy.ndarray"},
};

using A = Annotation;
// Order matters here: the implementations read the bound arguments by position, with precision and
// width at args[1] and args[2], and a matrix's indent at args[3].
constexpr Param kValueParams[] = {{"value", A::Any}, kPrecisionParam, kWidthParam};
constexpr Param kListParams[] = {{"values", A::ListOrNdArray}, kPrecisionParam, kWidthParam};
constexpr Param kMatrixParams[] = {{"matrix", A::ListOrNdArray}, kPrecisionParam, kWidthParam, kIndentParam};

}  // namespace

const Member kFormatValueMember{"format_value", true, kValueParams, "格式化单个数值", format_value_impl};
const Member kFormatListMember{"format_list", true, kListParams, "格式化列表为单行", format_list_impl};
const Member kFormatMatrixMember{"format_matrix", true, kMatrixParams, "格式化矩阵", format_matrix_impl};

int init_format() noexcept {
    // tolist doubles as the done flag, so a repeated call returns at once.
    if (format_names.tolist) return 0;
    if (init_late(kLateNames) < 0) return -1;
    const std::pair<RememberedMember, const char*> members[] = {
        {kFormatValue, "format_value"}, {kFormatList, "format_list"}, {kFormatMatrix, "format_matrix"}};
    for (const auto& [index, name] : members) {
        int at = remember_member(name);
        if (at < 0) return -1;
        // The index picks both the bit in gate()'s `own` set and the entry of kRememberedImpls.
        // format_list must get 1, or its function would be checked against another member's
        // implementation.
        if (at != index) {
            PyErr_SetString(PyExc_SystemError, "remembered members out of order");
            return -1;
        }
    }
    FormatNames fresh{};
    const std::pair<PyObject**, const char*> texts[] = {
        {&fresh.tolist, "tolist"}, {&fresh.rstrip, "rstrip"}, {&fresh.zero_char, "0"}, {&fresh.dot, "."}};
    for (const auto& [slot, text] : texts) {
        if (!(*slot = PyUnicode_InternFromString(text))) return -1;
    }
    // The comparison with tiny is strict and zero is excluded: at precision 6, 5e-11 takes the
    // scientific form, while 1e-10 becomes "0.000000", then "0." and "0" after the two rstrip
    // calls.
    if (!(fresh.int_zero = PyLong_FromLong(0)) || !(fresh.tiny = PyFloat_FromDouble(1e-10))) return -1;
    // Published only when complete, so a failure above leaves the done flag null.
    format_names = fresh;
    return 0;
}

}  // namespace kestrava
