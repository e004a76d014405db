// The sale decoders and the all-text sale records, from replies built field
// by field with the controller's checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "boundary/abast_vb.h"
#include "boundary/counted_string.h"
#include "boundary/lib_string.h"
#include "protocol/frame.h"
#include "protocol/sale.h"
#include "sale_replies.h"

using namespace vn::protocol;

namespace {

using vn::testing::fid2_reply;
using vn::testing::fid_reply;
using vn::testing::kTag1;
using vn::testing::kTag2;
using vn::testing::long_reply;
using vn::testing::paf_reply;
using vn::testing::PafSale;
using vn::testing::Sale;
using vn::testing::short_reply;

// Fixes the last four fields of the clock reading, so the rows of a table differ in their date
// alone.
vn::LocalTime on(int year, int month, int day) { return vn::LocalTime{year, month, day, 10, 0, 0, 0}; }

// The default sale is dated day 15, month 06. Decoded against this clock it is today's, so long
// replies, which send the month, and short ones, which take it from here, both give 15/06/2024.
const vn::LocalTime kNow = on(2024, 6, 15);

// N comes from the array itself and includes the count byte in front, which leaves N - 1
// characters of room. A field that spans bytes 50 to 105, for example, is read with a limit of 55.
// A pointer does not bind to this parameter, so the size cannot be lost on the way.
template <std::size_t N>
std::string text(const unsigned char (&field)[N]) {
    return vn::read_counted(field, N - 1);
}

// A record's expected bytes: what it held before, with counted texts laid
// in at their offsets.
template <class Record>
struct Image {
    // One byte for each byte of Record, padding included, so that an index here is also an offset
    // in the record.
    std::vector<unsigned char> bytes;
    // For a record that filled() prepared with the same byte: whatever no put() covers is then
    // expected to be untouched.
    explicit Image(unsigned char fill) : bytes(sizeof(Record), fill) {}
    // For a record that already held a sale. The copy must be taken before the write under test,
    // or the old bytes it should preserve are lost.
    explicit Image(const Record& r)
        : bytes(reinterpret_cast<const unsigned char*>(&r),
                reinterpret_cast<const unsigned char*>(&r) + sizeof(Record)) {}
    // Lays the count at the offset and the characters right after it, and leaves the rest of the
    // field alone: put(2, "0") over "012345" sets byte 2 to 1 and byte 3 to '0', and "12345" stays
    // in bytes 4-8. The count is one byte, so a text may have at most 255 characters. The at()
    // calls throw if a text runs past the record's end. Returns the image itself for chaining.
    Image& put(std::size_t offset, const std::string& t) {
        bytes.at(offset) = static_cast<unsigned char>(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) bytes.at(offset + 1 + i) = static_cast<unsigned char>(t[i]);
        return *this;
    }
    Record record() const {
        Record r;
        std::memcpy(&r, bytes.data(), sizeof r);
        return r;
    }
};

// Gives the record a known content before the code under test runs, so bytes it skips can be told
// from bytes it writes. Record must be a plain type that memset may overwrite.
template <class Record>
Record filled(unsigned char fill) {
    Record r;
    std::memset(&r, fill, sizeof r);
    return r;
}

// A record filled with 0xEE beforehand and then written whole keeps none
// of those bytes.
template <class Record>
void expect_all_written(const Record& r) {
    // The check covers padding and the unused ends of text fields too. It cannot tell a leftover
    // from a written byte that happens to be 0xEE, so the sale under test must hold values without
    // that byte.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
    for (std::size_t i = 0; i < sizeof r; ++i) EXPECT_NE(bytes[i], 0xEE) << "byte " << i << " of " << sizeof r;
}

// Which bytes differ, by offset, to make a layout fault readable.
template <class Record>
std::string diff(const Record& got, const Image<Record>& want) {
    // Returns an empty string when the records agree, which is what the tests compare with.
    // Otherwise each differing byte gives its offset, the value found and the value wanted in
    // decimal, so an unwritten count byte of 6 at offset 2 shows as " @2:238!=6".
    const auto* g = reinterpret_cast<const unsigned char*>(&got);
    std::string out;
    for (std::size_t i = 0; i < sizeof(Record); ++i) {
        if (g[i] != want.bytes[i])
            out += " @" + std::to_string(i) + ":" + std::to_string(g[i]) + "!=" + std::to_string(want.bytes[i]);
    }
    return out;
}

}  // namespace

// ---- DecodeSale ----

TEST(DecodeSale, SplitsAmountVolumeAndPriceByTheLayoutCode) {
    // Amount and Price are whole numbers of ten-thousandths, while Volume is a double. In these
    // rows the code's first character is the number of decimals in the price: with "3A", "2999" is
    // 2.999 and is stored as 29990. The letter places the other two points: A gives amount and
    // volume two decimals, B gives the amount three, E the volume three, and F both three.
    const struct {
        const char *code, *amount, *volume, *price;
        long long fixed_amount;
        double volume_value;
        long long fixed_price;
    } cases[] = {
        {"3A", "012345", "001234", "2999", 1234500, 12.34, 29990},    // 123.45, 12.34, 2.999
        {"2F", "001500", "005000", "0345", 15000, 5.0, 34500},        // 1.5, 5.0, 3.45
        {"0B", "012345", "001234", "2999", 123450, 12.34, 29990000},  // price 2999.0; amount 12.345
        {"4A", "012345", "001234", "2999", 1234500, 12.34, 2999},     // price 0.2999
        {"1E", "012345", "001234", "2999", 1234500, 1.234, 2999000},  // volume 1.234, price 299.9
    };
    for (const auto& c : cases) {
        Sale s;
        s.code = c.code;
        s.amount = c.amount;
        s.volume = c.volume;
        s.price = c.price;
        // Both forms carry these fields and the code in the same positions, so one expectation
        // serves for the two.
        for (const std::string& reply : {long_reply(s), short_reply(s)}) {
            SaleRecord r;
            decode_sale(reply, kNow, r);
            EXPECT_EQ(r.Amount, c.fixed_amount) << reply;
            EXPECT_DOUBLE_EQ(r.Volume, c.volume_value) << reply;
            EXPECT_EQ(r.Price, c.fixed_price) << reply;
        }
    }
}

// The duration is sent as hexadecimal seconds: "0E11" is 3601, hence 01:00:01. The totalizer
// "0012345678" is read with two decimals, 123456.78, whatever the layout code says about the
// amount and the volume.
TEST(DecodeSale, LongFormFillsEveryField) {
    Sale s;
    const std::string reply = long_reply(s);
    ASSERT_EQ(reply.size(), 52u);
    SaleRecord r = filled<SaleRecord>(0xEE);
    decode_sale(reply, kNow, r);
    EXPECT_EQ(r.Valid, 1);
    EXPECT_EQ(text(r.Duration), "01:00:01");
    EXPECT_EQ(text(r.Nozzle), "01");
    EXPECT_EQ(text(r.Date), "15/06/2024");
    EXPECT_EQ(text(r.Time), "14:30");
    EXPECT_EQ(text(r.ReplyText), reply);
    EXPECT_EQ(r.Number, 42);
    EXPECT_DOUBLE_EQ(r.Totalizer, 123456.78);
    EXPECT_EQ(r.StatusZero, 1);
    EXPECT_EQ(r.ChecksumOk, 1);
    // Written whole: nothing of what the record held before is left.
    expect_all_written(r);

    // long_reply computes the checksum again for the changed status, so the two verdicts are shown
    // to be independent: the status is no longer zero and the checksum still matches.
    s.status = "01";
    decode_sale(long_reply(s), kNow, r);
    EXPECT_EQ(r.StatusZero, 0);
    EXPECT_EQ(r.ChecksumOk, 1);
}

// The 34 characters end after the minute and the checksum. Number and totalizer read as zero, and
// a status that was not sent counts as zero, so StatusZero is 1. The month and year of the date
// come from the clock.
TEST(DecodeSale, ShortFormHasNoNumberTotalizerOrStatus) {
    Sale s;
    const std::string reply = short_reply(s);
    ASSERT_EQ(reply.size(), 34u);
    SaleRecord r;
    decode_sale(reply, kNow, r);
    EXPECT_EQ(r.Valid, 1);
    EXPECT_EQ(r.Number, 0);
    EXPECT_EQ(r.Totalizer, 0.0);
    EXPECT_EQ(r.StatusZero, 1);
    EXPECT_EQ(r.ChecksumOk, 1);  // the 34-character rule: hexadecimal pairs
    EXPECT_EQ(text(r.Date), "15/06/2024");
    EXPECT_EQ(text(r.ReplyText), reply);
}

TEST(DecodeSale, WrongChecksumStillDecodes) {
    for (std::string reply : {long_reply(Sale{}), short_reply(Sale{})}) {
        // The last checksum digit sits just before the closing parenthesis. It is swapped for a
        // different digit, so the mismatch is certain while the fields themselves stay as built.
        reply[reply.size() - 2] = reply[reply.size() - 2] == '0' ? '1' : '0';
        SaleRecord r;
        decode_sale(reply, kNow, r);
        EXPECT_EQ(r.ChecksumOk, 0) << reply;
        EXPECT_EQ(r.Valid, 1);
        EXPECT_EQ(r.Amount, 1234500);
        EXPECT_EQ(text(r.Nozzle), "01");
    }
}

TEST(DecodeSale, CharactersAroundTheFrameAreDropped) {
    const std::string frame = long_reply(Sale{});
    SaleRecord r;
    // The text in front holds a stray ")" and a complete "(0)", so taking the first parenthesis or
    // the first closed pair would give the wrong frame. The stored reply must be the frame alone.
    decode_sale("\r\n)(0)" + frame + "\r\nxx", kNow, r);
    EXPECT_EQ(text(r.ReplyText), frame);
    EXPECT_EQ(r.ChecksumOk, 1);
    EXPECT_EQ(r.Number, 42);  // the long form is told by the frame's length
    EXPECT_EQ(text(r.Date), "15/06/2024");
}

// Each bad character stands in a different field: a letter in the amount and the number, a Z in
// the hexadecimal seconds, a space inside the totalizer. The widths are unchanged, so the reply
// still has 52 characters, and its checksum adds character codes, so it matches whatever the
// characters are.
TEST(DecodeSale, FieldsThatDoNotConvertReadAsZero) {
    Sale s;
    s.amount = "01A345";
    s.seconds = "0E1Z";
    s.number = "00X2";
    s.totalizer = "00123456 8";
    SaleRecord r;
    decode_sale(long_reply(s), kNow, r);
    EXPECT_EQ(r.Valid, 1);
    EXPECT_EQ(r.Amount, 0);
    EXPECT_DOUBLE_EQ(r.Volume, 12.34);  // the other fields are unaffected
    EXPECT_EQ(text(r.Duration), "00:00:00");
    EXPECT_EQ(r.Number, 0);
    EXPECT_EQ(r.Totalizer, 0.0);
    EXPECT_EQ(r.ChecksumOk, 1);

    s = Sale{};
    s.code = "9Q";  // no such layout: the price without decimals, amount and volume with two
    decode_sale(long_reply(s), kNow, r);
    EXPECT_EQ(r.Price, 29990000);
    EXPECT_EQ(r.Amount, 1234500);
    EXPECT_DOUBLE_EQ(r.Volume, 12.34);
}

TEST(DecodeSale, TextsShorterThanTheLayoutDecodeWhatTheyHold) {
    const std::string reply = long_reply(Sale{});
    // The cuts fall before, inside and at the ends of fields: 5 is inside the amount, 19 ends the
    // layout code, 27 the day, 31 the minute and 33 the month. With 51 just the closing
    // parenthesis is missing and the number's digits are there, yet Number stays 0, because the
    // long form needs all 52 characters. Even the empty text gives a record with Valid 1.
    for (std::size_t n : {0u, 1u, 5u, 19u, 25u, 27u, 31u, 33u, 40u, 51u}) {
        SaleRecord r;
        decode_sale(reply.substr(0, n), kNow, r);
        EXPECT_EQ(r.Valid, 1);
        EXPECT_EQ(r.Number, 0) << n;  // no long form
        EXPECT_EQ(text(r.ReplyText), reply.substr(0, n));
    }
}

// Unlike a short reply, where a status that was not sent counts as zero, the empty sale has
// StatusZero 0, along with Valid 0 and ChecksumOk 0. Its reply text is 36 characters long, a
// length neither reply form has.
TEST(FillEmptySale, TheEmptySaleWholeRecord) {
    SaleRecord r = filled<SaleRecord>(0xEE);
    fill_empty_sale(r);
    EXPECT_EQ(r.Valid, 0);
    EXPECT_EQ(r.Amount, 0);
    EXPECT_EQ(r.Volume, 0.0);
    EXPECT_EQ(r.Price, 0);
    EXPECT_EQ(text(r.Duration), "00:00:00");
    EXPECT_EQ(text(r.Nozzle), "00");
    EXPECT_EQ(text(r.Date), "00/00/0000");
    EXPECT_EQ(text(r.Time), "00:00");
    EXPECT_EQ(text(r.ReplyText), "(" + std::string(34, '0') + ")");
    EXPECT_EQ(r.Number, 0);
    EXPECT_EQ(r.Totalizer, 0.0);
    EXPECT_EQ(r.StatusZero, 0);
    EXPECT_EQ(r.ChecksumOk, 0);
    expect_all_written(r);
}

// ---- The date of a sale ----

namespace {

// One row: the computer's clock, the two day characters and the month characters as the controller
// sends them, and the date text expected. The same rows drive sale_date_text directly and then the
// decoders, so a row added here is checked in both places.
struct DateCase {
    vn::LocalTime now;
    const char* day;
    const char* month;  // nullptr: the short form, which carries no month
    const char* date;
};

// The expected date is the latest one that exists, fits the digits and lies no more than three
// days after the clock. On 29 April, day 02 is 2 May, three days ahead, but day 03 would be four
// ahead and falls back to 3 April. On 1 March 2025, day 29 without a month skips 29 March as too
// far ahead and 29 February as not existing that year, and lands on 29 January.
const DateCase kDateCases[] = {
    // Today and earlier this month: the computer's month and year.
    {on(2024, 6, 15), "15", nullptr, "15/06/2024"},
    {on(2024, 6, 15), "01", nullptr, "01/06/2024"},
    {on(2024, 6, 15), "15", "06", "15/06/2024"},
    // A controller clock up to three days ahead; four days ahead is last
    // month's (short form) or last year's (long form).
    {on(2024, 6, 15), "16", nullptr, "16/06/2024"},
    {on(2024, 6, 15), "17", nullptr, "17/06/2024"},
    {on(2024, 6, 15), "18", nullptr, "18/06/2024"},
    {on(2024, 6, 15), "19", nullptr, "19/05/2024"},
    {on(2024, 6, 15), "16", "06", "16/06/2024"},
    {on(2024, 6, 15), "17", "06", "17/06/2024"},
    {on(2024, 6, 15), "18", "06", "18/06/2024"},
    {on(2024, 6, 15), "19", "06", "19/06/2023"},
    {on(2024, 6, 15), "31", nullptr, "31/05/2024"},
    // Two days ahead at the end of the year: this year's, this month's.
    {on(2026, 12, 25), "27", "12", "27/12/2026"},
    {on(2026, 12, 25), "27", nullptr, "27/12/2026"},
    // Across the month's end and the year's end.
    {on(2024, 4, 29), "02", nullptr, "02/05/2024"},
    {on(2024, 4, 29), "03", nullptr, "03/04/2024"},
    {on(2024, 12, 30), "02", "01", "02/01/2025"},
    {on(2024, 12, 30), "03", "01", "03/01/2024"},
    // 31 December read on 1 January is last year's.
    {on(2025, 1, 1), "31", "12", "31/12/2024"},
    // The last day a four-digit year can hold: nothing is dated after it.
    {on(9999, 12, 31), "01", "01", "01/01/9999"},
    {on(9999, 12, 31), "01", nullptr, "01/12/9999"},
    {on(2025, 1, 1), "31", nullptr, "31/12/2024"},
    {on(2025, 1, 1), "01", nullptr, "01/01/2025"},
    {on(2025, 1, 1), "02", nullptr, "02/01/2025"},
    {on(2025, 1, 1), "04", nullptr, "04/01/2025"},
    {on(2025, 1, 1), "05", nullptr, "05/12/2024"},
    // New Year's Day one day ahead of 31 December.
    {on(2024, 12, 31), "01", "01", "01/01/2025"},
    {on(2024, 12, 31), "01", nullptr, "01/01/2025"},
    {on(2024, 12, 31), "31", "12", "31/12/2024"},
    // 1 March of a leap year: 29 is February's, 30 and 31 are January's.
    {on(2024, 3, 1), "29", nullptr, "29/02/2024"},
    {on(2024, 3, 1), "30", nullptr, "30/01/2024"},
    {on(2024, 3, 1), "31", nullptr, "31/01/2024"},
    {on(2024, 3, 1), "02", nullptr, "02/03/2024"},
    {on(2024, 3, 1), "04", nullptr, "04/03/2024"},
    {on(2024, 3, 1), "05", nullptr, "05/02/2024"},
    {on(2024, 3, 1), "30", "02", "30/02/2024"},  // never a date: digits as they stand
    // ... and of a common year: 29 February is the last leap year's.
    {on(2025, 3, 1), "29", nullptr, "29/01/2025"},
    {on(2025, 3, 1), "29", "02", "29/02/2024"},
    {on(2100, 3, 1), "29", "02", "29/02/2096"},  // 2100 is not a leap year
    // A month's last day, and the day after it.
    {on(2024, 2, 1), "31", nullptr, "31/01/2024"},
    {on(2024, 4, 30), "30", nullptr, "30/04/2024"},
    {on(2024, 4, 30), "31", nullptr, "31/03/2024"},
    {on(2024, 4, 30), "01", nullptr, "01/05/2024"},
    {on(2024, 2, 29), "01", "03", "01/03/2024"},
    // Digits that form no date stay as they stand.
    {on(2024, 6, 15), "00", nullptr, "00/06/2024"},
    {on(2024, 6, 15), "45", nullptr, "45/06/2024"},
    {on(2024, 6, 15), "4X", nullptr, "4X/06/2024"},
    {on(2024, 6, 15), "05", "13", "05/13/2024"},
    {on(2024, 6, 15), "31", "04", "31/04/2024"},
    {on(2024, 6, 15), "00", "00", "00/00/2024"},
    {on(2026, 12, 25), "15", "00", "15/00/2026"},  // month 00 is no month: not the computer's
    {on(2026, 1, 2), "31", "00", "31/00/2026"},
    {on(2024, 6, 15), " 5", "06", " 5/06/2024"},
};

// Labels a failing row, with "--" for a month that was not sent: "19/-- on 15/6/2024".
std::string date_case_name(const DateCase& c) {
    return std::string(c.day) + "/" + (c.month ? c.month : "--") + " on " + std::to_string(c.now.day) + "/" +
           std::to_string(c.now.month) + "/" + std::to_string(c.now.year);
}

}  // namespace

TEST(SaleDate, MostRecentExistingDateAtMostThreeDaysAhead) {
    for (const auto& c : kDateCases) {
        // No month and month "00" are different inputs and must not be merged. With the clock at
        // 25/12/2026, day 15 without a month takes December, while "00" is kept as sent and gives
        // 15/00/2026.
        const std::optional<std::string_view> month = c.month ? std::optional<std::string_view>(c.month) : std::nullopt;
        EXPECT_EQ(sale_date_text(c.day, month, c.now), c.date) << date_case_name(c);
    }
}

// Sends each row through the record decoders as well, so that none of them can drift into a date
// rule of its own. Rows without a month leave the Sale's default "06" in place, which matters for
// the cut identified reply below.
TEST(SaleDate, EveryDecoderWithoutAYearDatesTheSaleAlike) {
    for (const auto& c : kDateCases) {
        Sale s;
        s.day = c.day;
        if (c.month) s.month = c.month;
        // Where the form carries no month (short replies, short identified
        // texts) the case's short-form date applies; long forms need a month.
        if (c.month) {
            SaleRecord r;
            decode_sale(long_reply(s), c.now, r);
            EXPECT_EQ(text(r.Date), c.date) << "DecodeSale long " << date_case_name(c);
            FidSaleRecord f;
            decode_fid_sale(fid_reply(s), c.now, f);
            EXPECT_EQ(text(f.Date), c.date) << "DecodeFidSale " << date_case_name(c);
            Fid2SaleRecord f2;
            decode_fid2_sale(fid2_reply(s), c.now, f2);
            EXPECT_EQ(text(f2.Date), c.date) << "DecodeFid2Sale " << date_case_name(c);
            StSaleRecord st;
            write_st_sale(st, long_reply(s), c.now);
            EXPECT_EQ(text(st.Date), c.date) << "StSaleRecord long " << date_case_name(c);
            StFidSaleRecord sf;
            write_st_fid_sale(sf, fid_reply(s), c.now);
            EXPECT_EQ(text(sf.Date), c.date) << "StFidSaleRecord " << date_case_name(c);
        } else if (std::string(c.day).find_first_not_of("0123456789ABCDEF") == std::string::npos) {
            // (the short form's checksum needs hexadecimal pairs; other
            // digits only change the checksum verdict, not the date)
            SaleRecord r;
            // The row with day "4X" does not get here, as X is no hexadecimal digit. The direct
            // test above covers it.
            decode_sale(short_reply(s), c.now, r);
            EXPECT_EQ(text(r.Date), c.date) << "DecodeSale short " << date_case_name(c);
            StSaleRecord st;
            write_st_sale(st, short_reply(s), c.now);
            EXPECT_EQ(text(st.Date), c.date) << "StSaleRecord short " << date_case_name(c);
            FidSaleRecord f;
            // The 40 characters still include the month digits "06", but a cut text is not the
            // long form, so they must be ignored. On 1 January 2025, day 31 has to give
            // 31/12/2024, which the "06" would spoil.
            decode_fid_sale(fid_reply(s).substr(0, 40), c.now, f);
            EXPECT_EQ(text(f.Date), c.date) << "DecodeFidSale short " << date_case_name(c);
        }
    }
}

// The arguments are day, month and today. No date results when today itself is impossible, or when
// the day does not exist in the month, as 31 June and day 32 do not.
TEST(SaleDate, ResolvesOnlyRealDates) {
    EXPECT_FALSE(resolve_sale_date(15, 6, CivilDate{2024, 13, 1}));  // the computer's clock is not a date
    EXPECT_FALSE(resolve_sale_date(15, 6, CivilDate{2024, 2, 30}));
    EXPECT_FALSE(resolve_sale_date(31, 6, CivilDate{2024, 6, 15}));
    EXPECT_FALSE(resolve_sale_date(32, 0, CivilDate{2024, 6, 15}));
    const auto d = resolve_sale_date(29, 2, CivilDate{2024, 2, 28});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->year, 2024);  // one day ahead
    // 1 January would be two days ahead, but in the year 10000, so the search stays within four
    // digits and goes back to the start of 9999.
    const auto d3 = resolve_sale_date(1, 1, CivilDate{9999, 12, 30});
    ASSERT_TRUE(d3);
    EXPECT_EQ(d3->year, 9999);  // no year 10000
    // A computer clock that is no date: the digits with its own fields.
    EXPECT_EQ(sale_date_text("15", std::nullopt, on(2024, 0, 0)), "15/00/2024");
}

// ---- Identified, doubly identified and fiscal records ----

TEST(DecodeFidSale, LetterRemovedBeforeDecodingAndChecksum) {
    Sale s;
    const std::string reply = fid_reply(s);
    ASSERT_EQ(reply.size(), 75u);
    FidSaleRecord r = filled<FidSaleRecord>(0xEE);
    decode_fid_sale(reply, kNow, r);
    // Skips the parenthesis and the letter and puts the parenthesis back, which leaves 74 of the
    // 75 characters. The checksum was computed on this text, so it matches once the letter is
    // gone.
    const std::string without_letter = "(" + reply.substr(2);
    EXPECT_EQ(text(r.ReplyText), without_letter);
    EXPECT_EQ(text(r.ReplyText).size(), 74u);
    EXPECT_EQ(r.Valid, 1);
    EXPECT_EQ(r.Amount, 1234500);
    EXPECT_EQ(r.Price, 29990);
    EXPECT_EQ(text(r.Nozzle), "01");
    EXPECT_EQ(text(r.Duration), "01:00:01");
    EXPECT_EQ(text(r.Date), "15/06/2024");
    EXPECT_EQ(text(r.Time), "14:30");
    EXPECT_EQ(r.Number, 42);
    EXPECT_DOUBLE_EQ(r.Totalizer, 123456.78);
    EXPECT_EQ(r.StatusZero, 1);
    EXPECT_EQ(text(r.Tag), kTag1);
    EXPECT_EQ(r.ChecksumOk, 1);

    // The stored-record read passes the 74 characters without the letter:
    // the same sale.
    FidSaleRecord stored;
    decode_fid_sale(without_letter, kNow, stored);
    // r was filled with 0xEE beforehand and stored was not initialised, so equal bytes also
    // require the decoder to write the whole record, including what follows each text in its
    // field.
    EXPECT_EQ(0, std::memcmp(&stored, &r, sizeof r));
}

TEST(DecodeFidSale, NoLetterKeepsThePositions) {
    Sale s;
    std::string reply = fid_reply(s, "7");  // a digit where the letter would be
    FidSaleRecord r;
    decode_fid_sale(reply, kNow, r);
    EXPECT_EQ(text(r.ReplyText), reply);
    // Everything one place later than the fields it was built for.
    // Amount "701234"; the layout code becomes "93", outside the table: 7012,34.
    EXPECT_EQ(r.Amount, 70123400);
    // The tag is read from position 50. With nothing removed that position holds the last status
    // digit, "0", followed by the first 15 characters of the tag.
    EXPECT_EQ(text(r.Tag), std::string("0") + std::string(kTag1).substr(0, 15));
    // The checksum was made before the "7" was inserted, and the digit now counts in the sum.
    EXPECT_EQ(r.ChecksumOk, 0);
}

TEST(DecodeFid2Sale, RemovesAtOrAAndReadsTwoTags) {
    for (const char* letter : {"@", "A"}) {
        const std::string reply = fid2_reply(Sale{}, letter);
        ASSERT_EQ(reply.size(), 87u);
        Fid2SaleRecord r;
        decode_fid2_sale(reply, kNow, r);
        // The stored text is the 86 characters without the letter, the same convention as for a
        // single tag.
        EXPECT_EQ(text(r.ReplyText), "(" + reply.substr(2)) << letter;
        EXPECT_EQ(text(r.Tag1), kTag1);
        EXPECT_EQ(text(r.Tag2), kTag2);
        EXPECT_EQ(r.Number, 42);
        EXPECT_DOUBLE_EQ(r.Totalizer, 123456.78);
        EXPECT_EQ(r.Amount, 1234500);
        EXPECT_EQ(text(r.Date), "15/06/2024");
        EXPECT_EQ(r.StatusZero, 1);
        EXPECT_EQ(r.ChecksumOk, 1);
    }
    // Another character is no letter: nothing is removed.
    const std::string other = fid2_reply(Sale{}, "B");
    // The fields are still decoded from the unshifted positions, but the inserted B now counts in
    // the sum, so the checksum fails.
    Fid2SaleRecord r;
    decode_fid2_sale(other, kNow, r);
    EXPECT_EQ(text(r.ReplyText), other);
    EXPECT_EQ(r.ChecksumOk, 0);
}

// This layout sends its own two-digit year, so the decoder takes no clock and "05", "11", "24"
// become 05/11/2024. The filler "xx" and "yyyyyyyy" appears in no decoded field. Both ten-digit
// numbers are read with two decimals: "0000123456" is 1234.56.
TEST(DecodePafSale, OwnLayoutAndDateWhateverTheClock) {
    PafSale p;
    const std::string reply = paf_reply(p);
    ASSERT_EQ(reply.size(), 123u);
    PafSaleRecord r = filled<PafSaleRecord>(0xEE);
    decode_paf_sale(reply, r);
    EXPECT_EQ(r.Valid, 1);
    EXPECT_EQ(r.PafKind, 'K');
    EXPECT_EQ(r.Amount, 1234500);
    EXPECT_DOUBLE_EQ(r.Volume, 12.34);
    EXPECT_EQ(r.Price, 29990);
    EXPECT_EQ(text(r.Duration), "01:00:01");
    EXPECT_EQ(text(r.Nozzle), "07");
    EXPECT_EQ(text(r.Date), "05/11/2024");
    EXPECT_EQ(text(r.Time), "14:30");
    // The record keeps the first 87 of the 123 characters. That ends one character into the first
    // tag, so the tags, the status and the checksum have to be read from the full reply and cannot
    // be recovered from ReplyText.
    EXPECT_EQ(text(r.ReplyText), reply.substr(0, 87));
    EXPECT_EQ(r.PafNumber1, 123456);
    EXPECT_DOUBLE_EQ(r.PafDecimal1, 1234.56);
    EXPECT_DOUBLE_EQ(r.PafDecimal2, 987654.32);
    EXPECT_EQ(r.PafNumber2, 12);
    EXPECT_EQ(r.PafNumber3, 34);
    EXPECT_EQ(r.PafNumber4, 56);
    EXPECT_EQ(r.PafNumber5, 87654321);
    EXPECT_EQ(r.PafSpare, 0);
    EXPECT_EQ(text(r.Tag1), kTag1);
    EXPECT_EQ(text(r.Tag2), kTag2);
    EXPECT_EQ(r.StatusZero, 1);
    EXPECT_EQ(r.ChecksumOk, 1);

    p.status = "10";
    decode_paf_sale(paf_reply(p), r);
    EXPECT_EQ(r.StatusZero, 0);
    EXPECT_EQ(r.ChecksumOk, 1);
}

// The fiscal record's empty reply is "(0)" rather than the 36 characters of the other two, and its
// kind is '?'. Empty tags are sixteen zeros, not empty texts.
TEST(FillEmptyVariants, EmptyRecordsOfTheIdentifiedAndFiscalReads) {
    const std::string zeros36 = "(" + std::string(34, '0') + ")", zeros16(16, '0');
    FidSaleRecord f = filled<FidSaleRecord>(0xEE);
    fill_empty_fid_sale(f);
    EXPECT_EQ(f.Valid, 0);
    EXPECT_EQ(text(f.ReplyText), zeros36);
    EXPECT_EQ(text(f.Tag), zeros16);
    EXPECT_EQ(text(f.Nozzle), "00");
    EXPECT_EQ(text(f.Date), "00/00/0000");
    EXPECT_EQ(f.Number, 0);
    EXPECT_EQ(f.ChecksumOk, 0);

    Fid2SaleRecord f2 = filled<Fid2SaleRecord>(0xEE);
    fill_empty_fid2_sale(f2);
    EXPECT_EQ(text(f2.ReplyText), zeros36);
    EXPECT_EQ(text(f2.Tag1), zeros16);
    EXPECT_EQ(text(f2.Tag2), zeros16);
    EXPECT_EQ(text(f2.Duration), "00:00:00");
    EXPECT_EQ(f2.StatusZero, 0);

    PafSaleRecord p = filled<PafSaleRecord>(0xEE);
    fill_empty_paf_sale(p);
    EXPECT_EQ(p.Valid, 0);
    EXPECT_EQ(text(p.ReplyText), "(0)");
    EXPECT_EQ(p.PafKind, '?');
    EXPECT_EQ(p.PafSpare, 0);
    EXPECT_EQ(p.PafNumber5, 0);
    EXPECT_EQ(p.PafDecimal1, 0.0);
    EXPECT_EQ(text(p.Time), "00:00");
    EXPECT_EQ(text(p.Tag1), zeros16);
    EXPECT_EQ(text(p.Tag2), zeros16);
    // Each written whole.
    expect_all_written(f);
    expect_all_written(f2);
    expect_all_written(p);
}

// ---- AbastVB ----

TEST(AbastVb, ValuesFromTheSaleAndTextsReplacedOnTheNextStore) {
    // The count may already be above zero when the test starts, so the checks are made relative to
    // it.
    const std::size_t live = vn::libstr::live_count();
    SaleRecord sale;
    decode_sale(long_reply(Sale{}), kNow, sale);
    AbastVB rec;
    // The store replaces texts the record already holds, so the pointers must be null before the
    // first one rather than whatever was on the stack.
    std::memset(&rec, 0, sizeof rec);
    vn::write_abast_vb(rec, abast_vb_values(sale));
    EXPECT_EQ(rec.Number, 42);
    EXPECT_EQ(rec.Valid, 1);
    EXPECT_EQ(rec.StatusZero, 1);
    EXPECT_EQ(rec.ChecksumOk, 1);
    // The amount and the price are plain doubles here, not ten-thousandths: 1234500 becomes 123.45
    // and 29990 becomes 2.999.
    EXPECT_DOUBLE_EQ(rec.Amount, 123.45);
    EXPECT_DOUBLE_EQ(rec.Price, 2.999);
    EXPECT_DOUBLE_EQ(rec.Volume, 12.34);
    EXPECT_DOUBLE_EQ(rec.Totalizer, 123456.78);
    EXPECT_EQ(vn::libstr::read(rec.Duration), "01:00:01");
    EXPECT_EQ(vn::libstr::read(rec.Nozzle), "01");
    EXPECT_EQ(vn::libstr::read(rec.Date), "15/06/2024");
    EXPECT_EQ(vn::libstr::read(rec.Time), "14:30");
    EXPECT_EQ(vn::libstr::read(rec.ReplyText), long_reply(Sale{}));
    // One library string for each of the five text fields, owned by the record from now on.
    EXPECT_EQ(vn::libstr::live_count(), live + 5);

    // The same record again, now with the empty sale: the five texts are
    // replaced and the earlier ones released.
    fill_empty_sale(sale);
    vn::write_abast_vb(rec, abast_vb_values(sale));
    EXPECT_EQ(rec.Valid, 0);
    EXPECT_EQ(rec.Amount, 0.0);
    EXPECT_EQ(vn::libstr::read(rec.Nozzle), "00");
    EXPECT_EQ(vn::libstr::read(rec.ReplyText), "(" + std::string(34, '0') + ")");
    // Still five and not ten, which shows that the second store released the texts of the first.
    EXPECT_EQ(vn::libstr::live_count(), live + 5);
    // The record does not free its texts by itself. Whoever holds it must release all five, or the
    // final count stays above the starting one.
    for (char* t : {rec.Duration, rec.Nozzle, rec.Date, rec.Time, rec.ReplyText}) vn::libstr::release(t);
    EXPECT_EQ(vn::libstr::live_count(), live);
}

// ---- All-text records, byte by byte at their offsets ----

TEST(StSaleRecord, LongFormAtItsOffsets) {
    Sale s;
    s.status = "07";
    const std::string reply = long_reply(s);
    StSaleRecord rec = filled<StSaleRecord>(0xEE);
    write_st_sale(rec, reply, kNow);
    // The 52-character reply lies in a field with room for 55, so bytes 103-105 are expected to
    // keep 0xEE.
    Image<StSaleRecord> want(0xEE);
    // Amount, volume and price are the digits as sent, with no decimal point applied. The status
    // field holds one character, the second digit of "07", where the identified and fiscal records
    // below take the first.
    want.put(0, "1")
        .put(2, "012345")
        .put(9, "001234")
        .put(16, "2999")
        .put(21, "01:00:01")
        .put(30, "01")
        .put(33, "15/06/2024")
        .put(44, "14:30")
        .put(50, reply)
        .put(106, "0042")
        .put(111, "0012345678")
        .put(122, "7")
        .put(124, "1");
    EXPECT_EQ(diff(rec, want), "");
}

TEST(StSaleRecord, ShortFormAndWrongChecksum) {
    std::string reply = short_reply(Sale{});
    StSaleRecord rec = filled<StSaleRecord>(0xEE);
    write_st_sale(rec, reply, kNow);
    Image<StSaleRecord> want(0xEE);
    // The number and the totalizer, which a short reply does not carry, are filled with zeros to
    // their full width, and the status field reads "1".
    want.put(0, "1")
        .put(2, "012345")
        .put(9, "001234")
        .put(16, "2999")
        .put(21, "01:00:01")
        .put(30, "01")
        .put(33, "15/06/2024")
        .put(44, "14:30")
        .put(50, reply)
        .put(106, "0000")
        .put(111, "0000000000")
        .put(122, "1")
        .put(124, "1");
    EXPECT_EQ(diff(rec, want), "");

    // Index 32 is the second checksum digit of the 34 characters. The changed reply is stored as
    // it came and the verdict turns to "0", with the other fields as before.
    reply[32] = reply[32] == '0' ? '1' : '0';
    write_st_sale(rec, reply, kNow);
    want.put(50, reply).put(124, "0");
    EXPECT_EQ(diff(rec, want), "");
}

TEST(StSaleRecord, RejectedAndRefusedContents) {
    // Over a record that held a sale: shorter texts leave the old bytes
    // after them, as any counted-string write does.
    StSaleRecord rec = filled<StSaleRecord>(0xEE);
    write_st_sale(rec, long_reply(Sale{}), kNow);
    // Taken after the sale was written and before the rejection, so the image still expects the
    // tails of the old, longer texts. The later steps build on the same image.
    Image<StSaleRecord> want(rec);
    write_st_sale_rejected(rec);
    want.put(0, "0")
        .put(2, "0")
        .put(9, "0")
        .put(16, "0")
        .put(21, "00:00:00")
        .put(30, "00")
        .put(33, "00/00/0000")
        .put(44, "00:00")
        .put(50, "(" + std::string(34, '0') + ")")
        .put(106, "0")
        .put(111, "0")
        .put(122, "0")
        .put(124, "0");
    EXPECT_EQ(diff(rec, want), "");

    // Over the rejected contents, a refusal changes the nozzle to "99" and puts the message where
    // the reply would be.
    write_st_sale_refused(rec, "SEM RESPOSTA");
    want.put(30, "99").put(50, "SEM RESPOSTA");
    EXPECT_EQ(diff(rec, want), "");

    const std::string long_text(60, 'x');  // the reply field holds 55
    write_st_sale_refused(rec, long_text);
    want.put(50, long_text.substr(0, 55));
    EXPECT_EQ(diff(rec, want), "");
}

TEST(StFidSaleRecord, DecodedWithTheLetterCountedAndItsChecksumJudgedWithout) {
    Sale s;
    s.status = "30";
    const std::string reply = fid_reply(s);
    StFidSaleRecord rec = filled<StFidSaleRecord>(0xEE);
    // The reply field has room for 75 characters and keeps the letter, unlike FidSaleRecord, which
    // stores 74 without it. The extra five must not disturb the checksum either, so the cut comes
    // before the verdict.
    write_st_fid_sale(rec, reply + "EXTRA", kNow);  // an 80-character reply: its first 75
    Image<StFidSaleRecord> want(0xEE);
    // After the reply field the offsets are 20 higher than in StSaleRecord, as the field is 20
    // bytes longer, and the tag at 142 pushes the last two fields further. The status "30" gives
    // "3", its first digit.
    want.put(0, "1")
        .put(2, "012345")
        .put(9, "001234")
        .put(16, "2999")
        .put(21, "01:00:01")
        .put(30, "01")
        .put(33, "15/06/2024")
        .put(44, "14:30")
        .put(50, reply)
        .put(126, "0042")
        .put(131, "0012345678")
        .put(142, kTag1)
        .put(159, "3")
        .put(161, "1");
    EXPECT_EQ(diff(rec, want), "");

    // No letter "A": the first field says so; the positions stay.
    const std::string other = fid_reply(s, "B");
    write_st_fid_sale(rec, other, kNow);
    EXPECT_EQ(text(rec.Valid), "0");
    EXPECT_EQ(text(rec.ChecksumOk), "0");
    EXPECT_EQ(text(rec.ReplyText), other);
}

TEST(StFidSaleRecord, RejectedContentsLeaveTheTag) {
    StFidSaleRecord rec = filled<StFidSaleRecord>(0xEE);
    write_st_fid_sale(rec, fid_reply(Sale{}), kNow);
    Image<StFidSaleRecord> want(rec);
    write_st_fid_sale_rejected(rec);
    // Nothing is laid in at 142, so the image expects the tag of the previous sale to survive. A
    // reader must look at the first field before relying on the tag.
    want.put(0, "0")
        .put(2, "0")
        .put(9, "0")
        .put(16, "0")
        .put(21, "00:00:00")
        .put(30, "00")
        .put(33, "00/00/0000")
        .put(44, "00:00")
        .put(50, "(" + std::string(34, '0') + ")")
        .put(126, "0")
        .put(131, "0")
        .put(159, "0")
        .put(161, "0");
    EXPECT_EQ(diff(rec, want), "");
    EXPECT_EQ(text(rec.Tag), kTag1);

    // 79 characters, cut to the 75 that the field holds.
    const std::string long_text = fid_reply(Sale{}) + "more";
    write_st_fid_sale_refused(rec, long_text);
    want.put(30, "99").put(50, long_text.substr(0, 75));
    EXPECT_EQ(diff(rec, want), "");
}

TEST(StPafSaleRecord, DecodedAtItsOffsetsAndRejectedTouchesOnlyTheFirstField) {
    PafSale p;
    p.status = "20";
    const std::string reply = paf_reply(p);
    StPafSaleRecord rec = filled<StPafSaleRecord>(0xEE);
    write_st_paf_sale(rec, reply);
    Image<StPafSaleRecord> want(0xEE);
    // The fields do not follow the order on the wire: number2, number4 and number5 come before
    // number3, and decimal2 at 210 before decimal1 at 221. The date has a two-digit year, and its
    // 8 characters leave bytes 71-72 of the field untouched. Unlike PafSaleRecord, this record
    // keeps the whole 123-character reply.
    want.put(0, "1")
        .put(2, "012345")
        .put(9, "001234")
        .put(16, "2999")
        .put(21, "01:00:01")
        .put(30, "07")
        .put(33, "12")
        .put(36, "56")
        .put(39, "87654321")
        .put(48, "34")
        .put(62, "05/11/24")
        .put(73, "14:30")
        .put(79, reply)
        .put(203, "123456")
        .put(210, "0098765432")
        .put(221, "0000123456")
        .put(232, "2")
        .put(234, "1")
        .put(236, kTag1)
        .put(253, kTag2);
    EXPECT_EQ(diff(rec, want), "");  // bytes 51-61 are never written

    // Everything but the first field still shows the previous sale afterwards, so "0" there is the
    // sole sign of the rejection.
    write_st_paf_sale_rejected(rec);
    want.put(0, "0");
    EXPECT_EQ(diff(rec, want), "");
}
