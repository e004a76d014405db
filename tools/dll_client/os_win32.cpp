// The client's system seam on Windows.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "os.h"

namespace vn::cli::os {
namespace {

volatile LONG g_stop = 0;
HANDLE g_wake = nullptr;      // set on a stop request: sleeps end
HANDLE g_finished = nullptr;  // set by stopped(): a closing console may go on

using PreciseTime = VOID(WINAPI*)(LPFILETIME);

// 100-ns intervals since 1601 to microseconds since 1970.
std::int64_t filetime_us(const FILETIME& f) {
    const std::uint64_t t = (static_cast<std::uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    return static_cast<std::int64_t>(t / 10) - 11644473600LL * 1000000LL;
}

// The system's words for an error code, and its number.
std::string system_text(DWORD code) {
    char buf[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                             sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\r' || buf[n - 1] == '\n' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    std::string text(buf, n);
    return (text.empty() ? std::string("error") : text) + " (error " + std::to_string(code) + ")";
}

std::string failure(const std::string& what) { return what + ": " + system_text(GetLastError()); }

BOOL WINAPI on_console_event(DWORD event) {
    if (InterlockedExchange(&g_stop, 1) != 0 && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT))
        ExitProcess(130);  // asked twice: at once
    if (g_wake) SetEvent(g_wake);
    // The console is going away: the process ends when this returns, so
    // let the sale in hand finish first.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        if (g_finished) WaitForSingleObject(g_finished, 4000);
    }
    return TRUE;
}

}  // namespace

std::int64_t wall_us() {
    static const PreciseTime precise = reinterpret_cast<PreciseTime>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetSystemTimePreciseAsFileTime")));
    FILETIME f;
    if (precise)
        precise(&f);
    else
        GetSystemTimeAsFileTime(&f);
    return filetime_us(f);
}

std::int64_t monotonic_us() {
    static LARGE_INTEGER freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<std::int64_t>(static_cast<double>(now.QuadPart) * 1e6 / static_cast<double>(freq.QuadPart));
}

double cpu_ms() {
    FILETIME c, e, k, u;
    GetProcessTimes(GetCurrentProcess(), &c, &e, &k, &u);
    auto ms = [](const FILETIME& f) {
        return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) /
               10000.0;
    };
    return ms(k) + ms(u);
}

bool stdout_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

void binary_stdout() {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
}

std::string error_text(unsigned long code) { return system_text(static_cast<DWORD>(code)); }

void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void watch_stop_requests() {
    if (g_wake) return;
    g_wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

void request_stop() {
    InterlockedExchange(&g_stop, 1);
    if (g_wake) SetEvent(g_wake);
}

bool stop_requested() { return InterlockedCompareExchange(&g_stop, 0, 0) != 0; }

void stopped() {
    if (g_finished) SetEvent(g_finished);
}

void sleep_ms(int ms) {
    if (ms <= 0) return;
    if (g_wake)
        WaitForSingleObject(g_wake, static_cast<DWORD>(ms));
    else
        Sleep(static_cast<DWORD>(ms));
}

std::optional<std::string> environment(const char* name) {
    SetLastError(0);
    const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
    if (size == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
        return std::string();
    }
    std::string value(size, '\0');
    const DWORD n = GetEnvironmentVariableA(name, value.data(), size);
    value.resize(n < size ? n : 0);
    return value;
}

bool set_environment(const char* name, const std::string& value) {
    return SetEnvironmentVariableA(name, value.c_str()) != 0;
}

bool read_file(const std::string& path, std::string& out, bool& exists) {
    out.clear();
    exists = false;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    exists = true;
    char buf[65536];
    DWORD n = 0;
    bool ok = true;
    for (;;) {
        if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0) break;
        out.append(buf, n);
    }
    CloseHandle(h);
    return ok;
}

struct JournalFile::Handle {
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string error;  // why the last append failed
};

JournalFile::JournalFile(std::unique_ptr<Handle> h) : h_(std::move(h)) {}

JournalFile::~JournalFile() {
    if (h_ && h_->file != INVALID_HANDLE_VALUE) CloseHandle(h_->file);
}

std::unique_ptr<JournalFile> JournalFile::open(const std::string& path, bool& created, std::string& error) {
    // Appending only; others may read it, nobody else may write it.
    HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = GetLastError() == ERROR_SHARING_VIOLATION ? path + " is in use by another capture"
                                                          : failure("cannot open " + path);
        return nullptr;
    }
    created = GetLastError() != ERROR_ALREADY_EXISTS;
    if (created) {
        if (!FlushFileBuffers(h)) {
            error = failure("cannot make " + path + " durable");
            CloseHandle(h);
            return nullptr;
        }
        // The new directory entry: a directory handle flushes where the file
        // system allows it (NTFS journals the entry itself otherwise).
        std::string folder = ".";
        const std::size_t slash = path.find_last_of("\\/");
        if (slash != std::string::npos) folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
        HANDLE dir = CreateFileA(folder.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (dir != INVALID_HANDLE_VALUE) {
            FlushFileBuffers(dir);
            CloseHandle(dir);
        }
    }
    auto handle = std::make_unique<Handle>();
    handle->file = h;
    return std::unique_ptr<JournalFile>(new JournalFile(std::move(handle)));
}

bool JournalFile::append_durable(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(h_->file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            h_->error = system_text(GetLastError());
            return false;
        }
        if (written == 0) {
            h_->error = "nothing was written";
            return false;
        }
        bytes.remove_prefix(written);
    }
    if (FlushFileBuffers(h_->file)) return true;
    h_->error = system_text(GetLastError());
    return false;
}

std::string JournalFile::error() const { return h_->error; }

}  // namespace vn::cli::os
