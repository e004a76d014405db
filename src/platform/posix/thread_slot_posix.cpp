// POSIX side of the per-thread values: a thread_local record whose
// destructor, when the thread ends, hands the thread's values to a list of
// values left behind; the next use of any slot by any thread frees them.
#include <mutex>
#include <new>
#include <vector>

#include "platform/thread_slot.h"

namespace vn {
namespace {

struct LeftBehind {
    void* value;
    FreeThreadValue free_value;
};

// Made on first use and never destroyed, so that a thread ending while the
// process exits still finds it.
struct LeftBehindList {
    std::mutex lock;
    std::vector<LeftBehind> values;
};

LeftBehindList& left_behind() {
    static LeftBehindList* list = new LeftBehindList;
    return *list;
}

void free_left_behind() {
    std::vector<LeftBehind> taken;
    {
        std::lock_guard<std::mutex> g(left_behind().lock);
        if (left_behind().values.empty()) return;
        taken.swap(left_behind().values);
    }
    for (const LeftBehind& v : taken) v.free_value(v.value);
}

struct ThreadRecord {
    void* values[kThreadSlots] = {};
    FreeThreadValue free_value[kThreadSlots] = {};

    ThreadRecord() = default;
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    ~ThreadRecord() {
        for (int i = 0; i < kThreadSlots; ++i) {
            if (!values[i]) continue;
            try {
                std::lock_guard<std::mutex> g(left_behind().lock);
                left_behind().values.push_back({values[i], free_value[i]});
            } catch (...) {
                free_value[i](values[i]);  // no room to keep it: freed now
            }
        }
    }
};

thread_local ThreadRecord t_record;

}  // namespace

void* thread_value(ThreadSlot slot, MakeThreadValue make, FreeThreadValue free_value) {
    free_left_behind();
    const int i = static_cast<int>(slot);
    if (!t_record.values[i]) {
        void* fresh = make();
        if (!fresh) throw std::bad_alloc();
        t_record.free_value[i] = free_value;
        t_record.values[i] = fresh;
    }
    return t_record.values[i];
}

}  // namespace vn
