// The field codecs: fixed-digit prices, the decimal layout code, the
// hexadecimal duration, and the digit-field conversions of the sale
// decoders.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

#include "decimal_comma.h"
#include "protocol/codecs.h"

using namespace vn::protocol;

TEST(FormatGeneral, ShortestFifteenDigitFormWithDecimalComma) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1,5"},
        {2, "2"},
        {0.25, "0,25"},
        {-1.5, "-1,5"},
        {0.1 + 0.2, "0,3"},                      // 17 digits would show 0,30000000000000004
        {123456789012345.6, "123456789012346"},  // rounded to 15 significant digits
        {0.0001, "0,0001"},
        {0.00001, "1E-5"},  // exponent form below 0,0001
        {1e15, "1E15"},
        {1.5e20, "1,5E20"},
        {-0.0, "0"},
        {NAN, "0"},
        {INFINITY, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_general(c.value), c.text) << c.value;
}

TEST(FormatGeneral, IgnoresTheProcessLocale) {
    // A host application may switch the C locale to one with a decimal
    // comma or point; the library's texts must not follow it.
    const std::string comma = vn_test::decimal_comma_locale();
    ASSERT_FALSE(comma.empty()) << vn_test::kNoDecimalCommaLocale;
    for (const std::string& locale : {std::string("C"), comma}) {
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, locale.c_str())) << locale;
        const std::string text = format_general(12.25), digits = format_fixed_digits(4, 2, 1.5);
        std::setlocale(LC_NUMERIC, "C");
        EXPECT_EQ(text, "12,25") << locale;
        EXPECT_EQ(digits, "0150") << locale;
    }
}

TEST(FormatFixedDigits, PadsEachPartThenCutsTheJoinedTextToFour) {
    const struct {
        unsigned fraction;
        double value;
        const char* digits;
    } cases[] = {
        {3, 1.5, "1500"},     {2, 4.5, "0450"},
        {3, 1.2345, "1234"},                      // excess decimals are cut, not rounded
        {2, 12.5, "1250"},    {3, 12.5, "1250"},  // the integer part takes two places and pushes the last digit out
        {2, 0.5, "0050"},     {0, 7, "0007"},
        {4, 0.1234, "0123"},                       // the integer "0" stays although its share is no place
        {2, 2.999, "0299"},   {1, 12345, "1234"},  // too large: its first four digits
        {0, 0, "0000"},       {2, 1.005, "0100"},  // 1,005 is cut after its first two decimals
        {4, 0.00005, "0000"},                      // never the exponent form ("5E-5")
        {2, 0.00001, "0000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format_fixed_digits(4, c.fraction, c.value), c.digits) << c.fraction << " " << c.value;
    // A fraction wider than the total gets no integer padding.
    EXPECT_EQ(format_fixed_digits(4, 6, 0.5), "0500");
}

TEST(FormatPlain, TheGeneralFormsDigitsWithoutAnExponent) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {1.5, "1,5"},
        {2, "2"},
        {0.0001, "0,0001"},
        {0.00005, "0,00005"},
        {0.00001, "0,00001"},
        {-0.000012, "-0,000012"},
        {1.5e-10, "0,00000000015"},
        {0.1 + 0.2, "0,3"},
        {123456789012345.6, "123456789012346"},
        {1e15, "1000000000000000"},
        {1.5e20, "150000000000000000000"},
        {-0.0, "0"},
        {NAN, "0"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_plain(c.value), c.text) << c.value;
    // Where the general form has no exponent, the two agree.
    for (double v : {1.239, 99.99, 0.25, 12345.678, -7.5, 999999999999999.0})
        EXPECT_EQ(format_plain(v), format_general(v)) << v;
}

TEST(DecodeDecimalLayout, PriceDecimalsFromTheDigitSplitsFromTheLetter) {
    const struct {
        const char* code;
        int amount, price, volume;
        bool known;
    } cases[] = {
        {"3E", 4, 1, 3, true},
        {"0A", 4, 4, 4, true},
        {"3A", 4, 1, 4, true},
        {"2F", 3, 2, 3, true},
        {"4B", 3, 0, 4, true},
        // Outside the table: the price keeps no decimals, the letter's
        // split is that of "A".
        {"5A", 4, 4, 4, false},
        {"XE", 4, 4, 3, false},
        {"3Z", 4, 1, 4, false},
        {"3a", 4, 1, 4, false},
        {"3", 4, 1, 4, false},
        {"", 4, 4, 4, false},
    };
    for (const auto& c : cases) {
        const DecimalLayout l = decode_decimal_layout(c.code);
        EXPECT_EQ(l.amount_digits, c.amount) << c.code;
        EXPECT_EQ(l.price_digits, c.price) << c.code;
        EXPECT_EQ(l.volume_digits, c.volume) << c.code;
        EXPECT_EQ(l.known, c.known) << c.code;
    }
}

TEST(SecondsToClock, HexadecimalSecondsAsHoursMinutesSeconds) {
    const struct {
        const char* count;
        const char* clock;
    } cases[] = {
        {"0000", "00:00:00"},
        {"003B", "00:00:59"},
        {"003C", "00:01:00"},
        {"0E0F", "00:59:59"},
        {"0E10", "01:00:00"},
        {"0E11", "01:00:01"},
        {"FFFF", "18:12:15"},
        {"0e11", "01:00:01"},
        {"8CA0", "10:00:00"},
        // Not a hexadecimal count: no time at all.
        {"0E1G", "00:00:00"},
        {"", "00:00:00"},
        {" E11", "00:00:00"},
        {"-001", "00:00:00"},
        {"123456789", "00:00:00"},
        // Hours beyond two digits keep their first two.
        {"FFFFFF", "46:20:15"},  // 16777215 s = 4660 h 20 min 15 s
    };
    for (const auto& c : cases) EXPECT_EQ(seconds_to_clock(c.count), c.clock) << c.count;
}

TEST(SplitNumber, IntegerDigitsThenDecimalsNonDigitsReadAsZero) {
    EXPECT_DOUBLE_EQ(split_number("012345", 4), 123.45);
    EXPECT_DOUBLE_EQ(split_number("001234", 3), 1.234);
    EXPECT_DOUBLE_EQ(split_number("2999", 0), 0.2999);
    EXPECT_DOUBLE_EQ(split_number("2999", 4), 2999.0);
    EXPECT_DOUBLE_EQ(split_number("0012345678", 8), 123456.78);
    EXPECT_DOUBLE_EQ(split_number("12", 4), 12.0);        // a field cut short by the end of the reply
    EXPECT_DOUBLE_EQ(split_number(" 12345", 4), 123.45);  // blanks around the number, as the conversion allows
    for (const char* bad : {"01A345", "", "12,345", "1 2345", "++1234"}) EXPECT_EQ(split_number(bad, 4), 0.0) << bad;
}

TEST(FieldInt, DecimalIntegerOrZero) {
    EXPECT_EQ(field_int("0042"), 42);
    EXPECT_EQ(field_int("12345678"), 12345678);
    for (const char* bad : {"00X2", "", "9999999999", "4 2"}) EXPECT_EQ(field_int(bad), 0) << bad;
}

TEST(ToFixedPoint, TimesTenThousandRoundedTiesToEven) {
    EXPECT_EQ(to_fixed_point(123.45), 1234500);
    EXPECT_EQ(to_fixed_point(2.999), 29990);  // 2.999 is 2.99899999... in binary
    EXPECT_EQ(to_fixed_point(0.2999), 2999);
    EXPECT_EQ(to_fixed_point(0.00025), 2);  // 2.5 -> 2
    EXPECT_EQ(to_fixed_point(0.00035), 4);  // 3.5 -> 4
    EXPECT_EQ(to_fixed_point(-1.5), -15000);
    EXPECT_EQ(to_fixed_point(NAN), 0);
    EXPECT_EQ(to_fixed_point(1e300), 0);
}

TEST(ReplyField, NeverReachesPastTheText) {
    EXPECT_EQ(reply_field("(012345)", 2, 6), "012345");
    EXPECT_EQ(reply_field("(0123", 2, 6), "0123");
    EXPECT_EQ(reply_field("(0", 3, 2), "");
    EXPECT_EQ(reply_field("", 1, 1), "");
    EXPECT_EQ(reply_field("abc", 0, 2), "");
}
