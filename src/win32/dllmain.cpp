// The library's entry point. It runs under the loader lock: nothing here
// starts a thread, waits for one, or starts Winsock (that happens on the
// first TCP open).
//
// DisableThreadLibraryCalls is deliberately not called: a thread's record
// (its returned text, its C++ exception state) is freed on its
// DLL_THREAD_DETACH. A load and an unload give back everything they took
// (see platform/win32/module.h), so an application may reload the library
// as often as it likes.
#include <windows.h>

#include "core/library.h"
#include "core/version.h"
#include "platform/win32/module.h"
#include "win32/tray.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    // The shell calls without a notification area leave an error code
    // behind; the caller of LoadLibrary or FreeLibrary should not see it.
    const DWORD last_error = GetLastError();
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Without its TLS index the library cannot keep per-thread state:
        // the load fails (the loader then sends the detach below).
        if (!vn::win32::module_attach()) return FALSE;
        try {
            vn::Library::load();
        } catch (...) {
        }
        try {
            vn::indicator_show(module, vn::indicator_hint());
        } catch (...) {
        }
        break;
    case DLL_THREAD_DETACH:
        vn::win32::module_thread_detach();
        break;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr) {
            // FreeLibrary: the application has stopped calling in. The icon
            // goes first, its window and class with it, then the links, then
            // the threads' records, the link lock and the runtime's share.
            try {
                vn::indicator_remove();
            } catch (...) {
            }
            try {
                vn::Library::unload();
            } catch (...) {
            }
            vn::win32::module_detach();
        } else {
            // Process exit: the other threads are gone, possibly in the
            // middle of a call and holding the link lock. Take no lock and
            // free nothing; the system closes the port and the socket. Only
            // the icon is taken out of the notification area.
            vn::win32::module_process_exit();
            try {
                vn::indicator_remove_icon_only();
            } catch (...) {
            }
        }
        break;
    default:
        break;
    }
    SetLastError(last_error);
    return TRUE;
}
