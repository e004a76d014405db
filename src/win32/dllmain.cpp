// The library's entry point. It runs under the loader lock: nothing here
// starts a thread, waits for one, or starts Winsock (that happens on the
// first TCP open).
//
// Thread attach and detach do nothing here, yet DisableThreadLibraryCalls is
// deliberately not called: the per-thread returned texts are thread_local
// objects, freed when their thread ends by the module's TLS callbacks, which
// run on the same thread notifications. (The loader ignores the call for a
// module with a TLS directory anyway, and every mingw module has one.)
#include <windows.h>

#include "core/library.h"
#include "core/version.h"
#include "win32/tray.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    // The shell calls without a notification area leave an error code
    // behind; the caller of LoadLibrary or FreeLibrary should not see it.
    const DWORD last_error = GetLastError();
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        try {
            vn::Library::load();
        } catch (...) {
        }
        try {
            vn::indicator_show(module, vn::indicator_hint());
        } catch (...) {
        }
        break;
    case DLL_PROCESS_DETACH:
        if (reserved == nullptr) {
            // FreeLibrary: the application has stopped calling in. The icon
            // goes first, its window and class with it, then the links.
            try {
                vn::indicator_remove();
            } catch (...) {
            }
            try {
                vn::Library::unload();
            } catch (...) {
            }
        } else {
            // Process exit: the other threads are gone, possibly in the
            // middle of a call and holding the link lock. Take no lock and
            // free nothing; the system closes the port and the socket. Only
            // the icon is taken out of the notification area.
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
