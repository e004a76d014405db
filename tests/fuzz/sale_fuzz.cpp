// libFuzzer target: every sale decoder, empty-record filler and all-text
// record writer, on replies of the lengths the exports accept and of any
// other length, with the computer's date taken from the input (including
// dates that do not exist).
//
// Input: byte 0 picks the shape, bytes 1-4 the computer's date, the rest is
// the reply or is laid over a well-formed reply of one accepted length
// (34, 52, 74, 75, 87, 123 characters), with its checksum made right or
// left as the bytes make it. Besides the sanitizers' findings, the target
// stops on a broken invariant: a record not written whole, a decoding that
// depends on what the record held before, a sale dated more than three
// days after the computer's date (or earlier than the most recent date
// that matches), price digits or preset characters that do not carry the
// value, or a value sent that its digits cannot carry.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "boundary/abast_vb.h"
#include "boundary/counted_string.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"
#include "protocol/sale.h"

using namespace vn::protocol;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// Positions 2-49 of a standard long-form reply.
const std::string kBody = std::string("012345") + "001234" + "2999" + "3A" + "0E11" + "01" + "15" + "14" + "30" + "06" +
                          "0042" + "0012345678" + "00";
const std::string kTags = "ABCDEF01234567899876543210FEDCBA";

std::string hex_pairs_reply(const std::string& head30) {
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < head30.size(); i += 2) {
        sum += static_cast<unsigned>(std::strtoul(head30.substr(i, 2).c_str(), nullptr, 16));
    }
    return "(" + head30 + hex2(sum & 0xFF) + ")";
}

// A well-formed reply of the given shape.
std::string template_reply(int shape) {
    switch (shape) {
    case 1:
        return hex_pairs_reply(kBody.substr(0, 30));  // 34
    case 2:
        return append_checksum("(" + kBody);  // 52
    case 3:
        return append_checksum("(" + kBody + kTags.substr(0, 16) + "XYZ123");  // 74
    case 4:
        return append_checksum("(" + kBody + kTags.substr(0, 16) + "XYZ123").insert(1, "A");  // 75
    case 5:
        return append_checksum("(" + kBody + kTags + "QQ").insert(1, "@");  // 87
    default:
        return append_checksum(std::string("(xxKyyyyyyyy") + "012345" + "001234" + "2999" + "3A" + "0E11" + "07" +
                               "05" + "14" + "30" + "11" + "24" + "123456" + "0000123456" + "0098765432" + "12" + "34" +
                               "56" + "87654321" + kTags + "00");  // 123
    }
}

// Every byte of a record written: the same decoding over two records that
// held different bytes gives the same record.
template <class Record, class Decode>
void decode_twice(Decode decode) {
    Record a, b;
    std::memset(&a, 0x00, sizeof a);
    std::memset(&b, 0xFF, sizeof b);
    decode(a);
    decode(b);
    check(std::memcmp(&a, &b, sizeof a) == 0, "record not written whole");
}

template <std::size_t N>
std::string text(const unsigned char (&field)[N]) {
    return vn::read_counted(field, N - 1);
}

// Days from 1/1/1 (proleptic Gregorian), to compare dates a few days apart.
long day_number(int y, int m, int d) {
    static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const long leaps = (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return (y - 1) * 365L + leaps + before[m - 1] + (m > 2 && leap ? 1 : 0) + d;
}

void check_date_rule(int day, int month, const CivilDate& today) {
    const auto d = resolve_sale_date(day, month, today);
    if (!d) return;
    check(is_valid_date(d->year, d->month, d->day), "resolved date does not exist");
    check(d->day == day && (month == 0 || d->month == month), "resolved date does not match the reply");
    const long ahead = day_number(d->year, d->month, d->day) - day_number(today.year, today.month, today.day);
    check(ahead <= 3, "sale dated more than three days ahead");
    check(d->year >= today.year - 9, "sale dated too far back");
    // The most recent such date: the same day and month a year later (or
    // the day in the next month, without a month) would be too far ahead.
    const int next_month = month != 0 ? month : d->month == 12 ? 1 : d->month + 1;
    const int next_year = month != 0 || d->month == 12 ? d->year + 1 : d->year;
    if (next_year <= 9999 && is_valid_date(next_year, next_month, day))
        check(day_number(next_year, next_month, day) - day_number(today.year, today.month, today.day) > 3,
              "a later date of that day was within reach");
}

// The price digits a price command sends: four digits that read back as
// the price cut to `decimals` decimals, sent for every price from 0 up to
// (not including) 10^(4 - decimals), never for any other.
void check_price_rule(double price, unsigned decimals) {
    const std::optional<std::string> digits = price_digits(decimals, price);
    const bool in_range = decimals <= 4 && std::isfinite(price) && price >= 0;
    const double limit = in_range ? std::pow(10.0, 4 - static_cast<int>(decimals)) : 0;
    if (!in_range || price >= limit) {
        check(!digits, "a price four digits cannot carry was sent");
        return;
    }
    // Within the fifteen-digit rounding of the bound the text decides.
    if (price < limit * (1 - 1e-13)) check(digits.has_value(), "a price that fits was not sent");
    if (!digits) return;
    check(digits->size() == 4, "price digits not four");
    long n = 0;
    for (char c : *digits) {
        check(c >= '0' && c <= '9', "a price digit that is not a digit");
        n = n * 10 + (c - '0');
    }
    const double unit = std::pow(10.0, -static_cast<int>(decimals));
    const double sent = static_cast<double>(n) * unit;
    const double slack = price * 1e-13 + 1e-300;
    check(sent <= price + slack, "price digits above the price");
    check(price - sent < unit + slack, "price digits more than one last place below the price");
}

// The six value characters a preset sends: the value itself (to fifteen
// significant digits) in six characters of digits and at most one comma;
// never for a negative value or one that needs more.
void check_preset_rule(double value) {
    const std::optional<std::string> characters = preset_characters(value);
    if (!std::isfinite(value) || value < 0 || value >= 1e6) {
        check(!characters, "a preset six characters cannot carry was sent");
        return;
    }
    if (value == std::floor(value)) check(characters.has_value(), "a whole value under 10^6 was not sent");
    if (!characters) return;
    check(characters->size() == 6, "preset characters not six");
    std::string decimal;
    int commas = 0;
    for (char c : *characters) {
        check((c >= '0' && c <= '9') || c == ',', "a preset character that is neither digit nor comma");
        if (c == ',') ++commas;
        decimal += c == ',' ? '.' : c;
    }
    check(commas <= 1 && characters->back() != ',', "preset characters not one decimal number");
    const double back = std::strtod(decimal.c_str(), nullptr);
    check(std::fabs(back - value) <= value * 1e-14, "preset characters do not carry the value");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::size_t lengths[] = {0, 34, 52, 74, 75, 87, 123};
    for (int shape = 1; shape <= 6; ++shape) check(template_reply(shape).size() == lengths[shape], "template length");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const int shape = data[0] % 8;
    const bool fix_checksum = (data[0] & 0x80) != 0;
    const vn::LocalTime now{(data[1] | data[2] << 8) % 10002, data[3] % 14, data[4] % 33, 12, 0, 0, 0};
    const std::string payload(reinterpret_cast<const char*>(data + 5), size - 5);

    std::string reply;
    if (shape == 0 || shape == 7) {
        reply = payload;  // any length, any bytes
    } else {
        reply = template_reply(shape);
        // The payload overwrites the characters after the "(", up to the ")".
        for (std::size_t i = 0; i < payload.size() && i + 2 < reply.size(); ++i) reply[i + 1] = payload[i];
        if (fix_checksum && shape != 1) {
            reply = append_checksum(reply.substr(0, reply.size() - 3));
        }
    }

    decode_twice<SaleRecord>([&](SaleRecord& r) { decode_sale(reply, now, r); });
    decode_twice<FidSaleRecord>([&](FidSaleRecord& r) { decode_fid_sale(reply, now, r); });
    decode_twice<Fid2SaleRecord>([&](Fid2SaleRecord& r) { decode_fid2_sale(reply, now, r); });
    decode_twice<PafSaleRecord>([&](PafSaleRecord& r) { decode_paf_sale(reply, r); });
    decode_twice<SaleRecord>([](SaleRecord& r) { fill_empty_sale(r); });
    decode_twice<FidSaleRecord>([](FidSaleRecord& r) { fill_empty_fid_sale(r); });
    decode_twice<Fid2SaleRecord>([](Fid2SaleRecord& r) { fill_empty_fid2_sale(r); });
    decode_twice<PafSaleRecord>([](PafSaleRecord& r) { fill_empty_paf_sale(r); });

    SaleRecord sale;
    decode_sale(reply, now, sale);
    check(sale.Valid == 1, "decoded sale not valid");
    check(text(sale.Duration).size() == 8, "duration not hh:mm:ss");
    check(text(sale.ReplyText).size() <= 55, "reply text beyond its room");

    // AbastVB's values (storing them is the boundary's, with no reply in it).
    const vn::AbastVbValues vb = abast_vb_values(sale);
    check(vb.reply_text == text(sale.ReplyText) && vb.date == text(sale.Date), "AbastVB texts");

    // The all-text records: all of them over the same record, in turn.
    StSaleRecord st;
    std::memset(&st, 0xEE, sizeof st);
    write_st_sale(st, reply, now);
    write_st_sale_refused(st, reply);
    write_st_sale_rejected(st);
    StFidSaleRecord sf;
    std::memset(&sf, 0xEE, sizeof sf);
    write_st_fid_sale(sf, reply, now);
    check(text(sf.ReplyText) == reply.substr(0, 75), "identified text record's reply field");
    write_st_fid_sale_refused(sf, reply);
    write_st_fid_sale_rejected(sf);
    StPafSaleRecord sp;
    std::memset(&sp, 0xEE, sizeof sp);
    write_st_paf_sale(sp, reply);
    write_st_paf_sale_rejected(sp);
    check(sp.Unused[0] == 0xEE && sp.Unused[10] == 0xEE, "fiscal text record's unused bytes written");

    // The codecs on their own.
    check(seconds_to_clock(payload.substr(0, 4)).size() == 8, "duration text length");
    check(seconds_to_clock(payload).size() == 8, "duration text length");
    const DecimalLayout layout = decode_decimal_layout(payload);
    check(layout.amount_digits <= 6 && layout.price_digits <= 4 && layout.volume_digits <= 6, "layout counts");
    if (payload.size() >= 9) {
        double value;
        std::memcpy(&value, payload.data(), sizeof value);
        const std::string fixed = format_fixed_digits(4, static_cast<std::uint8_t>(payload[8]) % 8, value);
        check(fixed.size() <= 4, "fixed digits beyond four");
        check(fixed.find('E') == std::string::npos, "fixed digits in the exponent form");
        check_price_rule(value, static_cast<std::uint8_t>(payload[8]) % 8);
        check_preset_rule(value);
        // Prices and presets as a station writes them: a few digits.
        std::uint32_t whole;
        std::memcpy(&whole, payload.data(), sizeof whole);
        const double written =
            static_cast<double>(whole % 100000000u) / std::pow(10.0, static_cast<std::uint8_t>(payload[8]) % 7);
        check_price_rule(written, (static_cast<std::uint8_t>(payload[8]) >> 3) % 6);
        check_preset_rule(written);
    }
    if (payload.size() >= 2) {
        const CivilDate today{now.year, now.month, now.day};
        check_date_rule(static_cast<std::uint8_t>(payload[0]) % 40, static_cast<std::uint8_t>(payload[1]) % 15, today);
        check_date_rule(static_cast<std::uint8_t>(payload[0]) % 40, 0, today);
    }
    return 0;
}
