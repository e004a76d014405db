/*
 * Puts the UTC time before a line and passes it to write_log under one mutex, so lines keep their
 * times' order.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

#include "journal_export.h"
#include "os.h"

namespace vn::server {

namespace {
std::mutex g_log_mutex;
}  // namespace

void log_line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::string t = cli::utc_text(cli::os::wall_us());
    if (t.size() > 23) t = t.substr(0, 23) + "Z";  // milliseconds are enough here
    write_log(t + " " + text + "\n");
}

}  // namespace vn::server
