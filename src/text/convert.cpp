/*
 * Turns numbers into text and text into numbers with a fixed decimal comma. The decimal functions
 * take the comma from settings(), so what format_fixed writes parse_decimal reads back, up to its
 * length limit. Both parsers trim blanks first, report bad input by returning false, and store
 * through the pointer only on success.
 */
#include "text/convert.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace vn::text {

const Settings& settings() {
    static const Settings s;
    return s;
}

std::string format_fixed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    if (decimals > 18) decimals = 18;
    if (!std::isfinite(value)) return "0";
    // Large enough for any finite double: a sign, 309 whole digits, the radix character and 18
    // decimals make 329 characters.
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "0";
    std::string out(buf, static_cast<std::size_t>(n));
    // Whatever radix character the C library used becomes the decimal comma;
    // "%f" never groups thousands.
    for (char& c : out) {
        if (c != '-' && (c < '0' || c > '9')) c = settings().decimal_separator;
    }
    return out;
}

namespace {

std::string_view trim_blanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return t;
}

}  // namespace

bool parse_decimal(std::string_view text, double* value) {
    text = trim_blanks(text);
    if (text.empty() || text.size() > 64) return false;
    std::size_t i = 0;
    const bool negative = text[0] == '-';
    if (text[0] == '+' || text[0] == '-') ++i;
    // Digits accumulated as an exact integer and a power of ten: no strtod,
    // whose radix character follows the C locale.
    long double whole = 0, scale = 1;
    bool any_digit = false, seen_comma = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            // The comma only starts the scaling: "3,75" gives whole 375 and scale 100, hence 3.75.
            // A second comma or a thousands point ends in false.
            whole = whole * 10 + (c - '0');
            if (seen_comma) scale *= 10;
            any_digit = true;
        } else if (c == settings().decimal_separator && !seen_comma) {
            seen_comma = true;
        } else {
            return false;
        }
    }
    // Rejects a lone sign or comma; "5," and ",5" pass.
    if (!any_digit) return false;
    *value = static_cast<double>((negative ? -whole : whole) / scale);
    return true;
}

bool parse_int(std::string_view text, std::int32_t* value) {
    text = trim_blanks(text);
    if (text.empty()) return false;
    std::size_t i = 0;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        ++i;
    }
    if (i == text.size()) return false;
    long long n = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        n = n * 10 + (c - '0');
        // Checked at each digit, so n cannot overflow however long the text is. 2147483648 must
        // pass here because it is valid after a minus sign; the range test below refuses it
        // without one.
        if (n > 2147483648LL) return false;
    }
    if (negative) n = -n;
    if (n > 2147483647LL || n < -2147483648LL) return false;
    *value = static_cast<std::int32_t>(n);
    return true;
}

// The width counts digits only, not the sign: -5 with width 3 gives "-005".
std::string zero_pad(long long n, int width) {
    std::string digits = std::to_string(n < 0 ? -n : n);
    while (static_cast<int>(digits.size()) < width) digits.insert(digits.begin(), '0');
    return n < 0 ? "-" + digits : digits;
}

}  // namespace vn::text
