// The thread primitives of the statically linked C++ runtime (libstdc++ and
// libgcc of mingw-w64, win32 thread model), made so that an unload gives
// back what a load took.
//
// Left to itself the runtime keeps after every unload:
// - the semaphore of libgcc's registry of unwind tables, made when crtbegin
//   registers this module's tables at static construction, and the one of
//   libstdc++'s lock for the first initialisation of function-local
//   statics, made on first use: neither is ever closed;
// - the emergency exception pool (18.5 KB of heap, made at static
//   construction): its mutex is destroyed, its memory never freed;
// - a TLS index, a semaphore and the unloading thread's memory for the
//   threads' exception state, from the first throw on (replaced in
//   thread_slot_win32.cpp).
//
// So:
// - this file defines the __gthr_win32_* functions libstdc++ calls for its
//   mutexes, once-flags and keys; the linker then leaves libgcc's own
//   (gthr-win32.o) out. A mutex makes its semaphore only when a second
//   thread has to wait for it; each semaphore made, and each key, is listed;
// - the unwinder's mutex is compiled into libgcc with direct system calls.
//   Its CreateSemaphoreW goes through this module's import slot for the
//   call, which this file fills with a function that lists the semaphore
//   (the module then imports CreateSemaphoreA instead). Every semaphore made
//   that way is closed at unload, so nothing else in the DLL may call
//   CreateSemaphoreW (our own code uses events and critical sections);
// - at unload (module_detach) the listed semaphores are closed, the keys
//   freed and the emergency pool freed through libstdc++'s __freeres.
//
// After that only the module's own static destructors run, on the unloading
// thread alone: a runtime mutex is then never contended and never needs its
// semaphore again.
#include <cerrno>  // first: the library's configuration selects the gthr declarations below

#include <windows.h>
#include <bits/gthr.h>

#include "platform/win32/module.h"

#ifndef GCC_GTHR_WIN32_H
#error "the DLL is built with mingw-w64's win32 thread model (cmake/mingw-i686.cmake)"
#endif

namespace __gnu_cxx {
// libstdc++: frees the emergency exception pool.
void __freeres() noexcept;
}  // namespace __gnu_cxx

namespace {

static_assert(sizeof(__gthread_mutex_t) == sizeof(long) + sizeof(void*), "gthr mutex layout");
static_assert(sizeof(__gthread_recursive_mutex_t) == 3 * sizeof(long) + sizeof(void*), "gthr mutex layout");

// Fixed lists filled and emptied with interlocked exchanges: they are used
// from static construction on, before anything could set up a lock. Beyond
// their length a semaphore or key is merely not listed; a mutex still
// closes its own semaphore when it is destroyed.
constexpr int kListed = 64;
void* volatile g_mutex_slots[kListed];        // address of a runtime mutex's semaphore field
void* volatile g_direct_semaphores[kListed];  // made through the import slot, never closed by their owner
volatile LONG g_keys[kListed];                // TLS index + 1

bool list(void* volatile* entries, void* value) {
    for (int i = 0; i < kListed; ++i)
        if (InterlockedCompareExchangePointer(&entries[i], value, nullptr) == nullptr) return true;
    return false;
}

void unlist(void* volatile* entries, void* value) {
    for (int i = 0; i < kListed; ++i)
        if (InterlockedCompareExchangePointer(&entries[i], nullptr, value) == value) return;
}

// The semaphore of a runtime mutex, made on first need. Two threads may
// make one at once; the one that loses closes its own.
HANDLE semaphore_of(void** field) {
    auto* const slot = reinterpret_cast<void* volatile*>(field);
    if (void* existing = *slot) return existing;
    const HANDLE fresh = CreateSemaphoreA(nullptr, 0, 65535, nullptr);
    if (!fresh) return nullptr;
    if (void* existing = InterlockedCompareExchangePointer(slot, fresh, nullptr)) {
        CloseHandle(fresh);
        return existing;
    }
    list(g_mutex_slots, field);
    return fresh;
}

void close_semaphore_of(void** field) {
    unlist(g_mutex_slots, field);
    if (void* h = InterlockedExchangePointer(reinterpret_cast<void* volatile*>(field), nullptr)) CloseHandle(h);
}

int wait_for(void** field) { return WaitForSingleObject(semaphore_of(field), INFINITE) == WAIT_OBJECT_0 ? 0 : 1; }

int wake_one(void** field) { return ReleaseSemaphore(semaphore_of(field), 1, nullptr) ? 0 : 1; }

}  // namespace

// libstdc++'s mutexes: counter -1 when free, 0 when held, above 0 the number
// of threads that wait on the semaphore.
extern "C" {

int __gthr_win32_once(__gthread_once_t* once, void (*func)(void)) {
    if (!once || !func) return EINVAL;
    if (once->done) return 0;
    if (InterlockedIncrement(&once->started) == 0) {
        func();
        MemoryBarrier();
        once->done = TRUE;
        return 0;
    }
    // Another thread runs the initialisation (a brief one: the runtime's
    // own); sleep in steps until it is done.
    while (!*static_cast<volatile int*>(&once->done)) Sleep(1);
    return 0;
}

int __gthr_win32_key_create(__gthread_key_t* key, void (*dtor)(void*)) {
    const DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return static_cast<int>(GetLastError());
    *key = index;
    // mingw-w64's runtime runs the destructor when a thread ends.
    const int status = dtor ? __mingwthr_key_dtor(index, dtor) : 0;
    for (int i = 0; i < kListed; ++i)
        if (InterlockedCompareExchange(&g_keys[i], static_cast<LONG>(index + 1), 0) == 0) break;
    return status;
}

int __gthr_win32_key_delete(__gthread_key_t key) {
    for (int i = 0; i < kListed; ++i)
        if (InterlockedCompareExchange(&g_keys[i], 0, static_cast<LONG>(key + 1)) == static_cast<LONG>(key + 1)) break;
    return TlsFree(key) ? 0 : static_cast<int>(GetLastError());
}

void* __gthr_win32_getspecific(__gthread_key_t key) {
    const DWORD last_error = GetLastError();
    void* value = TlsGetValue(key);
    SetLastError(last_error);
    return value;
}

int __gthr_win32_setspecific(__gthread_key_t key, const void* value) {
    return TlsSetValue(key, const_cast<void*>(value)) ? 0 : static_cast<int>(GetLastError());
}

void __gthr_win32_mutex_init_function(__gthread_mutex_t* m) {
    m->counter = -1;
    m->sema = nullptr;
}

int __gthr_win32_mutex_lock(__gthread_mutex_t* m) {
    if (InterlockedIncrement(&m->counter) == 0) return 0;
    if (wait_for(&m->sema) == 0) return 0;
    InterlockedDecrement(&m->counter);
    return 1;
}

int __gthr_win32_mutex_trylock(__gthread_mutex_t* m) {
    return InterlockedCompareExchange(&m->counter, 0, -1) < 0 ? 0 : 1;
}

int __gthr_win32_mutex_unlock(__gthread_mutex_t* m) {
    if (InterlockedDecrement(&m->counter) >= 0) return wake_one(&m->sema);
    return 0;
}

void __gthr_win32_mutex_destroy(__gthread_mutex_t* m) { close_semaphore_of(&m->sema); }

void __gthr_win32_recursive_mutex_init_function(__gthread_recursive_mutex_t* m) {
    m->counter = -1;
    m->depth = 0;
    m->owner = 0;
    m->sema = nullptr;
}

int __gthr_win32_recursive_mutex_lock(__gthread_recursive_mutex_t* m) {
    const DWORD me = GetCurrentThreadId();
    if (InterlockedIncrement(&m->counter) == 0) {
        m->depth = 1;
        m->owner = me;
        return 0;
    }
    if (m->owner == me) {
        InterlockedDecrement(&m->counter);
        ++m->depth;
        return 0;
    }
    if (wait_for(&m->sema) == 0) {
        m->depth = 1;
        m->owner = me;
        return 0;
    }
    InterlockedDecrement(&m->counter);
    return 1;
}

int __gthr_win32_recursive_mutex_trylock(__gthread_recursive_mutex_t* m) {
    const DWORD me = GetCurrentThreadId();
    if (InterlockedCompareExchange(&m->counter, 0, -1) < 0) {
        m->depth = 1;
        m->owner = me;
        return 0;
    }
    if (m->owner == me) {
        ++m->depth;
        return 0;
    }
    return 1;
}

int __gthr_win32_recursive_mutex_unlock(__gthread_recursive_mutex_t* m) {
    if (--m->depth > 0) return 0;
    m->owner = 0;
    if (InterlockedDecrement(&m->counter) >= 0) return wake_one(&m->sema);
    return 0;
}

int __gthr_win32_recursive_mutex_destroy(__gthread_recursive_mutex_t* m) {
    close_semaphore_of(&m->sema);
    return 0;
}

// CreateSemaphoreW as libgcc's unwinder calls it, through the import slot
// below. It asks only for unnamed semaphores.
HANDLE WINAPI vn_listed_create_semaphore(LPSECURITY_ATTRIBUTES attributes, LONG initial, LONG maximum, LPCWSTR name) {
    if (name) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const HANDLE h = CreateSemaphoreA(attributes, initial, maximum, nullptr);
    if (h) list(g_direct_semaphores, h);
    return h;
}

// The import slot of kernel32's CreateSemaphoreW: code that calls the
// function through it (as libgcc does) lands above.
extern void* vn_create_semaphore_w_slot __asm__("__imp__CreateSemaphoreW@16");
void* vn_create_semaphore_w_slot = reinterpret_cast<void*>(&vn_listed_create_semaphore);

}  // extern "C"

namespace vn::win32 {

void cxx_runtime_release() {
    for (int i = 0; i < kListed; ++i) {
        void* field = InterlockedExchangePointer(&g_mutex_slots[i], nullptr);
        if (!field) continue;
        if (void* h = InterlockedExchangePointer(static_cast<void* volatile*>(field), nullptr)) CloseHandle(h);
    }
    for (int i = 0; i < kListed; ++i)
        if (void* h = InterlockedExchangePointer(&g_direct_semaphores[i], nullptr)) CloseHandle(h);
    for (int i = 0; i < kListed; ++i) {
        const LONG listed = InterlockedExchange(&g_keys[i], 0);
        if (listed != 0) TlsFree(static_cast<DWORD>(listed - 1));
    }
    __gnu_cxx::__freeres();
}

}  // namespace vn::win32
