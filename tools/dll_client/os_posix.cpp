// The client's system seam on POSIX: the native build's client.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "os.h"

namespace vn::cli::os {
namespace {

std::atomic<bool> g_stop{false};
std::mutex g_sleep_mutex;
std::condition_variable g_sleep_cv;

std::int64_t clock_us(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The folder that holds path, for the fsync that makes a new entry durable.
std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::int64_t wall_us() { return clock_us(CLOCK_REALTIME); }
std::int64_t monotonic_us() { return clock_us(CLOCK_MONOTONIC); }

double cpu_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

bool stdout_is_terminal() { return isatty(1) == 1; }

void binary_stdout() {}

std::string error_text(unsigned long code) {
    return std::string(std::strerror(static_cast<int>(code))) + " (errno " + std::to_string(code) + ")";
}

void write_out(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// The signals are blocked in every thread and taken by one thread of their
// own with sigwait, so no system call of the library is ever interrupted
// by them (an interrupted wait could end an exchange early).
void watch_stop_requests() {
    static std::once_flag once;
    std::call_once(once, [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        std::thread([set] {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                if (g_stop.exchange(true)) _exit(128 + sig);  // asked twice: at once
                std::lock_guard<std::mutex> lock(g_sleep_mutex);
                g_sleep_cv.notify_all();
            }
        }).detach();
    });
}

void request_stop() {
    g_stop = true;
    std::lock_guard<std::mutex> lock(g_sleep_mutex);
    g_sleep_cv.notify_all();
}

bool stop_requested() { return g_stop.load(); }
void stopped() {}

void sleep_ms(int ms) {
    std::unique_lock<std::mutex> lock(g_sleep_mutex);
    g_sleep_cv.wait_for(lock, std::chrono::milliseconds(ms), [] { return g_stop.load(); });
}

std::optional<std::string> environment(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

bool set_environment(const char* name, const std::string& value) { return ::setenv(name, value.c_str(), 1) == 0; }

bool read_file(const std::string& path, std::string& out, bool& exists) {
    out.clear();
    exists = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    exists = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

struct JournalFile::Handle {
    int fd = -1;
    std::string error;  // why the last append failed
};

JournalFile::JournalFile(std::unique_ptr<Handle> h) : h_(std::move(h)) {}

JournalFile::~JournalFile() {
    if (h_ && h_->fd >= 0) ::close(h_->fd);
}

std::unique_ptr<JournalFile> JournalFile::open(const std::string& path, bool& created, std::string& error) {
    created = false;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    }
    if (fd < 0) {
        error = errno_text("cannot open " + path);
        return nullptr;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = path + " is in use by another capture";
        ::close(fd);
        return nullptr;
    }
    if (created) {
        // The new directory entry must survive a crash as well as the lines.
        const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const bool synced = dir >= 0 && ::fsync(fd) == 0 && ::fsync(dir) == 0;
        if (dir >= 0) ::close(dir);
        if (!synced) {
            error = errno_text("cannot make " + path + " durable");
            ::close(fd);
            return nullptr;
        }
    }
    auto h = std::make_unique<Handle>();
    h->fd = fd;
    return std::unique_ptr<JournalFile>(new JournalFile(std::move(h)));
}

bool JournalFile::append_durable(std::string_view bytes) {
    errno = 0;
    if (!write_all(h_->fd, bytes)) {
        h_->error = errno ? std::strerror(errno) : "nothing was written";
        return false;
    }
    for (;;) {
        if (::fsync(h_->fd) == 0) return true;
        if (errno != EINTR) {
            h_->error = std::strerror(errno);
            return false;
        }
    }
}

std::string JournalFile::error() const { return h_->error; }

}  // namespace vn::cli::os
