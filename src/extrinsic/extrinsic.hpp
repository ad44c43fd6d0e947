// format_extrinsic_yaml: picks a representation by format type and calls its block method.
#pragma once

#include "core/function.hpp"

namespace kestrava {

// Sets up the format-type table; -1 with an exception set.
int init_extrinsic() noexcept;

// format_extrinsic_yaml, as the module namespace lists it.
extern const Member kExtrinsicMember;

}  // namespace kestrava
