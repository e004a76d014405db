// Windows side of the clock and file seams (the DLL).
#include <windows.h>

#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"

namespace vn {
namespace {

// Milliseconds from the performance counter: GetTickCount moves in steps of
// the system timer (10-16 ms), which would blur the engine's 50 ms waits;
// the performance counter is monotonic and fine. GetTickCount remains the
// fallback where the counter is not available.
class Win32Clock final : public Clock {
public:
    Win32Clock() {
        LARGE_INTEGER f;
        if (QueryPerformanceFrequency(&f) && f.QuadPart > 0) freq_ = f.QuadPart;
    }

    std::uint32_t tick_ms() override {
        LARGE_INTEGER c;
        if (freq_ == 0 || !QueryPerformanceCounter(&c)) return GetTickCount();
        // Split to keep counter * 1000 from overflowing.
        const unsigned long long count = static_cast<unsigned long long>(c.QuadPart);
        const unsigned long long freq = static_cast<unsigned long long>(freq_);
        const unsigned long long ms = (count / freq) * 1000u + (count % freq) * 1000u / freq;
        return static_cast<std::uint32_t>(ms);  // wraps at 2^32, differences stay right
    }

    void sleep_ms(std::uint32_t ms) override { Sleep(ms); }

    LocalTime local_time() override {
        SYSTEMTIME t;
        GetLocalTime(&t);
        return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
    }

private:
    long long freq_ = 0;
};

class Win32Files final : public FileSystem {
public:
    bool exists(const std::string& path) override {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }

    bool create_empty(const std::string& path) override {
        const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        CloseHandle(h);
        return true;
    }

    bool append(const std::string& path, const std::string& data) override {
        // FILE_APPEND_DATA alone: every write lands at the end, also when
        // another process appends to the same trace file.
        const HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        std::size_t done = 0;
        bool ok = true;
        while (done < data.size()) {
            const std::size_t left = data.size() - done;
            const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!WriteFile(h, data.data() + done, chunk, &written, nullptr) || written == 0) {
                ok = false;
                break;
            }
            done += written;
        }
        CloseHandle(h);
        return ok;
    }
};

}  // namespace

Clock& system_clock() {
    static Win32Clock c;
    return c;
}

FileSystem& system_files() {
    static Win32Files f;
    return f;
}

namespace {
bool environment_flag(const char* name) {
    char value[8] = {};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n == 1 && value[0] == '1';
}
}  // namespace

bool quick_drain_from_environment() { return environment_flag("VELTRANOVA_QUICK_DRAIN"); }
bool quiet_drain_from_environment() { return environment_flag("VELTRANOVA_QUIET_DRAIN"); }

// The trace marker and the hourly trace files live in the root of drive C:.
LibraryOptions default_library_options() {
    return {"c:\\debugdll.log", "c:\\veltranovadll", "", quick_drain_from_environment(),
            quiet_drain_from_environment()};
}

}  // namespace vn
