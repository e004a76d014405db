// What a station sends, read as a hostile peer's bytes: the page of
// GET /api/v1/sales and the events of GET /api/v1/events (Server-Sent
// Events). Every value is checked for its type and form before it can reach
// the database: a wrong type, a number out of range, a sequence that does
// not rise, a text that is not a decimal or a time is an error naming the
// field, never a guess. Fields the collector does not know are ignored (a
// newer station may add some).
//
// Pure code: no sockets, no database, no clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sale.h"

namespace vn::collect {

// A value, or the reason there is none.
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;

    static Parsed ok(T v) { return Parsed{std::move(v), {}}; }
    static Parsed fail(std::string why) { return Parsed{std::nullopt, std::move(why)}; }
};

inline constexpr std::int64_t kMaxSeq = 999999999999LL;  // the station's own bound on `after`

struct SalesPage {
    std::vector<Sale> sales;  // strictly rising seq, each above the request's `after`
    std::int64_t next_after = 0;
    bool more = false;
};

// The body of GET /api/v1/sales?after=AFTER.
Parsed<SalesPage> parse_sales_page(std::string_view body, std::int64_t after);

// One sale object's JSON text (a "sale" event's data).
Parsed<Sale> parse_sale(std::string_view json);

// The SEQ of an event id "SEQ.N" (or "SEQ").
std::optional<std::int64_t> parse_event_seq(std::string_view id);

// A decimal text as the journal writes it: digits, then "." and digits.
bool is_decimal(std::string_view text);
// "2026-12-25T15:30:01.123456Z" with a real date and time of day.
bool is_utc_time(std::string_view text);
// The controller's date "DD/MM/YYYY" as "YYYY-MM-DD" when it is a real
// date, else nothing.
std::optional<std::string> sale_day(std::string_view date);

// The event stream cut into events as the HTML standard's Server-Sent
// Events read them (the parts a collector needs: id, event, data, comments;
// lines end in LF, CRLF or CR).
struct Event {
    std::string type = "message";
    std::string id;  // the last id seen on the stream (ids carry over)
    std::string data;
};

class EventStream {
public:
    static constexpr std::size_t kMaxEvent = 1 << 20;

    // Takes the next bytes; appends the events they complete to out.
    // False (and error()) when an event grows past kMaxEvent.
    bool feed(std::string_view bytes, std::vector<Event>& out);
    const std::string& error() const { return error_; }

private:
    void line(std::string_view text, std::vector<Event>& out);

    std::string pending_;   // an unfinished line
    bool skip_lf_ = false;  // a CR ended the last line: a LF right after belongs to it
    Event event_;
    bool has_data_ = false;
    std::string last_id_;
    std::string error_;
};

}  // namespace vn::collect
