// The one checked parser for every number read from outside: the journal,
// the server's API and its Last-Event-ID reader, the command line. Decimal
// digits only (a leading "-" only where the range goes below zero): no
// blanks, no "+", no other bytes, no overflow. Shared by the client and the
// forecourt server; pure code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vn::cli {

// The number in text when it lies from low to high; false (out untouched)
// for anything else, a number too large for 64 bits included.
inline bool parse_integer(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& out) {
    const bool negative = !text.empty() && text[0] == '-' && low < 0;
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 19) return false;
    std::uint64_t v = 0;  // 19 digits stay below 2^64
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
    if (v > kMax + (negative ? 1u : 0u)) return false;
    const std::int64_t n =
        negative ? (v == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(v)) : static_cast<std::int64_t>(v);
    if (n < low || n > high) return false;
    out = n;
    return true;
}

// A command-line number from low to high (ports, seconds, positions).
inline bool parse_number(std::string_view text, int low, int high, int& out) {
    std::int64_t v = 0;
    if (!parse_integer(text, low, high, v)) return false;
    out = static_cast<int>(v);
    return true;
}

}  // namespace vn::cli
