/*
 * Turns what a station sends into checked values. EventStream cuts the bytes of the event stream
 * into events, parse_sale reads the sale in one text, and parse_sales_page reads a page and checks
 * its numbering. Both parsers build their sales in sale_from, which reads every field through
 * Fields and refuses the whole sale at the first error. The small text checks hold no state, but
 * EventStream keeps an unfinished line and event between calls to feed.
 */
#include "station_json.h"

#include <nlohmann/json.hpp>

#include "sale_states.h"  // the station's rules for a register's name and a payment reference

namespace vn::collect {

using nlohmann::json;

// The authorisation and the register are left out on purpose: a row may gain them later, so
// authorization_conflict judges them. The names returned are literals and stay valid; they end up
// in the text of an alarm.
const char* first_difference(const Sale& a, const Sale& b) {
    if (a.seq != b.seq) return "seq";
    if (a.stored_at != b.stored_at) return "stored_at";
    if (a.link != b.link) return "link";
    if (a.layout != b.layout) return "layout";
    if (a.nozzle != b.nozzle) return "nozzle";
    if (a.volume != b.volume) return "volume";
    if (a.price != b.price) return "price";
    if (a.amount != b.amount) return "amount";
    if (a.date != b.date) return "date";
    if (a.time != b.time) return "time";
    if (a.duration != b.duration) return "duration";
    if (a.number != b.number) return "number";
    if (a.totalizer != b.totalizer) return "totalizer";
    if (a.status != b.status) return "status";
    if (a.checksum != b.checksum) return "checksum";
    if (a.continuity != b.continuity) return "continuity";
    if (a.continuity_detail != b.continuity_detail) return "continuity_detail";
    if (a.again_of != b.again_of) return "again_of";
    if (a.reply != b.reply) return "reply";
    return nullptr;
}

// Takes plain digits with an optional fraction: "25.00" and "0.5" pass, while ".5", "5.", "-1" and
// "1e3" do not.
bool is_decimal(std::string_view t) {
    // At most 18 digits before the point and 6 after: what a controller's
    // figures and their sums can hold, far below what would overflow a
    // report.
    std::size_t i = 0, whole = 0, frac = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++whole;
    if (whole == 0 || whole > 18 || (whole > 1 && t[0] == '0')) return false;  // 007.5 would read back as 7.5
    if (i == t.size()) return true;
    // The step past the point happens inside the test, so the loop below starts at the first digit
    // of the fraction.
    if (t[i++] != '.') return false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++frac;
    return i == t.size() && frac >= 1 && frac <= 6;
}

namespace {

// Reads exactly n digits starting at from, and fails when the text ends sooner. On failure out
// holds a partial number that must not be used.
bool digits(std::string_view t, std::size_t from, std::size_t n, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + n; ++i) {
        if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
        out = out * 10 + (t[i] - '0');
    }
    return true;
}

bool real_date(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it serves as an index into days.
    if (y < 1970 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    // 2000 and 2024 are leap years, 2100 is not, so 2100-02-29 is refused.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

bool is_utc_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS.ffffffZ
    if (t.size() != 27 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' ||
        t[26] != 'Z')
        return false;
    // Left without values: each is set by its own digits() call before the ranges further along
    // the && chain read it. A second of 60 is refused.
    int y, mo, d, h, mi, s, us;
    return digits(t, 0, 4, y) && digits(t, 5, 2, mo) && digits(t, 8, 2, d) && digits(t, 11, 2, h) &&
           digits(t, 14, 2, mi) && digits(t, 17, 2, s) && digits(t, 20, 6, us) && real_date(y, mo, d) && h < 24 &&
           mi < 60 && s < 60;
}

// Turns a day written DD/MM/YYYY round, so that text order is date order: "25/12/2026" gives
// "2026-12-25". Gives nothing for a date that does not exist, such as "31/04/2026".
std::optional<std::string> sale_day(std::string_view t) {
    int d, m, y;
    if (t.size() != 10 || t[2] != '/' || t[5] != '/' || !digits(t, 0, 2, d) || !digits(t, 3, 2, m) ||
        !digits(t, 6, 4, y) || !real_date(y, m, d))
        return std::nullopt;
    return std::string(t.substr(6, 4)) + "-" + std::string(t.substr(3, 2)) + "-" + std::string(t.substr(0, 2));
}

// Takes a sale's number alone or followed by a point and more digits: "42" and "42.7" both give
// 42. The second part is checked to be digits and then dropped, so "42." and "42.x" give nothing.
std::optional<std::int64_t> parse_event_seq(std::string_view id) {
    std::int64_t seq = 0;
    std::size_t i = 0;
    for (; i < id.size() && id[i] >= '0' && id[i] <= '9'; ++i) {
        // Tested before multiplying, so that seq * 10 stays within kMaxSeq; the digit added after
        // it is judged by the test behind the loop.
        if (seq > kMaxSeq / 10) return std::nullopt;
        seq = seq * 10 + (id[i] - '0');
    }
    if (i == 0 || seq > kMaxSeq) return std::nullopt;
    if (i == id.size()) return seq;
    if (id[i] != '.' || i + 1 == id.size()) return std::nullopt;
    for (++i; i < id.size(); ++i)
        if (id[i] < '0' || id[i] > '9') return std::nullopt;
    return seq;
}

namespace {

// The reader of one sale object: each field by name and kind; the first
// field that is missing or malformed is the error.
class Fields {
public:
    // Keeps a reference, so the JSON object must outlive the reader.
    explicit Fields(const json& o) : o_(o) {}
    const std::string& error() const { return error_; }

    void text(const char* name, std::string& out, std::size_t max = 256) {
        const json* v = get(name);
        if (!v) return;
        if (!v->is_string()) return fail(name, "is not a text");
        out = v->get<std::string>();
        // The limit counts bytes, not characters. When this and the next test both fail, the
        // message of this one stays.
        if (out.size() > max) fail(name, "is longer than " + std::to_string(max) + " bytes");
        if (out.find('\0') != std::string::npos) fail(name, "holds a NUL character");  // no text column can
    }
    // A JSON integer from low to high; null gives 0 when null_ok.
    void integer(const char* name, std::int64_t& out, std::int64_t low, std::int64_t high, bool null_ok = false) {
        const json* v = get(name);
        if (!v) return;
        // Null becomes 0 even where low is 1. A field such as again_of thus refuses a written 0,
        // and a 0 in the Sale can only mean none.
        if (null_ok && v->is_null()) {
            out = 0;
            return;
        }
        // Unsigned values are taken apart from the signed ones: read as int64, a number beyond its
        // range would turn negative.
        if (v->is_number_unsigned()) {
            const auto u = v->get<std::uint64_t>();
            // The upper bound is compared as unsigned first, so the cast after it cannot change
            // the value.
            if (u > static_cast<std::uint64_t>(high) || static_cast<std::int64_t>(u) < low)
                return fail(name, "is out of range");
            out = static_cast<std::int64_t>(u);
        } else if (v->is_number_integer()) {
            const auto s = v->get<std::int64_t>();
            if (s < low || s > high) return fail(name, "is out of range");
            out = s;
        } else {
            fail(name, "is not a whole number");
        }
    }
    // A decimal figure: its text under "text" (exactly as stored), the
    // JSON number beside it only checked for its kind.
    void decimal(const char* name, std::string& out, bool empty_ok) {
        const json* v = get(name);
        if (!v) return;
        if (!(v->is_number() || (empty_ok && v->is_null()))) return fail(name, "is not a number");
        const auto texts = o_.find("text");
        if (texts == o_.end() || !texts->is_object()) return fail("text", "is missing or not an object");
        const auto t = texts->find(name);
        if (t == texts->end() || !t->is_string()) return fail((std::string("text.") + name).c_str(), "is not a text");
        // The text is what is kept, as a JSON number would lose its closing zeros: 25.0 beside a
        // text of "25.00" is stored as "25.00".
        out = t->get<std::string>();
        // None takes both a null number and an empty text. A null beside a figure, or a number
        // beside an empty text, fails in the next test.
        if (out.empty() && empty_ok && v->is_null()) return;
        if (v->is_null() || !is_decimal(out))
            fail((std::string("text.") + name).c_str(), "is not a decimal text (" + out.substr(0, 24) + ")");
    }
    void time(const char* name, std::string& out, bool empty_ok) {
        text(name, out);
        if (error_.empty() && !(empty_ok && out.empty()) && !is_utc_time(out))
            fail(name, "is not a UTC time (" + out.substr(0, 32) + ")");
    }
    // A text or null (read as empty); an empty text is refused, so that
    // null alone means "none".
    void nullable_text(const char* name, std::string& out, std::size_t max) {
        const json* v = get(name);
        if (!v) return;
        if (v->is_null()) {
            out.clear();
            return;
        }
        text(name, out, max);
        // Empty then has one meaning in the Sale, namely that the station sent null.
        if (error_.empty() && out.empty()) fail(name, "is an empty text (none is null)");
    }
    void nullable_time(const char* name, std::string& out) {
        nullable_text(name, out, 32);
        if (error_.empty() && !out.empty() && !is_utc_time(out))
            fail(name, "is not a UTC time (" + out.substr(0, 32) + ")");
    }
    // Looks without recording an error, for groups of fields that a station may leave out
    // altogether.
    bool has(const char* name) const { return o_.find(name) != o_.end(); }
    void refuse(const char* name, const std::string& why) { fail(name, why); }

private:
    const json* get(const char* name) {
        // After the first error every read becomes a no-op. That lets sale_from call the readers
        // one after another and look at the error at the end.
        if (!error_.empty()) return nullptr;
        const auto it = o_.find(name);
        if (it == o_.end()) {
            fail(name, "is missing");
            return nullptr;
        }
        return &*it;
    }
    void fail(const char* name, const std::string& why) {
        // Keeps the first error; a later one never replaces it.
        if (error_.empty()) error_ = std::string(name) + " " + why;
    }

    const json& o_;
    std::string error_;
};

Parsed<Sale> sale_from(const json& o) {
    if (!o.is_object()) return Parsed<Sale>::fail("a sale is not an object");
    Sale s;
    Fields f(o);
    f.integer("seq", s.seq, 1, kMaxSeq);
    f.time("stored_at", s.stored_at, false);
    f.text("link", s.link);
    f.text("layout", s.layout);
    f.text("nozzle", s.nozzle);
    f.decimal("volume", s.volume, false);
    f.decimal("price", s.price, false);
    f.decimal("amount", s.amount, false);
    f.text("date", s.date);
    f.text("time", s.time);
    f.text("duration", s.duration);
    f.integer("number", s.number, 0, kMaxSeq);
    f.decimal("totalizer", s.totalizer, true);
    f.text("status", s.status);
    f.text("checksum", s.checksum);
    f.text("continuity", s.continuity);
    f.text("continuity_detail", s.continuity_detail, 1024);
    f.text("acknowledged", s.acknowledged);
    f.time("acknowledged_at", s.acknowledged_at, true);
    f.integer("again_of", s.again_of, 1, kMaxSeq, true);
    f.text("reply", s.reply, 4096);
    // The authorisation the sale ended, from a station that knows them.
    if (f.error().empty() && f.has("authorization")) {
        f.integer("authorization", s.authorization, 1, kMaxSeq, true);
        // Once authorization is present, register has to be there as well, if only as null.
        f.nullable_text("register", s.register_name, 256);
        if (f.error().empty() && !s.register_name.empty() && !cli::valid_register_name(s.register_name))
            f.refuse("register", "is not a register's name");
        else if (f.error().empty() && !s.register_name.empty() && s.authorization == 0)
            f.refuse("register", "is named for a sale that ended no authorisation");
    }
    // The sale's state. A station older than the states sends none of its
    // fields: the sale is payable there.
    if (f.error().empty() && f.has("state")) {
        std::string state;
        f.text("state", state, 16);
        f.nullable_text("locked_by", s.locked_by, 256);
        f.nullable_time("lock_expires", s.lock_expires);
        f.nullable_text("cleared_by", s.cleared_by, 256);
        f.nullable_text("payment", s.payment, 256);
        f.nullable_time("cleared_at", s.cleared_at);
        if (f.error().empty()) {
            // One field of a group is enough to count as locked or cleared, so that half a lock
            // beside "payable" is noticed.
            const bool locked = !s.locked_by.empty() || !s.lock_expires.empty();
            // Each state then needs its own fields and no others: payable none, locked both lock
            // fields, cleared all three of its own. A sale that is "locked" by a register but has
            // a null lock_expires is refused.
            const bool cleared = !s.cleared_by.empty() || !s.payment.empty() || !s.cleared_at.empty();
            if (!s.locked_by.empty() && !cli::valid_register_name(s.locked_by))
                f.refuse("locked_by", "is not a register's name");
            else if (!s.cleared_by.empty() && !cli::valid_register_name(s.cleared_by))
                f.refuse("cleared_by", "is not a register's name");
            else if (!s.payment.empty() && !cli::valid_payment(s.payment))
                f.refuse("payment", "is not a payment reference (1 to 64 printable characters)");
            else if (state == "payable"  ? locked || cleared
                     : state == "locked" ? cleared || s.locked_by.empty() || s.lock_expires.empty()
                                         : state != "cleared" || locked || s.cleared_by.empty() || s.payment.empty() ||
                                               s.cleared_at.empty())
                f.refuse("state", state == "payable" || state == "locked" || state == "cleared"
                                      ? "is " + state + " but the fields beside it say otherwise"
                                      : "is not payable, locked or cleared");
        }
    }
    // The message names the sale by its number where that can be read, because a page may hold
    // many.
    if (!f.error().empty()) {
        const auto seq = o.find("seq");
        const std::string which =
            seq != o.end() && seq->is_number_integer() ? "sale " + std::to_string(seq->get<std::int64_t>()) : "a sale";
        return Parsed<Sale>::fail(which + ": " + f.error());
    }
    return Parsed<Sale>::ok(std::move(s));
}

std::optional<json> parse_json(std::string_view text, std::string& error) {
    // Parse errors come back as a discarded value instead of an exception.
    json j = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) {
        error = "not JSON";
        return std::nullopt;
    }
    return j;
}

}  // namespace

Parsed<Sale> parse_sale(std::string_view text) {
    std::string error;
    const auto j = parse_json(text, error);
    if (!j) return Parsed<Sale>::fail("a sale event: " + error);
    return sale_from(*j);
}

Parsed<SalesPage> parse_sales_page(std::string_view body, std::int64_t after) {
    std::string error;
    const auto j = parse_json(body, error);
    if (!j) return Parsed<SalesPage>::fail("the sales page is " + error);
    if (!j->is_object()) return Parsed<SalesPage>::fail("the sales page is not an object");
    const auto sales = j->find("sales");
    const auto next = j->find("next_after");
    const auto more = j->find("more");
    if (sales == j->end() || !sales->is_array()) return Parsed<SalesPage>::fail("the sales page has no sales array");
    if (next == j->end() || !next->is_number_integer())
        return Parsed<SalesPage>::fail("the sales page's next_after is not a whole number");
    if (more == j->end() || !more->is_boolean())
        return Parsed<SalesPage>::fail("the sales page's more is not true or false");
    SalesPage page;
    page.more = more->get<bool>();
    // Starting at the cursor makes the first sale obey the same rule as the rest. After 40, the
    // sales 41, 43 pass, gap included, while 40 or a second 43 is refused.
    std::int64_t last = after;
    for (const json& o : *sales) {
        Parsed<Sale> s = sale_from(o);
        if (!s.value) return Parsed<SalesPage>::fail(s.error);
        if (s.value->seq <= last)
            return Parsed<SalesPage>::fail("sale " + std::to_string(s.value->seq) + " comes after " +
                                           (last == after ? "the cursor " : "sale ") + std::to_string(last) +
                                           ": the numbers do not rise");
        last = s.value->seq;
        page.sales.push_back(std::move(*s.value));
    }
    // Compared by the kind the JSON number has, so that a huge unsigned value cannot wrap round to
    // match. On an empty page, next_after has to repeat the cursor that was asked with.
    if (next->is_number_unsigned() ? next->get<std::uint64_t>() != static_cast<std::uint64_t>(last)
                                   : next->get<std::int64_t>() != last)
        return Parsed<SalesPage>::fail("the sales page's next_after is not its last sale's seq " +
                                       std::to_string(last));
    // The cursor would not move on such a page, so a reader following it would ask the same
    // question again and again.
    if (page.more && page.sales.empty()) return Parsed<SalesPage>::fail("the sales page says more but has no sale");
    page.next_after = last;
    return Parsed<SalesPage>::ok(std::move(page));
}

bool EventStream::feed(std::string_view bytes, std::vector<Event>& out) {
    // An error is final: this stream takes no more bytes.
    if (!error_.empty()) return false;
    for (char c : bytes) {
        // CR, LF and CR LF each end one line. The flag outlives the call, so a CR at the end of
        // one chunk and the LF opening the next are not read as two ends, the second of which
        // would close the event early.
        if (skip_lf_) {
            skip_lf_ = false;
            if (c == '\n') continue;
        }
        if (c == '\r' || c == '\n') {
            skip_lf_ = c == '\r';
            line(pending_, out);
            pending_.clear();
        } else {
            pending_ += c;
        }
        // Checked after every byte and over the unfinished line and the data together, so neither
        // a line without an end nor an event of many lines can grow past kMaxEvent.
        if (pending_.size() + event_.data.size() > kMaxEvent) {
            error_ = "an event longer than " + std::to_string(kMaxEvent) + " bytes";
            return false;
        }
    }
    return true;
}

void EventStream::line(std::string_view text, std::vector<Event>& out) {
    if (text.empty()) {  // the end of an event
        // An event without a data line is dropped, but an id it carried stays in last_id_.
        if (has_data_) {
            // The id is the last one seen on the stream, so an event that brings none of its own
            // carries that of an earlier one.
            event_.id = last_id_;
            out.push_back(std::move(event_));
        }
        // Also needed after the move, which leaves event_ in no defined state, and it clears the
        // type of an event that was dropped.
        event_ = Event{};
        has_data_ = false;
        return;
    }
    if (text[0] == ':') return;  // a comment
    const std::size_t colon = text.find(':');
    // Without a colon the whole line is the field's name and the value is empty.
    const std::string_view field = text.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // Only one blank belongs to the syntax: "data:  x" keeps the second and gives " x".
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    if (field == "data") {
        // Several data lines are joined by line feeds. has_data_ decides this rather than the text
        // being empty, so that an empty first line still counts: two bare "data" lines give one
        // line feed.
        if (has_data_) event_.data += '\n';
        event_.data += value;
        has_data_ = true;
    } else if (field == "event") {
        event_.type = std::string(value);
    } else if (field == "id") {
        // An id holding a NUL is ignored and the previous one stays in force.
        if (value.find('\0') == std::string_view::npos) last_id_ = std::string(value);
    }
}

}  // namespace vn::collect
