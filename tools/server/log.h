// The server's log: each line with its UTC time in front, on standard
// output and, once a log file is opened, in that file too, rotated by
// size; from any thread. Owns the file; nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace vn::server {

void log_line(const std::string& text);

struct LogOptions {
    std::string path;                            // none: standard output only
    std::uint64_t max_bytes = 10 * 1024 * 1024;  // a file grows to this, then is rotated
    int keep = 5;                                // rotated files kept: PATH.1 (the newest) to PATH.keep
};

// From now on lines go to options.path too (appended), the lines written
// before it first (up to 64 KiB of them). False with a reason when it
// cannot be opened.
bool open_log_file(const LogOptions& options, std::string& error);
void close_log_file();
// One whole line, its newline included, as it is (log_line puts the time
// in front). A line that would take the file past max_bytes first rotates
// it: PATH.keep is removed, PATH.n becomes PATH.n+1, PATH becomes PATH.1
// and a new PATH begins. A line is never split between two files; a line
// longer than max_bytes gets a file of its own.
void write_log(const std::string& line);

}  // namespace vn::server
