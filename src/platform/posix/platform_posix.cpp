// POSIX side of the clock and file seams (the native build).
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/options.h"

namespace vn {
namespace {

class PosixClock final : public Clock {
public:
    std::uint32_t tick_ms() override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // The cast keeps the low 32 bits, so the count wraps after 2^32 ms (about 49.7 days);
        // unsigned differences stay right across one wrap. The monotonic clock keeps wall-clock
        // changes out of them.
        return static_cast<std::uint32_t>(static_cast<unsigned long long>(ts.tv_sec) * 1000u +
                                          static_cast<unsigned long long>(ts.tv_nsec) / 1000000u);
    }
    void sleep_ms(std::uint32_t ms) override {
        // 1500 ms becomes 1 s and 500000000 ns; the split keeps tv_nsec below one second, as
        // nanosleep requires.
        timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
        // A signal ends the sleep early; nanosleep then writes the time left into ts, so the retry
        // sleeps only the remainder.
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    LocalTime local_time() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm t{};
        localtime_r(&ts.tv_sec, &t);
        return {t.tm_year + 1900,
                t.tm_mon + 1,
                t.tm_mday,
                t.tm_hour,
                t.tm_min,
                t.tm_sec,
                static_cast<int>(ts.tv_nsec / 1000000)};
    }
};

class PosixFiles final : public FileSystem {
public:
    bool exists(const std::string& path) override {
        struct stat st {};
        // True for a directory too; any stat failure, such as an unsearchable parent folder,
        // counts as absent.
        return ::stat(path.c_str(), &st) == 0;
    }
    bool create_empty(const std::string& path) override {
        // O_TRUNC empties a file that already exists.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        ::close(fd);
        return true;
    }
    bool append(const std::string& path, const std::string& data) override {
        // Without O_CREAT a missing file makes this fail, so create_empty has to come first.
        // O_APPEND puts each write at the current end.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return false;
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        // False after a partial write as well; the bytes already written stay in the file.
        return done == data.size();
    }
};

}  // namespace

Clock& system_clock() {
    static PosixClock c;
    return c;
}

FileSystem& system_files() {
    static PosixFiles f;
    return f;
}

namespace {
bool environment_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && std::string(v) == "1";
}
}  // namespace

bool quick_drain_from_environment() { return environment_flag("VELTRANOVA_QUICK_DRAIN"); }
bool quiet_drain_from_environment() { return environment_flag("VELTRANOVA_QUIET_DRAIN"); }

LibraryOptions default_library_options() {
    return {"/tmp/debugdll.log", "/tmp/veltranovadll", "", quick_drain_from_environment(),
            quiet_drain_from_environment()};
}

}  // namespace vn
