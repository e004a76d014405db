#include "engine/trace.h"

#include "text/convert.h"

namespace vn {

using text::zero_pad;

bool Trace::on() { return files_.exists(marker_); }

std::string Trace::file_for(const LocalTime& t) const {
    return prefix_ + zero_pad(t.day, 2) + zero_pad(t.month, 2) + "-" + zero_pad(t.hour, 2) + ".log";
}

bool Trace::append_line(const std::string& message) {
    const LocalTime t = clock_.local_time();
    const std::string file = file_for(t);
    std::string line = zero_pad(t.hour, 2) + ":" + zero_pad(t.minute, 2) + ":" + zero_pad(t.second, 2) + ":" +
                       zero_pad(t.ms, 3) + " - " + message + "\r\n";
    if (!files_.exists(file) && !files_.create_empty(file)) return false;
    // A file another process holds is not retried: the line is lost, the
    // exchange goes on.
    return files_.append(file, line);
}

}  // namespace vn
