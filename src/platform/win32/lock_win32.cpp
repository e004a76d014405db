// Windows side of the lock seam (the DLL).
#include <windows.h>

#include <stdexcept>

#include "platform/lock.h"
#include "platform/win32/module.h"

namespace vn {

struct Mutex::Impl {
    CRITICAL_SECTION section;
};

Mutex::Mutex() : impl_(new Impl) { InitializeCriticalSection(&impl_->section); }

// Static mutexes are destroyed after DllMain's detach. At process exit a
// thread that was killed may still own the section, and deleting it takes
// the system's lock of critical sections: leave it to the system.
Mutex::~Mutex() {
    if (win32::process_exiting()) return;
    DeleteCriticalSection(&impl_->section);
    delete impl_;
}

void Mutex::lock() { EnterCriticalSection(&impl_->section); }
void Mutex::unlock() { LeaveCriticalSection(&impl_->section); }

namespace {
// Events kept for the next waiters; one more than this many waiting at once
// costs an event that is closed after its wait.
constexpr int kSpareEvents = 16;
}  // namespace

// A waiter lives on its own thread's stack while it queues. The releasing
// thread makes it the owner under the guard, then sets its event; the
// waiter hands the event back to the spares once its wait has consumed it.
struct FairLock::State {
    struct Waiter {
        DWORD thread;
        HANDLE wake;
        Waiter* next;
    };

    mutable CRITICAL_SECTION guard;
    DWORD owner = 0;  // thread id; 0 (no thread has it): free
    unsigned long depth = 0;
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    std::size_t waiting = 0;
    HANDLE spare[kSpareEvents] = {};
    int spare_count = 0;

    State() { InitializeCriticalSection(&guard); }
    ~State() {
        for (int i = 0; i < spare_count; ++i) CloseHandle(spare[i]);
        DeleteCriticalSection(&guard);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Under the guard.
    HANDLE take_event() {
        if (spare_count > 0) return spare[--spare_count];
        return CreateEventA(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not signalled
    }
    void give_back(HANDLE event) {
        if (spare_count < kSpareEvents) {
            spare[spare_count++] = event;
        } else {
            CloseHandle(event);
        }
    }
    void unlink(Waiter* w) {
        Waiter* before = nullptr;
        for (Waiter* p = head; p; before = p, p = p->next) {
            if (p != w) continue;
            (before ? before->next : head) = p->next;
            if (tail == p) tail = before;
            --waiting;
            return;
        }
    }
};

FairLock::FairLock() : state_(new State) {}
FairLock::~FairLock() { delete state_; }

void FairLock::acquire() {
    State& s = *state_;
    const DWORD me = GetCurrentThreadId();
    EnterCriticalSection(&s.guard);
    if (s.owner == me) {
        ++s.depth;
        LeaveCriticalSection(&s.guard);
        return;
    }
    if (s.owner == 0 && s.head == nullptr) {
        s.owner = me;
        s.depth = 1;
        LeaveCriticalSection(&s.guard);
        return;
    }
    const HANDLE wake = s.take_event();
    if (!wake) {
        LeaveCriticalSection(&s.guard);
        throw std::runtime_error("link lock: no event to wait on");
    }
    State::Waiter w{me, wake, nullptr};
    if (s.tail) {
        s.tail->next = &w;
    } else {
        s.head = &w;
    }
    s.tail = &w;
    ++s.waiting;
    LeaveCriticalSection(&s.guard);

    const DWORD waited = WaitForSingleObject(wake, INFINITE);

    EnterCriticalSection(&s.guard);
    const bool granted = s.owner == me;
    if (!granted) s.unlink(&w);  // the wait itself failed: leave the queue
    if (waited == WAIT_OBJECT_0) {
        s.give_back(wake);  // the wait consumed the signal
    } else {
        CloseHandle(wake);  // may still be signalled
    }
    LeaveCriticalSection(&s.guard);
    if (!granted) throw std::runtime_error("link lock: the wait failed");
}

void FairLock::release() {
    State& s = *state_;
    EnterCriticalSection(&s.guard);
    if (s.owner == GetCurrentThreadId() && s.depth > 0 && --s.depth == 0) {
        if (State::Waiter* next = s.head) {
            s.head = next->next;
            if (!s.head) s.tail = nullptr;
            --s.waiting;
            s.owner = next->thread;
            s.depth = 1;
            SetEvent(next->wake);
        } else {
            s.owner = 0;
        }
    }
    LeaveCriticalSection(&s.guard);
}

std::size_t FairLock::waiting() const {
    EnterCriticalSection(&state_->guard);
    const std::size_t n = state_->waiting;
    LeaveCriticalSection(&state_->guard);
    return n;
}

// The link lock is made at process attach and destroyed when FreeLibrary
// unloads the library (the application has stopped calling in then). At
// process exit it is left alone: a killed thread may have held it.
namespace {

FairLock* volatile g_link_lock = nullptr;

FairLock& link_lock() {
    FairLock* lock = g_link_lock;
    if (!lock) {
        // Only when making it at attach failed.
        auto* fresh = new FairLock;
        void* before =
            InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&g_link_lock), fresh, nullptr);
        if (before) delete fresh;
        lock = g_link_lock;
    }
    return *lock;
}

}  // namespace

void LinkLock::acquire() { link_lock().acquire(); }
void LinkLock::release() { link_lock().release(); }

namespace win32 {

void link_lock_create() {
    try {
        link_lock();
    } catch (...) {
    }
}

void link_lock_destroy() {
    delete g_link_lock;
    g_link_lock = nullptr;
}

}  // namespace win32
}  // namespace vn
