/*
 * Converts between doubles and the digit texts of the controller's commands and replies. On the
 * way out, format_plain does the rounding and places the comma, and price_digits,
 * preset_characters and format_fixed_digits cut, pad or refuse its text, with format_general
 * supplying the value shown in a refusal. On the way in, digit fields go through the text
 * conversions or are read as hexadecimal here, and a field that cannot be read becomes 0 instead
 * of an error. Nothing is stored between calls, but the separator comes from text::settings() each
 * time, so it must not change between writing a number and splitting it.
 */
#include "protocol/codecs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "text/convert.h"

namespace vn::protocol {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// n in decimal with at least two digits, of which the first two are kept.
std::string two_digits(unsigned long n) {
    std::string s = std::to_string(n);
    if (s.size() < 2) s.insert(s.begin(), '0');
    // Larger numbers lose their last digits: the count "FFFFFFFF" is 1193046 hours and shows as
    // "11".
    return s.substr(0, 2);
}

}  // namespace

std::string format_general(double value) {
    if (!std::isfinite(value)) return "0";
    if (value == 0) return "0";  // also -0
    // "%.15g" rounds to 15 significant digits, drops trailing zeros and
    // chooses the exponent form on the same bounds as the general form
    // (exponent below -4 or from 15 on). Only the radix character (whatever
    // the C locale makes it) and the exponent's spelling are rewritten.
    char buf[64];
    // The longest text of this format, such as -1.23456789012345e-300, has 22 characters, so the
    // buffer leaves ample room.
    const int n = std::snprintf(buf, sizeof buf, "%.15g", value);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "0";
    const std::string raw(buf, static_cast<std::size_t>(n));
    const std::size_t e = raw.find_first_of("eE");
    std::string out;
    for (std::size_t i = 0; i < (e == std::string::npos ? raw.size() : e); ++i) {
        const char c = raw[i];
        // Before the exponent, whatever is neither a digit nor a minus must be the radix
        // character, so it can be replaced without asking the locale which one it uses.
        out += (c == '-' || (c >= '0' && c <= '9')) ? c : text::settings().decimal_separator;
    }
    if (e != std::string::npos) {
        // Reading the exponent as a number drops its plus sign and leading zeros: "e-05" becomes
        // "E-5" and "e+20" becomes "E20".
        const long exponent = std::strtol(raw.c_str() + e + 1, nullptr, 10);
        out += 'E';
        if (exponent < 0) out += '-';
        out += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    return out;
}

std::string format_plain(double value) {
    if (!std::isfinite(value) || value == 0) return "0";  // also -0
    // "%.14e" rounds to the same 15 significant digits as the general form
    // and always shows the exponent, which places the comma.
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%.14e", value);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return "0";
    const std::string raw(buf, static_cast<std::size_t>(n));
    const std::size_t e = raw.find_first_of("eE");
    if (e == std::string::npos) return "0";
    std::string digits;
    // Leaves out the sign and the radix character. For -12.5 the raw text is
    // "-1.25000000000000e+01", which gives "125" once the trailing zeros are gone, with exponent
    // 1.
    for (std::size_t i = 0; i < e; ++i)
        if (raw[i] >= '0' && raw[i] <= '9') digits += raw[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const long exponent = std::strtol(raw.c_str() + e + 1, nullptr, 10);
    std::string integer_part, fraction_part;
    if (exponent < 0) {
        integer_part = "0";
        // For 0.00005 the digits are "5" and the exponent is -5, so four zeros go between the
        // comma and the 5.
        fraction_part = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        // The first digit stands before the comma even at exponent 0, hence the 1: "125" with
        // exponent 1 splits into "12" and "5", while "1" with exponent 15 is filled up with
        // fifteen zeros.
        const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            integer_part = digits + std::string(whole - digits.size(), '0');
        } else {
            integer_part = digits.substr(0, whole);
            fraction_part = digits.substr(whole);
        }
    }
    std::string out = value < 0 ? "-" : "";
    out += integer_part;
    if (!fraction_part.empty()) {
        out += text::settings().decimal_separator;
        out += fraction_part;
    }
    return out;
}

namespace {

// The plain form of value split at its comma.
struct Split {
    std::string integer_part, fraction_part;
};

// Searches for the same separator that format_plain has just written. A minus sign stays in the
// integer part, so -1.5 gives "-1" and "5".
Split split_plain(double value) {
    const std::string plain = format_plain(value);
    const std::size_t comma = plain.find(text::settings().decimal_separator);
    if (comma == std::string::npos) return {plain, {}};
    return {plain.substr(0, comma), plain.substr(comma + 1)};
}

void tell(std::string* why, std::string text) {
    if (why) *why = std::move(text);
}

}  // namespace

std::string format_fixed_digits(unsigned total, unsigned fraction, double value) {
    Split s = split_plain(value);
    while (s.fraction_part.size() < fraction) s.fraction_part += '0';
    // A fraction wider than the total leaves the integer part as it is.
    const std::size_t integer_share = total > fraction ? total - fraction : 0;
    while (s.integer_part.size() < integer_share) s.integer_part.insert(s.integer_part.begin(), '0');
    // The cut falls at the end, so a wide integer part pushes out fraction digits: (4, 2, 123.45)
    // joins to "12345" and gives "1234".
    return (s.integer_part + s.fraction_part).substr(0, 4);
}

std::optional<std::string> price_digits(unsigned decimals, double price, std::string* why) {
    constexpr unsigned kDigits = 4;
    // Must come first: kDigits - decimals below is unsigned and would wrap around.
    if (decimals > kDigits) {
        tell(why, std::to_string(decimals) + " decimals, more than the four price digits");
        return std::nullopt;
    }
    if (!std::isfinite(price)) {
        tell(why, "price not a finite number");
        return std::nullopt;
    }
    const std::string shown = "price " + format_general(price);
    // Refused before the split, because a minus sign would be counted as a digit of the whole
    // part. A price of -0 passes and is written as "0".
    if (price < 0) {
        tell(why, shown + " is negative");
        return std::nullopt;
    }
    Split s = split_plain(price);
    const std::size_t places = kDigits - decimals;  // for the whole part
    // The plain form has no leading zeros, so its length alone tells whether the whole part fits:
    // 10 with 3 decimals needs two places and has one. With no place at all, only a whole part of
    // "0" may be dropped.
    const bool fits = places == 0 ? s.integer_part == "0" : s.integer_part.size() <= places;
    if (!fits) {
        tell(why, shown + " with " + std::to_string(decimals) + " decimals does not fit four digits");
        return std::nullopt;
    }
    std::string digits =
        places == 0 ? std::string() : std::string(places - s.integer_part.size(), '0') + s.integer_part;
    // 1.239 with 2 decimals has "01" for its whole part and "23" left of the fraction, which makes
    // "0123".
    s.fraction_part.resize(decimals, '0');  // padded, or cut: excess decimals are not rounded
    digits += s.fraction_part;
    return digits;
}

std::optional<std::string> preset_characters(double value, std::string* why) {
    constexpr std::size_t kWidth = 6;
    if (!std::isfinite(value)) {
        tell(why, "value not a finite number");
        return std::nullopt;
    }
    if (value < 0) {
        tell(why, "value " + format_general(value) + " is negative");
        return std::nullopt;
    }
    std::string characters = format_plain(value);
    // The comma takes one of the six places, so 1234.5 just fits and 12345.5 does not. This check
    // also keeps the subtraction in the insert below from wrapping.
    if (characters.size() > kWidth) {
        tell(why, "value " + format_general(value) + " does not fit six characters");
        return std::nullopt;
    }
    characters.insert(0, kWidth - characters.size(), '0');
    return characters;
}

DecimalLayout decode_decimal_layout(std::string_view code) {
    // Starts from the reading that an unknown code keeps, so the steps below only change what a
    // recognised character sets.
    DecimalLayout layout{4, 4, 4, true};
    const char places = code.size() >= 1 ? code[0] : '\0';
    if (places >= '0' && places <= '4') {
        layout.price_digits = static_cast<std::uint8_t>(4 - (places - '0'));
    } else {
        layout.known = false;  // price read without decimals
    }
    // Integer digits of amount and volume, by the code's letter.
    static const struct {
        char letter;
        std::uint8_t amount, volume;
    } kSplits[] = {{'A', 4, 4}, {'E', 4, 3}, {'F', 3, 3}, {'B', 3, 4}};
    // A missing letter becomes a null character, which matches no row of the table.
    const char letter = code.size() >= 2 ? code[1] : '\0';
    bool letter_known = false;
    for (const auto& split : kSplits) {
        if (split.letter != letter) continue;
        layout.amount_digits = split.amount;
        layout.volume_digits = split.volume;
        letter_known = true;
    }
    if (!letter_known) layout.known = false;  // the split of "A"
    return layout;
}

std::string seconds_to_clock(std::string_view count) {
    unsigned long n = 0;
    // Eight hexadecimal digits fill 32 bits, the width of unsigned long on Windows, so n cannot
    // overflow.
    bool hex = !count.empty() && count.size() <= 8;
    for (std::size_t i = 0; hex && i < count.size(); ++i) {
        const int d = hex_digit(count[i]);
        if (d < 0) hex = false;
        n = n * 16 + static_cast<unsigned long>(d < 0 ? 0 : d);
    }
    if (!hex) n = 0;  // not a count: reads as no time at all
    // "FFFF" is 65535 seconds: 18 hours with 735 seconds left, which are 12 minutes and 15
    // seconds.
    const unsigned long rest = n % 3600;
    return two_digits(n / 3600) + ":" + two_digits(rest / 60) + ":" + two_digits(rest % 60);
}

double split_number(std::string_view digits, std::size_t integer_digits) {
    // Limited to the field's length, since substr throws when it starts past the end. A field cut
    // short is then all integer part. A full one such as "001250" with 4 integer digits becomes
    // "0012,50", read as 12.5.
    const std::size_t k = integer_digits < digits.size() ? integer_digits : digits.size();
    std::string decimal(digits.substr(0, k));
    decimal += text::settings().decimal_separator;
    decimal.append(digits.substr(k));
    double value = 0;
    if (!text::parse_decimal(decimal, &value)) return 0;  // not digits: reads as 0
    return value;
}

std::int32_t field_int(std::string_view digits) {
    std::int32_t value = 0;
    if (!text::parse_int(digits, &value)) return 0;  // not digits: reads as 0
    return value;
}

long long to_fixed_point(double value) {
    const double scaled = value * 10000.0;
    // The bound lies below the largest long long, about 9.22e18, so the cast at the end stays
    // defined.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.0e18) return 0;
    double whole = std::floor(scaled);
    const double rest = scaled - whole;
    // floor leaves rest at 0 or above for negative values too. On a tie, only an odd whole moves
    // up: 0.03125 scales to 312.5 and gives 312, 0.09375 scales to 937.5 and gives 938.
    if (rest > 0.5 || (rest == 0.5 && std::fmod(whole, 2.0) != 0)) whole += 1;
    return static_cast<long long>(whole);
}

}  // namespace vn::protocol
