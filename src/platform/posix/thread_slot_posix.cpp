// POSIX side of the per-thread values: a thread_local record whose
// destructor frees the thread's values when the thread ends.
#include <new>

#include "platform/thread_slot.h"

namespace vn {
namespace {

struct ThreadRecord {
    void* values[kThreadSlots] = {};
    FreeThreadValue free_value[kThreadSlots] = {};

    ThreadRecord() = default;
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    ~ThreadRecord() {
        for (int i = 0; i < kThreadSlots; ++i)
            if (values[i]) free_value[i](values[i]);
    }
};

thread_local ThreadRecord t_record;

}  // namespace

void* thread_value(ThreadSlot slot, MakeThreadValue make, FreeThreadValue free_value) {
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
