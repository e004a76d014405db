// The notification-area indicator over Shell_NotifyIcon.
//
// The icon belongs to a hidden window of the thread that loaded the
// library. That window is top-level and never shown: the shell announces a
// re-created taskbar by broadcasting "TaskbarCreated" to top-level windows
// only (a message-only window never hears it), and the icon is then added
// again. Without a shell, RegisterClass and CreateWindowEx still succeed and
// Shell_NotifyIcon fails at once; the library then runs without an icon,
// and a shell that starts later still gets it through "TaskbarCreated".
#include "win32/tray.h"

#include <windows.h>
#include <shellapi.h>

#include <cstring>

namespace vn {
namespace {

constexpr char kWindowClass[] = "VeltranovaIndicator";
constexpr UINT kIconId = 1;
constexpr std::size_t kMaxHint = 23;

// Plain data, no destructor: nothing here runs after the module's
// static destructors.
struct Indicator {
    HINSTANCE module;
    bool class_registered;
    HWND window;
    HICON icon;
    UINT taskbar_created;
    NOTIFYICONDATAA data;
};
Indicator g_indicator;

void add_icon() {
    if (g_indicator.window) Shell_NotifyIconA(NIM_ADD, &g_indicator.data);
}

// Exceptions must not leave this procedure: i686 unwinding (DWARF-2)
// cannot cross the user32 frames that call it.
LRESULT CALLBACK indicator_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    try {
        if (g_indicator.taskbar_created != 0 && message == g_indicator.taskbar_created) {
            add_icon();
            return 0;
        }
        return DefWindowProcA(window, message, wparam, lparam);
    } catch (...) {
        return 0;
    }
}

// An elevated process on Vista and later filters messages from the
// (unelevated) shell; let "TaskbarCreated" through where the call exists.
void allow_taskbar_created(HWND window, UINT message) {
    using FilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, void*);
    const HMODULE user32 = GetModuleHandleA("user32.dll");
    if (!user32) return;
    const FARPROC proc = GetProcAddress(user32, "ChangeWindowMessageFilterEx");
    if (!proc) return;
    FilterFn filter;
    static_assert(sizeof filter == sizeof proc, "function pointer sizes");
    std::memcpy(&filter, &proc, sizeof filter);
    filter(window, message, 1 /* MSGFLT_ALLOW */, nullptr);
}

bool window_is_ours(HWND window) {
    if (!window || !IsWindow(window)) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    return pid == GetCurrentProcessId();
}

}  // namespace

void indicator_show(void* module, const std::string& hint) {
    try {
        if (g_indicator.window || g_indicator.class_registered) indicator_remove();
        const HINSTANCE instance = static_cast<HINSTANCE>(module);
        g_indicator.module = instance;
        g_indicator.taskbar_created = RegisterWindowMessageA("TaskbarCreated");

        WNDCLASSA wc;
        std::memset(&wc, 0, sizeof wc);
        wc.lpfnWndProc = indicator_proc;
        wc.hInstance = instance;
        wc.lpszClassName = kWindowClass;
        // A class left behind by an earlier load of this module at the same
        // address has this very procedure; it may be used as it is.
        if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return;
        g_indicator.class_registered = true;

        // Top-level (no parent, not HWND_MESSAGE), never made visible.
        const HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                            instance, nullptr);
        if (!window) return;
        g_indicator.window = window;
        if (g_indicator.taskbar_created != 0) allow_taskbar_created(window, g_indicator.taskbar_created);

        g_indicator.icon = static_cast<HICON>(LoadImageA(instance, "MAIN", IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));

        NOTIFYICONDATAA& d = g_indicator.data;
        std::memset(&d, 0, sizeof d);
        // The first layout of the structure (a 64-character tip) is the one
        // every shell version accepts.
        d.cbSize = NOTIFYICONDATAA_V1_SIZE;
        d.hWnd = window;
        d.uID = kIconId;
        d.uFlags = NIF_TIP | (g_indicator.icon ? NIF_ICON : 0u);
        d.hIcon = g_indicator.icon;
        const std::size_t n = hint.size() < kMaxHint ? hint.size() : kMaxHint;
        std::memcpy(d.szTip, hint.data(), n);
        d.szTip[n] = '\0';

        add_icon();
    } catch (...) {
        // No indicator; the library works without it.
    }
}

void indicator_remove() {
    try {
        if (g_indicator.window) {
            Shell_NotifyIconA(NIM_DELETE, &g_indicator.data);
            if (window_is_ours(g_indicator.window) && !DestroyWindow(g_indicator.window)) {
                // Only the creating thread may destroy the window (FreeLibrary
                // may run on another). Leave it to DefWindowProc, so that a
                // later "TaskbarCreated" runs no code of this module.
                SetWindowLongPtrA(g_indicator.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcA));
            }
        }
        if (g_indicator.class_registered) UnregisterClassA(kWindowClass, g_indicator.module);
        if (g_indicator.icon) DestroyIcon(g_indicator.icon);
    } catch (...) {
    }
    std::memset(&g_indicator, 0, sizeof g_indicator);
}

void indicator_remove_icon_only() {
    if (g_indicator.window) Shell_NotifyIconA(NIM_DELETE, &g_indicator.data);
}

}  // namespace vn
