// What DllMain tells the platform layer of the DLL, and what the layer's
// parts tell each other about the module's lifetime.
//
// A load and an unload of the DLL give back everything they took: the TLS
// index of the per-thread records, every thread's record, the link lock and
// its events, and what the statically linked C++ runtime would otherwise
// keep per load (see cxx_runtime_win32.cpp).
#pragma once

namespace vn::win32 {

// DLL_PROCESS_ATTACH, before anything else of the library runs. False when
// the TLS index cannot be had: the load then fails cleanly.
bool module_attach();
// DLL_THREAD_DETACH: frees the ending thread's record.
void module_thread_detach();
// DLL_PROCESS_DETACH through FreeLibrary (lpReserved null), after the
// library state is gone: frees every thread's record, the TLS index, the
// link lock and the runtime's leftovers.
void module_detach();
// DLL_PROCESS_DETACH at process exit (lpReserved not null): the other
// threads are gone, perhaps while holding a lock, so nothing is freed and no
// lock is taken from here on.
void module_process_exit();
bool process_exiting();

// The parts, called by the functions above.
bool thread_records_attach();
void thread_records_thread_detach();
void thread_records_detach();
void link_lock_create();
void link_lock_destroy();
void cxx_runtime_release();

}  // namespace vn::win32
