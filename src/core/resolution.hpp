// What the late-bound names resolved to, as one member remembers it.
#pragma once

#include "core/ref.hpp"

namespace kestrava {

// The most class members a resolution remembers; the layers above name them
// at start-up (see remember_member in late.hpp).
inline constexpr int kMaxRememberedMembers = 16;

// What the late-bound names resolve to, remembered between calls while nothing
// they depend on changes (see late.hpp). Every pointer is borrowed and is
// valid only while the resolution is current: the namespace holds `cls` and
// `types` while no watched dict has changed, and the class's MRO dicts hold
// the wrappers while its version tag stands.
struct Resolution {
    unsigned long long epoch = 0;  // 0: not resolved
    PyObject* cls = nullptr;       // the late-bound class
    PyObject* types = nullptr;     // the late-bound module of types
    unsigned int cls_version = 0;
    bool cacheable = false;    // the names resolve in a way that can be remembered
    bool types_trusted = false;  // the module's types are the trusted ones (see late.hpp)
    // The staticmethod objects behind the remembered members, or nullptr.
    // What each wraps is read at every use: staticmethod.__init__ can change
    // it without any watcher seeing.
    PyObject* wrappers[kMaxRememberedMembers] = {};
};

}  // namespace kestrava
