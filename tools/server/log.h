// The server's log: one line on standard output with the time in front,
// flushed, from any thread. Nothing else.
#pragma once

#include <string>

namespace vn::server {

void log_line(const std::string& text);

}  // namespace vn::server
