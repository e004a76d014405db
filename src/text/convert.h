// The library's own conversions between numbers, dates and text. They use
// the library's fixed conversion settings (decimal comma, thousands point,
// day/month/year dates) and never the C or C++ locale of the process, so
// the host application's regional settings play no part.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vn::text {

struct Settings {
    char thousands_separator = '.';
    char decimal_separator = ',';
    const char* currency_symbol = "R$";
    int currency_decimals = 2;
    char date_separator = '/';
    char time_separator = ':';
    const char* short_date_format = "dd/MM/yyyy";
    const char* short_time_format = "hh:mm";
    const char* long_time_format = "hh:mm:ss";
};

// The settings, fixed when the library loads and never changed.
const Settings& settings();

// value with exactly `decimals` decimals, decimal comma, no thousands
// separator: format_fixed(1234.5, 2) == "1234,50".
std::string format_fixed(double value, int decimals);

// A decimal text with the decimal comma ("3,75"), optional sign, optional
// leading and trailing blanks. False when it is not such a number.
bool parse_decimal(std::string_view text, double* value);

// A decimal integer text (optional sign, optional surrounding blanks) that
// fits 32 bits. False otherwise.
bool parse_int(std::string_view text, std::int32_t* value);

// n in decimal with at least `width` digits, "0" in front.
std::string zero_pad(long long n, int width);

}  // namespace vn::text
