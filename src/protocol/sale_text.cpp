// The all-text sale records: the reply's fields as they stand, written
// field by field into the caller's record. Every text is formed before the
// first field is written, so a failure while forming them leaves the
// caller's record as it was.
#include "boundary/counted_string.h"
#include "protocol/codecs.h"
#include "protocol/frame.h"
#include "protocol/sale.h"

namespace vn::protocol {
namespace {

// Joins the digits without checking them: "08" and "30" give "08:30", and where a short reply
// leaves both fields empty the result is just ":".
std::string clock_text(std::string_view hour, std::string_view minute) {
    std::string t(hour);
    t += ':';
    t.append(minute);
    return t;
}

// The fields of StSaleRecord and StFidSaleRecord before the reply text, and
// the three after it that both records share.
struct StTexts {
    std::string valid, amount, volume, price, duration, nozzle, date, time, reply, number, totalizer, status, checksum;
};

// Works for either record type because it relies only on the field names they share. Tag exists in
// StFidSaleRecord alone, so its caller writes it separately.
template <class Record>
void write_st_texts(Record& rec, const StTexts& t) {
    write_counted(rec.Valid, t.valid);
    write_counted(rec.Amount, t.amount);
    write_counted(rec.Volume, t.volume);
    write_counted(rec.Price, t.price);
    write_counted(rec.Duration, t.duration);
    write_counted(rec.Nozzle, t.nozzle);
    write_counted(rec.Date, t.date);
    write_counted(rec.Time, t.time);
    write_counted(rec.ReplyText, t.reply);
    write_counted(rec.Number, t.number);
    write_counted(rec.Totalizer, t.totalizer);
    write_counted(rec.Status, t.status);
    write_counted(rec.ChecksumOk, t.checksum);
}

// The values are matched to StTexts by position, and all its members are strings, so reordering
// the members there would shift these texts without a compile error.
StTexts rejected_texts() {
    return {"0", "0", "0", "0", "00:00:00", "00", "00/00/0000", "00:00", kZeroReplyText, "0", "0", "0", "0"};
}

}  // namespace

void write_st_sale(StSaleRecord& rec, std::string_view reply, const LocalTime& now) {
    // Any length other than 52 is read as the short form, whose last character stands at position
    // 34, where the long form begins its sale number. Month, number, totalizer and status are
    // therefore read only from the long form.
    const bool long_form = reply.size() == 52;
    StTexts t;
    // Set whatever the checksum says: a damaged reply still shows "1" here and reports the
    // mismatch through ChecksumOk.
    t.valid = "1";
    t.amount = reply_field(reply, 2, 6);
    t.volume = reply_field(reply, 8, 6);
    t.price = reply_field(reply, 14, 4);
    t.duration = seconds_to_clock(reply_field(reply, 20, 4));
    t.nozzle = reply_field(reply, 24, 2);
    const std::optional<std::string_view> month =
        long_form ? std::optional<std::string_view>(reply_field(reply, 32, 2)) : std::nullopt;
    t.date = sale_date_text(reply_field(reply, 26, 2), month, now);
    t.time = clock_text(reply_field(reply, 28, 2), reply_field(reply, 30, 2));
    t.reply = reply.substr(0, 55);
    t.number = long_form ? std::string(reply_field(reply, 34, 4)) : "0000";
    t.totalizer = long_form ? std::string(reply_field(reply, 38, 10)) : "0000000000";
    t.status = long_form ? std::string(reply_field(reply, 49, 1)) : "1";
    t.checksum = check_reply(reply) ? "1" : "0";
    write_st_texts(rec, t);
}

void write_st_sale_rejected(StSaleRecord& rec) { write_st_texts(rec, rejected_texts()); }

// Nozzle "99" together with the received text tells this case from a rejected sale, which shows
// nozzle "00" and the zero reply.
void write_st_sale_refused(StSaleRecord& rec, std::string_view reply) {
    StTexts t = rejected_texts();
    t.nozzle = "99";
    t.reply = reply.substr(0, 55);
    write_st_texts(rec, t);
}

void write_st_fid_sale(StFidSaleRecord& rec, std::string_view reply, const LocalTime& now) {
    // Positions as received: the letter "A" at position 2 counts, so every
    // field stands one place after its place in the standard reply.
    reply = reply.substr(0, kFrameCut);
    StTexts t;
    // The size test comes first because the reply may be empty or a lone "(". Without the letter
    // the sale is marked "0", yet the fields are still read from the shifted positions.
    t.valid = reply.size() >= 2 && reply[1] == 'A' ? "1" : "0";
    t.amount = reply_field(reply, 3, 6);
    t.volume = reply_field(reply, 9, 6);
    t.price = reply_field(reply, 15, 4);
    t.duration = seconds_to_clock(reply_field(reply, 21, 4));
    t.nozzle = reply_field(reply, 25, 2);
    t.date = sale_date_text(reply_field(reply, 27, 2), reply_field(reply, 33, 2), now);
    t.time = clock_text(reply_field(reply, 29, 2), reply_field(reply, 31, 2));
    t.reply = reply;
    t.number = reply_field(reply, 35, 4);
    t.totalizer = reply_field(reply, 39, 10);
    t.status = reply_field(reply, 49, 1);
    // The controller's checksum of an identified reply leaves the letter
    // out: judged as decode_fid_sale judges it, a correct reply shows "1".
    t.checksum = check_reply(remove_sale_letter(reply, "A")) ? "1" : "0";
    // Copied before the first write because write_st_texts does not cover the tag; a failed
    // allocation here still leaves the record untouched.
    const std::string tag(reply_field(reply, 51, 16));
    write_st_texts(rec, t);
    write_counted(rec.Tag, tag);
}

void write_st_fid_sale_rejected(StFidSaleRecord& rec) { write_st_texts(rec, rejected_texts()); }

// As in the rejected case, Tag keeps whatever the caller had in it.
void write_st_fid_sale_refused(StFidSaleRecord& rec, std::string_view reply) {
    StTexts t = rejected_texts();
    t.nozzle = "99";
    t.reply = reply.substr(0, kFrameCut);
    write_st_texts(rec, t);
}

// From position 31 to the status at 119 the fields read here adjoin without a gap, which helps
// when checking an offset: the first tag starts at 87 and takes 16, so the second starts at 103
// and the status at 119.
void write_st_paf_sale(StPafSaleRecord& rec, std::string_view reply) {
    const std::string duration = seconds_to_clock(reply_field(reply, 31, 4));
    // Hour and minute stand between day and month in the reply, so the date is gathered from
    // positions 37, 43 and 45. The year has two digits: "27", "12" and "25" give "27/12/25", not
    // the four-digit year of the other records.
    std::string date(reply_field(reply, 37, 2));
    date += '/';
    date.append(reply_field(reply, 43, 2));
    date += '/';
    date.append(reply_field(reply, 45, 2));
    const std::string time = clock_text(reply_field(reply, 39, 2), reply_field(reply, 41, 2));
    const bool checksum_ok = check_reply(reply);

    write_counted(rec.Valid, "1");
    write_counted(rec.Amount, reply_field(reply, 13, 6));
    write_counted(rec.Volume, reply_field(reply, 19, 6));
    write_counted(rec.Price, reply_field(reply, 25, 4));
    write_counted(rec.Duration, duration);
    write_counted(rec.Nozzle, reply_field(reply, 35, 2));
    // The writes follow neither reply order nor the numbering in the names: PafNumber3 stands at
    // 75, between PafNumber2 at 73 and PafNumber4 at 77, but is written after PafNumber5.
    write_counted(rec.PafNumber2, reply_field(reply, 73, 2));
    write_counted(rec.PafNumber4, reply_field(reply, 77, 2));
    write_counted(rec.PafNumber5, reply_field(reply, 79, 8));
    write_counted(rec.PafNumber3, reply_field(reply, 75, 2));
    write_counted(rec.Date, date);
    write_counted(rec.Time, time);
    write_counted(rec.ReplyText, reply);
    write_counted(rec.PafNumber1, reply_field(reply, 47, 6));
    write_counted(rec.PafDecimal2, reply_field(reply, 63, 10));
    write_counted(rec.PafDecimal1, reply_field(reply, 53, 10));
    write_counted(rec.Status, reply_field(reply, 119, 1));
    write_counted(rec.Tag1, reply_field(reply, 87, 16));
    write_counted(rec.Tag2, reply_field(reply, 103, 16));
    write_counted(rec.ChecksumOk, checksum_ok ? "1" : "0");
}

// The other fields may still hold an earlier sale, so a caller must look at Valid before reading
// them.
void write_st_paf_sale_rejected(StPafSaleRecord& rec) { write_counted(rec.Valid, "0"); }

}  // namespace vn::protocol
