// A command-line number: decimal digits only, at most six of them, from
// low to high. Shared by the client and the forecourt server.
#pragma once

#include <string>

namespace vn::cli {

inline bool parse_number(const std::string& text, int low, int high, int& out) {
    if (text.empty() || text.size() > 6) return false;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

}  // namespace vn::cli
