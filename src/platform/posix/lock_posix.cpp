// POSIX side of the lock seam (the native build).
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/lock.h"

namespace vn {

struct Mutex::Impl {
    std::mutex m;
};

Mutex::Mutex() : impl_(new Impl) {}
Mutex::~Mutex() { delete impl_; }
void Mutex::lock() { impl_->m.lock(); }
void Mutex::unlock() { impl_->m.unlock(); }

// A waiter lives on its own thread's stack while it queues; the releasing
// thread sets granted under the guard and wakes it.
struct FairLock::State {
    struct Waiter {
        std::thread::id thread;
        std::condition_variable wake;
        bool granted = false;
        Waiter* next = nullptr;
    };

    mutable std::mutex guard;
    std::thread::id owner;  // no thread: free
    unsigned long depth = 0;
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
    std::size_t waiting = 0;
};

FairLock::FairLock() : state_(new State) {}
FairLock::~FairLock() { delete state_; }

void FairLock::acquire() {
    State& s = *state_;
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> lk(s.guard);
    if (s.owner == me) {
        ++s.depth;
        return;
    }
    if (s.owner == std::thread::id() && s.head == nullptr) {
        s.owner = me;
        s.depth = 1;
        return;
    }
    State::Waiter w;
    w.thread = me;
    if (s.tail) {
        s.tail->next = &w;
    } else {
        s.head = &w;
    }
    s.tail = &w;
    ++s.waiting;
    w.wake.wait(lk, [&w] { return w.granted; });
}

void FairLock::release() {
    State& s = *state_;
    std::lock_guard<std::mutex> lk(s.guard);
    if (s.owner != std::this_thread::get_id() || s.depth == 0) return;
    if (--s.depth > 0) return;
    State::Waiter* next = s.head;
    if (!next) {
        s.owner = std::thread::id();
        return;
    }
    s.head = next->next;
    if (!s.head) s.tail = nullptr;
    --s.waiting;
    s.owner = next->thread;
    s.depth = 1;
    next->granted = true;
    next->wake.notify_one();  // under the guard: the waiter cannot return and end its frame before we let go
}

std::size_t FairLock::waiting() const {
    std::lock_guard<std::mutex> lk(state_->guard);
    return state_->waiting;
}

namespace {
FairLock& link_lock() {
    static FairLock* const lock = new FairLock;  // never destroyed: exports may run until the process ends
    return *lock;
}
}  // namespace

void LinkLock::acquire() { link_lock().acquire(); }
void LinkLock::release() { link_lock().release(); }

}  // namespace vn
