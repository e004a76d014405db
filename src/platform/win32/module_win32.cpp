// The DLL's lifetime as the platform layer sees it (see module.h).
#include <windows.h>

#include "platform/win32/module.h"

namespace vn::win32 {
namespace {
volatile LONG g_process_exiting = 0;
}

bool module_attach() {
    if (!thread_records_attach()) return false;
    link_lock_create();
    return true;
}

void module_thread_detach() {
    if (process_exiting()) return;
    thread_records_thread_detach();
}

void module_detach() {
    thread_records_detach();
    link_lock_destroy();
    cxx_runtime_release();
}

void module_process_exit() { InterlockedExchange(&g_process_exiting, 1); }

bool process_exiting() { return g_process_exiting != 0; }

}  // namespace vn::win32
