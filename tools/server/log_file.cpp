// The log file and its rotation (log.h): plain C stdio, no clock, the same
// on both platforms.
#include "log.h"

#include <cstdio>
#include <mutex>

namespace vn::server {
namespace {

std::mutex g_mutex;
LogOptions g_options;
std::FILE* g_file = nullptr;
std::uint64_t g_size = 0;
// Lines written before a log file was opened (a service's first steps), up
// to a bound: they begin the file.
std::string g_early;
constexpr std::size_t kEarlyLimit = 64 * 1024;

std::string numbered(int n) { return g_options.path + "." + std::to_string(n); }

// Under the mutex. On Windows a rename does not replace a file: each
// target is removed first.
void rotate() {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    std::remove(numbered(g_options.keep).c_str());
    for (int n = g_options.keep - 1; n >= 1; --n) std::rename(numbered(n).c_str(), numbered(n + 1).c_str());
    std::rename(g_options.path.c_str(), numbered(1).c_str());
    g_file = std::fopen(g_options.path.c_str(), "ab");
    g_size = 0;
}

}  // namespace

bool open_log_file(const LogOptions& options, std::string& error) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_options = options;
    if (g_options.keep < 1) g_options.keep = 1;
    g_file = std::fopen(options.path.c_str(), "ab");
    if (!g_file) {
        error = "cannot open the log file " + options.path;
        return false;
    }
    std::fseek(g_file, 0, SEEK_END);
    const long at = std::ftell(g_file);
    g_size = at > 0 ? static_cast<std::uint64_t>(at) : 0;
    std::fwrite(g_early.data(), 1, g_early.size(), g_file);
    std::fflush(g_file);
    g_size += g_early.size();
    g_early.clear();
    return true;
}

void close_log_file() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    g_options.path.clear();
}

void write_log(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    if (g_options.path.empty()) {
        if (g_early.size() + line.size() <= kEarlyLimit) g_early += line;
        return;
    }
    if (g_size > 0 && g_size + line.size() > g_options.max_bytes) rotate();
    if (!g_file) g_file = std::fopen(g_options.path.c_str(), "ab");  // after a failed rotation
    if (!g_file) return;
    std::fwrite(line.data(), 1, line.size(), g_file);
    std::fflush(g_file);
    g_size += line.size();
}

}  // namespace vn::server
