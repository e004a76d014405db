// The library's locks.
//
// Mutex guards a few short critical sections (the text registry); it is not
// re-entrant.
//
// FairLock is the lock of the links. It is re-entrant (an export's core may
// call another export's core while holding it) and it serves threads in the
// order they asked: a thread that finds it held joins a queue and sleeps
// until the holder, letting go, hands the lock straight to the head of the
// queue. A thread that asks again the moment it let go therefore lines up
// behind those already waiting instead of taking the lock back. Nothing
// spins: each waiter sleeps on a wake-up of its own.
//
// Natively both sit on std::mutex and std::condition_variable. In the DLL
// they sit on a CRITICAL_SECTION, and a FairLock wakes each waiter through an
// auto-reset event that the lock keeps for reuse and closes when it is
// destroyed, so no handle is left behind per thread (Windows XP has all of
// it; condition variables and slim locks would need Vista).
#pragma once

#include <cstddef>

namespace vn {

class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock();
    void unlock();

private:
    struct Impl;
    Impl* impl_;
};

class MutexGuard {
public:
    explicit MutexGuard(Mutex& m) : m_(m) { m_.lock(); }
    ~MutexGuard() { m_.unlock(); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

private:
    Mutex& m_;
};

class FairLock {
public:
    FairLock();
    // Nobody may hold the lock or wait for it any more.
    ~FairLock();
    FairLock(const FairLock&) = delete;
    FairLock& operator=(const FairLock&) = delete;

    // Returns once this thread holds the lock: at once when it is free and
    // nobody queues, or when this thread holds it already; else after every
    // thread that asked earlier has had its turn. Throws only when the
    // system refuses the wake-up (nothing is held then).
    void acquire();
    // By the holding thread, once per acquire; the last one passes the lock
    // to the longest-waiting thread. A release by any other thread is
    // ignored.
    void release();
    // Threads queued for the lock at this moment (for tests and diagnostics).
    std::size_t waiting() const;

private:
    struct State;
    State* state_;
};

// The process-wide lock that serialises every export that uses a link:
// two threads of an application are served one after the other instead of
// interleaving their frames on the one link, and in the order they called.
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
