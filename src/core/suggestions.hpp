// The host's "Did you mean" suggestions for a mistyped name.
#pragma once

#include "core/ref.hpp"

namespace kestrava {

// The name among `candidates` (a tuple of str) that the host would suggest
// for the mistyped `keyword`, or an empty Ref; computed here, so nothing a caller
// has put in sys.modules is consulted. An exception on the way means no
// suggestion (and is cleared).
Ref suggest_name(PyObject* keyword, PyObject* candidates) noexcept;

}  // namespace kestrava
