#include "protocol/sale.h"

#include <cstring>

#include "boundary/counted_string.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"
#include "text/convert.h"

namespace vn::protocol {

const char kZeroReplyText[] = "(0000000000000000000000000000000000)";

// ---- The date of a sale ----

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

bool not_after(const CivilDate& a, const CivilDate& b) {
    if (a.year != b.year) return a.year < b.year;
    if (a.month != b.month) return a.month < b.month;
    return a.day <= b.day;
}

CivilDate next_day(CivilDate d) {
    if (d.day < days_in_month(d.year, d.month)) {
        ++d.day;
    } else if (d.month < 12) {
        ++d.month;
        d.day = 1;
    } else {
        ++d.year;
        d.month = 1;
        d.day = 1;
    }
    return d;
}

// Two decimal digits, exactly; -1 otherwise.
int two_digit_number(std::string_view t) {
    if (t.size() != 2 || t[0] < '0' || t[0] > '9' || t[1] < '0' || t[1] > '9') return -1;
    return (t[0] - '0') * 10 + (t[1] - '0');
}

}  // namespace

bool is_valid_date(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

std::optional<CivilDate> resolve_sale_date(int day, int month, const CivilDate& today) {
    if (!is_valid_date(today.year, today.month, today.day)) return std::nullopt;
    // A controller clock a few days ahead of the computer's. Dates have
    // four-digit years: near the end of 9999 the limit stops at its last day.
    CivilDate limit = today;
    for (int i = 0; i < kDaysAhead; ++i) {
        const CivilDate next = next_day(limit);
        if (next.year > 9999) break;
        limit = next;
    }
    if (month != 0) {
        // A day that exists in that month in some year (29 February does
        // every four years, at most eight apart around a century) is found
        // within nine years.
        if (month < 1 || month > 12 || day < 1 || day > (month == 2 ? 29 : days_in_month(2000, month))) {
            return std::nullopt;
        }
        for (int year = limit.year; year > limit.year - 9 && year >= 1; --year) {
            const CivilDate d{year, month, day};
            if (is_valid_date(year, month, day) && not_after(d, limit)) return d;
        }
        return std::nullopt;
    }
    // The day alone: this month of the limit, or the months before it. Day
    // 31 is at most two months back, any other day at most one.
    if (day < 1 || day > 31) return std::nullopt;
    CivilDate d{limit.year, limit.month, day};
    for (int step = 0; step < 4 && d.year >= 1; ++step) {
        if (day <= days_in_month(d.year, d.month) && not_after(d, limit)) return d;
        if (--d.month == 0) {
            d.month = 12;
            --d.year;
        }
    }
    return std::nullopt;
}

std::string sale_date_text(std::string_view day, std::optional<std::string_view> month, const LocalTime& now) {
    const int d = two_digit_number(day);
    const int m = month ? two_digit_number(*month) : 0;
    // Month "00" in a reply is no month of the year (resolve_sale_date
    // takes 0 for a reply without one): digits that form no date.
    if (d >= 0 && m >= 0 && !(month && m == 0)) {
        if (auto date = resolve_sale_date(d, m, CivilDate{now.year, now.month, now.day})) {
            return text::zero_pad(date->day, 2) + "/" + text::zero_pad(date->month, 2) + "/" +
                   text::zero_pad(date->year, 4);
        }
    }
    // No date in those digits (or no date in the computer's clock): the
    // digits as they stand, with the computer's month and year.
    std::string out(day);
    out += '/';
    out += month ? std::string(*month) : text::zero_pad(now.month, 2);
    out += '/';
    out += text::zero_pad(now.year, 4);
    return out.substr(0, 10);
}

// ---- Binary records ----

namespace {

// The frame of a reply: from the last "(" through the last ")". A text
// without a ")" after its last "(" holds no frame and is decoded as it
// stands.
std::string_view sale_frame(std::string_view text) {
    const std::size_t open = text.rfind('(');
    const std::size_t close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return text;
    return text.substr(open, close - open + 1);
}

std::string clock_text(std::string_view hour, std::string_view minute) {
    std::string t(hour);
    t += ':';
    t.append(minute);
    return t;
}

// Positions 2-31 of the standard layout (amount to minute), shared by the
// records whose first 61 bytes are those of SaleRecord.
template <class Record>
void decode_head(std::string_view t, bool long_form, const LocalTime& now, Record& r) {
    const DecimalLayout layout = decode_decimal_layout(reply_field(t, 18, 2));
    r.Valid = 1;
    write_counted(r.Nozzle, reply_field(t, 24, 2));
    r.Volume = split_number(reply_field(t, 8, 6), layout.volume_digits);
    r.Price = to_fixed_point(split_number(reply_field(t, 14, 4), layout.price_digits));
    r.Amount = to_fixed_point(split_number(reply_field(t, 2, 6), layout.amount_digits));
    const std::optional<std::string_view> month =
        long_form ? std::optional<std::string_view>(reply_field(t, 32, 2)) : std::nullopt;
    write_counted(r.Date, sale_date_text(reply_field(t, 26, 2), month, now));
    write_counted(r.Time, clock_text(reply_field(t, 28, 2), reply_field(t, 30, 2)));
    write_counted(r.Duration, seconds_to_clock(reply_field(t, 20, 4)));
}

// Positions 34-49 of the long form; the short form's values otherwise.
template <class Record>
void decode_tail(std::string_view t, bool long_form, Record& r) {
    r.Number = long_form ? field_int(reply_field(t, 34, 4)) : 0;
    r.Totalizer = long_form ? split_number(reply_field(t, 38, 10), 8) : 0;
    r.StatusZero = !long_form || reply_field(t, 48, 2) == "00" ? 1 : 0;
}

template <class Record>
void fill_empty_head(Record& r) {
    write_counted(r.Duration, "00:00:00");
    write_counted(r.Nozzle, "00");
    write_counted(r.Date, "00/00/0000");
    write_counted(r.Time, "00:00");
}

// Every record is built here and copied over the caller's in one piece.
template <class Record>
void store(const Record& local, Record& out) {
    std::memcpy(&out, &local, sizeof(Record));
}

}  // namespace

void decode_sale(std::string_view reply, const LocalTime& now, SaleRecord& out) {
    const std::string_view frame = sale_frame(reply);
    const bool long_form = frame.size() == 52;
    SaleRecord r{};
    decode_head(frame, long_form, now, r);
    write_counted(r.ReplyText, frame);
    decode_tail(frame, long_form, r);
    r.ChecksumOk = check_reply(frame) ? 1 : 0;
    store(r, out);
}

void fill_empty_sale(SaleRecord& out) {
    SaleRecord r{};
    fill_empty_head(r);
    write_counted(r.ReplyText, kZeroReplyText);
    store(r, out);
}

std::string remove_sale_letter(std::string_view reply, std::string_view letters) {
    // The frame's length, from the last "(" to just after the last ")";
    // without such a frame the whole text counts.
    const std::size_t open = reply.rfind('(');
    const std::size_t close = reply.rfind(')');
    const std::size_t frame_length = open != std::string_view::npos && close != std::string_view::npos && close > open
                                         ? close + 1 - open
                                         : reply.size();
    const bool letter = reply.size() >= 2 && letters.find(reply[1]) != std::string_view::npos;
    const std::size_t from = letter ? 2 : 1;
    std::string out = "(";
    if (from < reply.size()) out.append(reply.substr(from, frame_length));
    return out;
}

void decode_fid_sale(std::string_view reply, const LocalTime& now, FidSaleRecord& out) {
    const std::string t = remove_sale_letter(reply, "A");
    const bool long_form = t.size() > 51;
    FidSaleRecord r{};
    decode_head(t, long_form, now, r);
    write_counted(r.ReplyText, t);
    decode_tail(t, long_form, r);
    write_counted(r.Tag, reply_field(t, 50, 16));
    r.ChecksumOk = check_reply(t) ? 1 : 0;
    store(r, out);
}

void fill_empty_fid_sale(FidSaleRecord& out) {
    FidSaleRecord r{};
    fill_empty_head(r);
    write_counted(r.ReplyText, kZeroReplyText);
    write_counted(r.Tag, "0000000000000000");
    store(r, out);
}

void decode_fid2_sale(std::string_view reply, const LocalTime& now, Fid2SaleRecord& out) {
    const std::string t = remove_sale_letter(reply, "@A");
    Fid2SaleRecord r{};
    decode_head(t, true, now, r);
    write_counted(r.ReplyText, t);
    decode_tail(t, true, r);
    write_counted(r.Tag1, reply_field(t, 50, 16));
    write_counted(r.Tag2, reply_field(t, 66, 16));
    r.ChecksumOk = check_reply(t) ? 1 : 0;
    store(r, out);
}

void fill_empty_fid2_sale(Fid2SaleRecord& out) {
    Fid2SaleRecord r{};
    fill_empty_head(r);
    write_counted(r.ReplyText, kZeroReplyText);
    write_counted(r.Tag1, "0000000000000000");
    write_counted(r.Tag2, "0000000000000000");
    store(r, out);
}

void decode_paf_sale(std::string_view t, PafSaleRecord& out) {
    const DecimalLayout layout = decode_decimal_layout(reply_field(t, 29, 2));
    PafSaleRecord r{};
    write_counted(r.ReplyText, t);
    r.Valid = 1;
    // A text too short to carry the kind gets the empty record's "?".
    r.PafKind = t.size() >= 4 ? t[3] : '?';
    r.Amount = to_fixed_point(split_number(reply_field(t, 13, 6), layout.amount_digits));
    r.Volume = split_number(reply_field(t, 19, 6), layout.volume_digits);
    r.Price = to_fixed_point(split_number(reply_field(t, 25, 4), layout.price_digits));
    write_counted(r.Duration, seconds_to_clock(reply_field(t, 31, 4)));
    write_counted(r.Nozzle, reply_field(t, 35, 2));
    std::string date(reply_field(t, 37, 2));
    date += '/';
    date.append(reply_field(t, 43, 2));
    date += "/20";
    date.append(reply_field(t, 45, 2));
    write_counted(r.Date, date);
    write_counted(r.Time, clock_text(reply_field(t, 39, 2), reply_field(t, 41, 2)));
    r.PafNumber1 = field_int(reply_field(t, 47, 6));
    r.PafDecimal1 = split_number(reply_field(t, 53, 10), 8);
    r.PafDecimal2 = split_number(reply_field(t, 63, 10), 8);
    r.PafNumber2 = field_int(reply_field(t, 73, 2));
    r.PafNumber3 = field_int(reply_field(t, 75, 2));
    r.PafNumber4 = field_int(reply_field(t, 77, 2));
    r.PafNumber5 = field_int(reply_field(t, 79, 8));
    write_counted(r.Tag1, reply_field(t, 87, 16));
    write_counted(r.Tag2, reply_field(t, 103, 16));
    r.StatusZero = reply_field(t, 119, 2) == "00" ? 1 : 0;
    r.ChecksumOk = check_reply(t) ? 1 : 0;
    r.PafSpare = 0;
    store(r, out);
}

void fill_empty_paf_sale(PafSaleRecord& out) {
    PafSaleRecord r{};
    fill_empty_head(r);
    write_counted(r.ReplyText, "(0)");
    r.PafKind = '?';
    write_counted(r.Tag1, "0000000000000000");
    write_counted(r.Tag2, "0000000000000000");
    store(r, out);
}

// ---- AbastVB ----

AbastVbValues abast_vb_values(const SaleRecord& sale) {
    AbastVbValues v;
    v.number = sale.Number;
    v.valid = sale.Valid;
    v.status_zero = sale.StatusZero;
    v.checksum_ok = sale.ChecksumOk;
    v.totalizer = sale.Totalizer;
    v.amount = static_cast<double>(sale.Amount) / 10000.0;
    v.volume = sale.Volume;
    v.price = static_cast<double>(sale.Price) / 10000.0;
    v.duration = read_counted(sale.Duration, sizeof sale.Duration - 1);
    v.nozzle = read_counted(sale.Nozzle, sizeof sale.Nozzle - 1);
    v.date = read_counted(sale.Date, sizeof sale.Date - 1);
    v.time = read_counted(sale.Time, sizeof sale.Time - 1);
    v.reply_text = read_counted(sale.ReplyText, sizeof sale.ReplyText - 1);
    return v;
}

}  // namespace vn::protocol
