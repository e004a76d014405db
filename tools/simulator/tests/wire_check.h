// The controller's frame rules written out for the simulator's tests,
// independently of the simulator's own code: the command checksum and the
// library's reply check.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>

namespace wire {

// A head completed with its checksum: the 8-bit sum of the character codes
// after the "(", as two uppercase hexadecimal digits, then ")".
inline std::string cs(const std::string& head) {
    unsigned sum = 0;
    for (std::size_t i = 1; i < head.size(); ++i) sum += static_cast<unsigned char>(head[i]);
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", sum & 0xFFu);
    return head + buf + ")";
}

// The library's reply check: a 34-character reply sums the fifteen
// hexadecimal pairs of its positions 2-31, any other the character codes of
// its positions 2 to length-3; the two characters before the final ")" must
// be that sum. "(0)" never passes.
inline bool check_reply(const std::string& r) {
    if (r == "(0)" || r.size() < 3 || r.back() != ')') return false;
    unsigned sum = 0;
    if (r.size() == 34) {
        for (std::size_t i = 1; i < 31; i += 2) {
            const auto hi = static_cast<unsigned char>(r[i]), lo = static_cast<unsigned char>(r[i + 1]);
            if (!std::isxdigit(hi) || !std::isxdigit(lo)) return false;
            sum += static_cast<unsigned>(std::stoi(r.substr(i, 2), nullptr, 16));
        }
    } else {
        for (std::size_t i = 1; i + 3 < r.size(); ++i) sum += static_cast<unsigned char>(r[i]);
    }
    char want[3];
    std::snprintf(want, sizeof want, "%02X", sum & 0xFFu);
    return r.compare(r.size() - 3, 2, want) == 0;
}

// Characters `from`..`to` of `r`, 1-based and both included, as the
// protocol counts them.
inline std::string at(const std::string& r, std::size_t from, std::size_t to) {
    return r.substr(from - 1, to - from + 1);
}

}  // namespace wire
