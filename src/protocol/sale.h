// Sale decoders: the controller's sale replies turned into the sale records
// of the public header. Pure functions: no link, no clock, no
// acknowledgement. The computer's date, which the standard and identified
// replies need for the year (and the short form for the month), comes in as
// a parameter: an export passes the clock seam's local_time().
//
// What the sale exports call:
//
//   Binary records, each written whole and once, from a local copy:
//     decode_sale(reply, now, SaleRecord&)          "(&A)", 34 or 52 characters; stored records (52)
//     fill_empty_sale(SaleRecord&)                  "(0)", the zero sale, any refused reply
//     decode_fid_sale(reply, now, FidSaleRecord&)   "(&A67)" cut to 75; stored identified records (74)
//     fill_empty_fid_sale(FidSaleRecord&)
//     decode_fid2_sale(reply, now, Fid2SaleRecord&) "(&@66)" cut to 87
//     fill_empty_fid2_sale(Fid2SaleRecord&)
//     decode_paf_sale(reply, PafSaleRecord&)        "(&A299)" cut to 123; its date is the reply's own
//     fill_empty_paf_sale(PafSaleRecord&)
//
//   AbastVB (VBLeAbastecimento): abast_vb_values(the SaleRecord LeAbastecimento
//   produced), then boundary/abast_vb.h's write_abast_vb into the caller's
//   record.
//
//   All-text records, written field by field into the caller's record
//   (bytes after each text, and the fields a case does not name, are left
//   as they were):
//     write_st_sale(StSaleRecord&, reply, now)         LeStructSt, CobLeStructSt: a 34 or 52 character reply
//     write_st_sale_rejected(StSaleRecord&)            LeStructSt's refusals; CobLeStructSt on "(0)"
//     write_st_sale_refused(StSaleRecord&, reply)      CobLeStructSt on anything else: "99", the reply itself
//     write_st_fid_sale(StFidSaleRecord&, reply, now)  CobLeStructIDSt on 75 characters (the first 75 are used)
//     write_st_fid_sale_rejected(StFidSaleRecord&)     CobLeStructIDSt on "(0)"; the tag is not written
//     write_st_fid_sale_refused(StFidSaleRecord&, reply)  on anything else: "99", the reply cut to 75
//     write_st_paf_sale(StPafSaleRecord&, reply)       CobLeStructStPAF on exactly 123 characters
//     write_st_paf_sale_rejected(StPafSaleRecord&)     on anything else: "0" in the first field only
//
// Acceptance (lengths, "(0)", the zero sale) and the acknowledgements stay
// with the exports. Every function here takes any text of any length and
// reads no position beyond it: a field past the end of a short text is
// empty and converts as the field's codec says (codecs.h).
//
// The date of a sale whose reply carries no year (standard, identified and
// doubly identified replies) is sale_date_text's: the most recent existing
// date that matches the reply's day (and month, where the reply has one)
// and is at most three days after the computer's date. Replies hold no
// year, and the short form no month, so taking them from the computer's
// clock as they stand would date a sale of 31 December read on 1 January a
// year ahead, and give a sale of 31 January read in February the date
// 31/02. The three days allow for a controller clock that runs ahead of
// the computer's: a sale of 27/12 read on 25/12 is this year's and this
// month's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "boundary/abast_vb.h"
#include "platform/clock.h"
#include "veltranova.h"

namespace vn::protocol {

// ---- The date of a sale ----

struct CivilDate {
    int year, month, day;
};

bool is_valid_date(int year, int month, int day);

// How many days after the computer's date a sale may be dated.
inline constexpr int kDaysAhead = 3;

// The most recent existing date with the given day (and month, when month
// is not 0) that is no later than kDaysAhead days after `today` (and not
// after 31/12/9999). Nothing when the day and month can never form a date
// (day 0 or above 31, month above 12, 31 April, 30 February) or when
// `today` is not a date itself.
std::optional<CivilDate> resolve_sale_date(int day, int month, const CivilDate& today);

// The Date text of a sale: "dd/mm/yyyy" of resolve_sale_date for the two
// day digits and, in the long forms, the two month digits of the reply.
// When those digits form no date (not two digits, no such day, month
// "00"), the text is built from them as they stand: day + "/" + month (or
// the computer's month) + "/" + the computer's year, cut to 10 characters:
// day 15 and month 00 read in 2026 give "15/00/2026".
std::string sale_date_text(std::string_view day, std::optional<std::string_view> month, const LocalTime& now);

// ---- Binary records ----

// A standard sale reply ("(" ... ")" found by the last "(" and the last ")";
// a text without such a frame is decoded as it stands). The long form is a
// 52-character frame.
void decode_sale(std::string_view reply, const LocalTime& now, SaleRecord& out);
void fill_empty_sale(SaleRecord& out);

// An identified reply; a letter "A" after the "(" is removed first.
void decode_fid_sale(std::string_view reply, const LocalTime& now, FidSaleRecord& out);
void fill_empty_fid_sale(FidSaleRecord& out);

// A doubly identified reply; a letter "@" or "A" after the "(" is removed.
void decode_fid2_sale(std::string_view reply, const LocalTime& now, Fid2SaleRecord& out);
void fill_empty_fid2_sale(Fid2SaleRecord& out);

// A fiscal reply, used as it stands; its date is the reply's, so no clock.
void decode_paf_sale(std::string_view reply, PafSaleRecord& out);
void fill_empty_paf_sale(PafSaleRecord& out);

// The identified reply as its decoding and its checksum see it: the letter
// (one of `letters`) after the "(" removed, the rest kept up to the frame's
// length. Shared by decode_fid_sale, decode_fid2_sale and write_st_fid_sale.
std::string remove_sale_letter(std::string_view reply, std::string_view letters);

// ---- AbastVB ----

// The values of an AbastVB from a SaleRecord: the two fixed-point fields
// divided by 10000, the five counted texts as plain strings, which
// write_abast_vb (boundary/abast_vb.h) turns into library-managed texts.
AbastVbValues abast_vb_values(const SaleRecord& sale);

// ---- All-text records ----

void write_st_sale(StSaleRecord& rec, std::string_view reply, const LocalTime& now);
void write_st_sale_rejected(StSaleRecord& rec);
void write_st_sale_refused(StSaleRecord& rec, std::string_view reply);

void write_st_fid_sale(StFidSaleRecord& rec, std::string_view reply, const LocalTime& now);
void write_st_fid_sale_rejected(StFidSaleRecord& rec);
void write_st_fid_sale_refused(StFidSaleRecord& rec, std::string_view reply);

void write_st_paf_sale(StPafSaleRecord& rec, std::string_view reply);
void write_st_paf_sale_rejected(StPafSaleRecord& rec);

// The 36-character reply text of the empty sale: "(" + 34 zeros + ")".
extern const char kZeroReplyText[];

}  // namespace vn::protocol
