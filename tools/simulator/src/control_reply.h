// The control channel's answers, shared by the subjects' control commands:
// "ok" after a command's lines, "err WHY" for a command refused.
#pragma once

#include <cctype>
#include <string>

namespace vsim {

inline const std::string kOk = "ok\n";

inline std::string err(const std::string& why) { return "err " + why + "\n"; }

// A non-empty run of decimal digits (positions, counts, milliseconds).
inline bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

}  // namespace vsim
