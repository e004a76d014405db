// The trace log: while the marker file exists, every transmission and
// reception is appended to the file of the current hour,
// prefix + "ddmm-hh" + ".log", as "hh:nn:ss:zzz - " + message + CR LF.
// The file is opened and closed for every line.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/files.h"

namespace vn {

class Trace {
public:
    Trace(FileSystem& files, Clock& clock, std::string marker_path, std::string file_prefix)
        : files_(files), clock_(clock), marker_(std::move(marker_path)), prefix_(std::move(file_prefix)) {}

    // Whether tracing is on right now (the marker file exists).
    bool on();
    // Appends one line to the current hour's file, creating it when
    // missing; false when the line could not be written.
    bool append_line(const std::string& message);

    // The file name for a moment (exposed for tests).
    std::string file_for(const LocalTime& t) const;

    void set_paths(std::string marker_path, std::string file_prefix) {
        marker_ = std::move(marker_path);
        prefix_ = std::move(file_prefix);
    }

private:
    FileSystem& files_;
    Clock& clock_;
    std::string marker_;
    std::string prefix_;
};

}  // namespace vn
