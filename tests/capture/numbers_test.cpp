// The one checked number parser (numbers.h) that the journal, the server's
// API and Last-Event-ID reader, the command line and call's records use:
// digits only, in range, never an overflow.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "numbers.h"

namespace {

using vn::cli::parse_integer;
using vn::cli::parse_number;

TEST(Numbers, OnlyDigitsInRangeAndNeverAnOverflow) {
    struct Case {
        const char* text;
        std::int64_t low, high;
        bool ok;
        std::int64_t value;
    };
    const Case cases[] = {
        {"0", 0, 10, true, 0},
        {"007", 0, 10, true, 7},
        {"10", 0, 10, true, 10},
        {"11", 0, 10, false, 0},
        {"", 0, 10, false, 0},
        {" 1", 0, 10, false, 0},
        {"1 ", 0, 10, false, 0},
        {"+1", 0, 10, false, 0},
        {"-1", 0, 10, false, 0},  // no sign where the range has no negatives
        {"-1", -5, 5, true, -1},
        {"-", -5, 5, false, 0},
        {"1e3", 0, 10000, false, 0},
        {"0x10", 0, 100, false, 0},
        {"9223372036854775807", INT64_MIN, INT64_MAX, true, INT64_MAX},
        {"9223372036854775808", INT64_MIN, INT64_MAX, false, 0},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, true, INT64_MIN},
        {"-9223372036854775809", INT64_MIN, INT64_MAX, false, 0},
        {"9999999999999999999", INT64_MIN, INT64_MAX, false, 0},  // the journal's damaged seq= of the issue
        {"18446744073709551616", INT64_MIN, INT64_MAX, false, 0},
        {"00000000000000000001", 0, 10, false, 0},  // more than 19 digits
    };
    for (const Case& c : cases) {
        std::int64_t v = -42;
        EXPECT_EQ(parse_integer(c.text, c.low, c.high, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : -42) << c.text << ": untouched when refused";
    }
    int n = 0;
    EXPECT_TRUE(parse_number("86400", 1, 86400, n));
    EXPECT_EQ(n, 86400);
    EXPECT_FALSE(parse_number("4294967297", 1, 86400, n)) << "no wrap to a small number";
    EXPECT_FALSE(parse_number(std::string("5\0", 2), 1, 10, n));
}

}  // namespace
