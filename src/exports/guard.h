// Every export is a thin wrapper: it takes the link lock when it uses a
// link, runs the core, and turns anything that goes wrong into its
// failure value. No exception ever reaches the application.
#pragma once

#include <type_traits>
#include <utility>

#include "core/library.h"
#include "platform/lock.h"

#if defined(_WIN32)
#define VN_EXPORT extern "C" __attribute__((stdcall))
#else
#define VN_EXPORT extern "C"
#endif

namespace vn {

// Runs body(library) under the link lock; failure when the library is not
// loaded or anything throws.
template <class R, class Body>
R with_link(R failure, Body&& body) noexcept {
    try {
        LinkLockGuard lock;
        Library* lib = Library::get();
        if (!lib) return failure;
        return std::forward<Body>(body)(*lib);
    } catch (...) {
        return failure;
    }
}

template <class Body>
void with_link(Body&& body) noexcept {
    try {
        LinkLockGuard lock;
        Library* lib = Library::get();
        if (lib) std::forward<Body>(body)(*lib);
    } catch (...) {
    }
}

// For exports that touch no link.
template <class R, class Body>
R guarded(R failure, Body&& body) noexcept {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        return failure;
    }
}

}  // namespace vn
