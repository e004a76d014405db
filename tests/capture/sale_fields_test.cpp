// A sale record as the journal keeps it: exact decimal texts, the
// totalizer only for the long form, the fiscal number of the fiscal layout.
#include <gtest/gtest.h>

#include <cstring>

#include "sale_fields.h"

namespace {

using namespace vn::cli;

// Stores text the way the records hold it, length in byte 0 and characters after it. The text must
// fit in N - 1 bytes, since nothing here cuts it. Bytes beyond a shorter new text keep their old
// values; only the length byte marks the end.
template <std::size_t N>
void put(unsigned char (&field)[N], const char* text) {
    field[0] = static_cast<unsigned char>(std::strlen(text));
    std::memcpy(field + 1, text, field[0]);
}

// Trailing zeros are dropped, but at least two decimals stay: 29990 gives "2.999", 10000 gives
// "1.00". The double-based volume and totalizer texts follow the same minimum, so 0.1 gives
// "0.10".
TEST(SaleFields, NumbersAsExactDecimalTexts) {
    const struct {
        long long x10000;
        const char* text;
    } fixed[] = {{800400, "80.04"},   {29990, "2.999"},    {40021, "4.0021"}, {0, "0.00"},
                 {-12345, "-1.2345"}, {1234500, "123.45"}, {10000, "1.00"}};
    for (const auto& f : fixed) EXPECT_EQ(fixed_text(f.x10000), f.text) << f.x10000;
    EXPECT_EQ(volume_text(12.34), "12.34");
    EXPECT_EQ(volume_text(12.345), "12.345");
    EXPECT_EQ(volume_text(10.0), "10.00");
    EXPECT_EQ(volume_text(0.1), "0.10");
    EXPECT_EQ(totalizer_text(123456.78), "123456.78");
    EXPECT_EQ(totalizer_text(1000000.0), "1000000.00");
}

TEST(SaleFields, OnlyTheLongFormCarriesATotalizer) {
    SaleRecord r{};
    r.Valid = 1;
    r.Amount = 1234500;
    r.Volume = 12.34;
    r.Price = 29990;
    put(r.Duration, "01:00:01");
    put(r.Nozzle, "05");
    put(r.Date, "05/11/2024");
    put(r.Time, "14:30");
    put(r.ReplyText, "(01234500123429993A0E110105143014)");
    r.StatusZero = 1;
    // A record with a bad checksum is still converted in full; the result only carries the flag.
    r.ChecksumOk = 0;
    StoredSale s = stored_from(r);
    EXPECT_EQ(s.nozzle, "05");
    EXPECT_EQ(s.volume, "12.34");
    EXPECT_EQ(s.price, "2.999");
    EXPECT_EQ(s.amount, "123.45");
    EXPECT_EQ(s.date, "05/11/2024");
    EXPECT_EQ(s.time, "14:30");
    EXPECT_EQ(s.duration, "01:00:01");
    EXPECT_EQ(s.totalizer, "");  // short form: the record's 0 is no reading
    EXPECT_FALSE(s.checksum_ok);
    EXPECT_EQ(s.reply, "(01234500123429993A0E110105143014)");

    // The same record is reused with a longer reply, 52 characters instead of 34. With it the
    // totalizer is now given as text, where the short reply left it empty.
    put(r.ReplyText, "(00800400200040023A00B4022306361200020000202002005F)");
    r.Number = 2;
    r.Totalizer = 2020.02;
    s = stored_from(r);
    EXPECT_EQ(s.totalizer, "2020.02");
    EXPECT_EQ(s.number, 2);

    // A length byte past the field's capacity is cut to the capacity.
    r.Nozzle[0] = 200;
    // Nozzle has room for 2 characters after its length byte, so a claimed length of 200 yields 2.
    EXPECT_EQ(stored_from(r).nozzle.size(), 2u);
}

TEST(SaleFields, TheFiscalLayoutGivesItsFiscalNumber) {
    PafSaleRecord r{};
    r.Valid = 1;
    // For this record type the sale's number is taken from PafNumber1, so 4711 must come back as
    // number.
    r.PafNumber1 = 4711;
    r.Volume = 10.0;
    put(r.Nozzle, "07");
    put(r.ReplyText, "(A21...)");
    const StoredSale s = stored_from(r);
    EXPECT_EQ(s.number, 4711);
    EXPECT_EQ(s.totalizer, "");
    EXPECT_EQ(s.nozzle, "07");
}

}  // namespace
