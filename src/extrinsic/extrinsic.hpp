// format_extrinsic_yaml: picks a block by format type and calls it.
#pragma once

#include "module/function.hpp"

namespace kestrava {

int init_extrinsic() noexcept;
PyObject* format_extrinsic_yaml_impl(Function* self, PyObject* const* args) noexcept;

}  // namespace kestrava
