// Windows side of the per-thread values (the DLL).
//
// Each thread that needs one gets a record, found through one TLS index that
// is taken at process attach and given back at unload. The record holds the
// thread's slot values and also the C++ runtime's exception state of the
// thread (see __cxa_get_globals below). At the thread's DLL_THREAD_DETACH
// its record moves to the list of records left behind: another thread may
// still hold the text the ended thread was handed last. The next use of a
// slot by any thread frees the records left behind. At unload every record
// still listed is freed, for threads that outlive the library too.
//
// No thread_local here: the runtime would keep its TLS index, a semaphore
// and the memory of the unloading thread after every unload.
#include <windows.h>

#include <cstdlib>
#include <new>

#include "platform/thread_slot.h"
#include "platform/win32/module.h"

namespace vn {
namespace {

// The C++ runtime's per-thread exception state, as the Itanium C++ ABI lays
// it out (__cxa_eh_globals): the stack of caught exceptions and the count of
// exceptions thrown and not yet caught.
struct ExceptionGlobals {
    void* caught_exceptions;
    unsigned int uncaught_exceptions;
};

struct ThreadRecord {
    ExceptionGlobals exceptions;
    void* values[kThreadSlots];
    FreeThreadValue free_value[kThreadSlots];
    ThreadRecord* prev;
    ThreadRecord* next;
};

DWORD g_index = TLS_OUT_OF_INDEXES;
CRITICAL_SECTION g_records_lock;  // guards both lists; set up while g_index is valid
ThreadRecord* g_records = nullptr;
ThreadRecord* g_left_behind = nullptr;  // of threads that have ended, linked by next

// Used while no index exists: during the module's static construction and
// destruction, which run on the loading thread alone.
ExceptionGlobals g_exceptions_without_index = {nullptr, 0};

// This thread's record, made when make is set. Keeps the thread's last
// error: the runtime asks for the exception state between system calls.
ThreadRecord* this_thread_record(bool make) noexcept {
    if (g_index == TLS_OUT_OF_INDEXES) return nullptr;
    const DWORD last_error = GetLastError();
    auto* record = static_cast<ThreadRecord*>(TlsGetValue(g_index));
    if (!record && make) {
        record = static_cast<ThreadRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ThreadRecord)));
        if (record) {
            if (TlsSetValue(g_index, record)) {
                EnterCriticalSection(&g_records_lock);
                record->next = g_records;
                if (g_records) g_records->prev = record;
                g_records = record;
                LeaveCriticalSection(&g_records_lock);
            } else {
                HeapFree(GetProcessHeap(), 0, record);
                record = nullptr;
            }
        }
    }
    SetLastError(last_error);
    return record;
}

void free_values(ThreadRecord* record) noexcept {
    for (int i = 0; i < kThreadSlots; ++i) {
        if (record->values[i]) record->free_value[i](record->values[i]);
        record->values[i] = nullptr;
    }
}

// Frees a list of records linked by next, with their values.
void free_records(ThreadRecord* record) noexcept {
    while (record) {
        ThreadRecord* next = record->next;
        free_values(record);
        HeapFree(GetProcessHeap(), 0, record);
        record = next;
    }
}

void free_left_behind() noexcept {
    if (g_index == TLS_OUT_OF_INDEXES) return;
    EnterCriticalSection(&g_records_lock);
    ThreadRecord* taken = g_left_behind;
    g_left_behind = nullptr;
    LeaveCriticalSection(&g_records_lock);
    free_records(taken);
}

}  // namespace

void* thread_value(ThreadSlot slot, MakeThreadValue make, FreeThreadValue free_value) {
    free_left_behind();
    ThreadRecord* record = this_thread_record(true);
    if (!record) throw std::bad_alloc();
    const int i = static_cast<int>(slot);
    if (!record->values[i]) {
        void* fresh = make();
        if (!fresh) throw std::bad_alloc();
        record->free_value[i] = free_value;
        record->values[i] = fresh;
    }
    return record->values[i];
}

namespace win32 {

bool thread_records_attach() {
    g_index = TlsAlloc();
    if (g_index == TLS_OUT_OF_INDEXES) return false;
    InitializeCriticalSection(&g_records_lock);
    return true;
}

void thread_records_thread_detach() {
    if (g_index == TLS_OUT_OF_INDEXES) return;
    auto* record = static_cast<ThreadRecord*>(TlsGetValue(g_index));
    if (!record) return;
    TlsSetValue(g_index, nullptr);
    // Under the loader lock: the record only changes lists here; its values
    // are freed by a later call into the library.
    EnterCriticalSection(&g_records_lock);
    if (record->prev) record->prev->next = record->next;
    if (record->next) record->next->prev = record->prev;
    if (g_records == record) g_records = record->next;
    record->prev = nullptr;
    record->next = g_left_behind;
    g_left_behind = record;
    LeaveCriticalSection(&g_records_lock);
}

void thread_records_detach() {
    if (g_index == TLS_OUT_OF_INDEXES) return;
    ThreadRecord* records = g_records;
    ThreadRecord* left = g_left_behind;
    g_records = nullptr;
    g_left_behind = nullptr;
    free_records(records);
    free_records(left);
    TlsFree(g_index);
    g_index = TLS_OUT_OF_INDEXES;
    DeleteCriticalSection(&g_records_lock);
}

}  // namespace win32
}  // namespace vn

// The C++ runtime asks for a thread's exception state on every throw and
// catch. Its own version keeps the state in emulated TLS, which takes a TLS
// index and a semaphore per load and never gives them back; these two
// replace it (the linker then leaves the runtime's out) and keep the state
// in the thread's record. The state of a thread that cannot get a record
// would be lost mid-throw: like the runtime's own, this ends the process.
extern "C" void* __cxa_get_globals() noexcept {
    if (vn::g_index == TLS_OUT_OF_INDEXES) return &vn::g_exceptions_without_index;
    vn::ThreadRecord* record = vn::this_thread_record(true);
    if (!record) std::abort();
    return &record->exceptions;
}

extern "C" void* __cxa_get_globals_fast() noexcept { return __cxa_get_globals(); }
