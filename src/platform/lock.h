// The process-wide lock that serialises every export that uses a link: two
// threads of an application are served one after the other instead of
// interleaving their frames on the one link. Re-entrant, so an export may
// call another export's core while holding it.
#pragma once

namespace vn {

class LinkLock {
public:
    static void acquire();
    static void release();
};

class LinkLockGuard {
public:
    LinkLockGuard() { LinkLock::acquire(); }
    ~LinkLockGuard() { LinkLock::release(); }
    LinkLockGuard(const LinkLockGuard&) = delete;
    LinkLockGuard& operator=(const LinkLockGuard&) = delete;
};

}  // namespace vn
