// The collector reading a hostile station: every page and event below is
// what a broken or malicious station could send; each must be refused with
// the field named, never stored half-read or guessed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"
#include "station_json.h"

using nlohmann::json;
using namespace vn::collect;

namespace {

// A sale as the station's API writes it (docs/server.md).
json good_sale(std::int64_t seq) {
    // Each figure appears twice: as a number, and under "text" as the exact decimal the collector
    // keeps. The state, authorization and register fields are left out, which is how an older
    // station writes a sale, so tests of those fields add them.
    return {{"seq", seq},
            {"stored_at", "2026-12-25T15:30:01.123456Z"},
            {"link", "tcp:127.0.0.1:1771"},
            {"layout", "std"},
            {"nozzle", "02"},
            {"volume", 10.00},
            {"price", 3.899},
            {"amount", 38.99},
            {"date", "05/01/2025"},
            {"time", "10:30"},
            {"duration", "00:02:10"},
            {"number", 111},
            {"totalizer", 5077.50},
            {"status", "00"},
            {"checksum", "ok"},
            {"continuity", "ok"},
            {"continuity_detail", ""},
            {"acknowledged", "sent"},
            {"acknowledged_at", "2026-12-25T15:30:01.334455Z"},
            {"again_of", nullptr},
            {"reply", "(...)"},
            {"text", {{"volume", "10.00"}, {"price", "3.899"}, {"amount", "38.99"}, {"totalizer", "5077.50"}}}};
}

// The next number is passed in, not taken from the last sale, so that a test can build a page
// whose parts contradict each other.
std::string page_of(const std::vector<json>& sales, std::int64_t next, bool more = false) {
    return json{{"sales", json(sales)}, {"next_after", next}, {"more", more}}.dump();
}

}  // namespace

// The second sale uses the allowed empty forms: no totalizer, no acknowledgement time, and a field
// the collector does not know, which must not cause a refusal.
TEST(StationJson, AGoodPageKeepsEveryTextAsStored) {
    json short_sale = good_sale(8);
    // A null figure has to go with an empty text. Null beside "5077.50" is refused in the table of
    // hostile sales.
    short_sale["totalizer"] = nullptr;
    short_sale["text"]["totalizer"] = "";
    short_sale["again_of"] = 3;
    short_sale["acknowledged"] = "no";
    short_sale["acknowledged_at"] = "";
    short_sale["extra_field_of_a_newer_station"] = {1, 2};
    // The page was asked for after 6, so 7 and 8 rise above the cursor and next_after equals the
    // last sale, 8. That makes it valid as a whole.
    const Parsed<SalesPage> p = parse_sales_page(page_of({good_sale(7), short_sale}, 8, true), 6);
    ASSERT_TRUE(p.value) << p.error;
    ASSERT_EQ(p.value->sales.size(), 2u);
    const Sale& a = p.value->sales[0];
    EXPECT_EQ(a.seq, 7);
    EXPECT_EQ(a.volume, "10.00");  // the text, not 10 from a double
    EXPECT_EQ(a.totalizer, "5077.50");
    EXPECT_EQ(a.acknowledged_at, "2026-12-25T15:30:01.334455Z");
    // Settled follows the acknowledgement: this sale was "sent", while the second one, with "no",
    // is still open and may change later.
    EXPECT_TRUE(a.settled());
    const Sale& b = p.value->sales[1];
    EXPECT_EQ(b.totalizer, "");
    EXPECT_EQ(b.again_of, 3);
    EXPECT_FALSE(b.settled());
    EXPECT_TRUE(p.value->more);
    EXPECT_EQ(p.value->next_after, 8);
}

// Each case spoils one thing in an otherwise good sale, so the refusal and the field it names can
// be traced to that change.
TEST(StationJson, HostileSalesAreRefusedNamingTheField) {
    struct Case {
        const char* name;
        // Changes the sale in place, which lets a case remove a field as well as replace its
        // value.
        std::function<void(json&)> spoil;
        const char* error;  // part of the error
    };
    // Numbers are checked for kind first and range second: 7.5 and 1e300 are not whole, while 0,
    // -7 and 1000000000000 are whole but out of range. The value 18446744073709551615 is the
    // largest unsigned 64-bit number and would turn into -1 if it were simply cast to a signed
    // one. Decimal texts must be plain digits with a point, so "1e5", "10,00" and "010.00" are all
    // refused.
    const Case cases[] = {
        {"seq as a text", [](json& s) { s["seq"] = "7"; }, "seq is not a whole number"},
        {"seq fractional", [](json& s) { s["seq"] = 7.5; }, "seq is not a whole number"},
        {"seq zero", [](json& s) { s["seq"] = 0; }, "seq is out of range"},
        {"seq negative", [](json& s) { s["seq"] = -7; }, "seq is out of range"},
        {"seq above 64 bits", [](json& s) { s["seq"] = 18446744073709551615ull; }, "seq is out of range"},
        {"seq past the station's bound", [](json& s) { s["seq"] = 1000000000000LL; }, "seq is out of range"},
        {"seq missing", [](json& s) { s.erase("seq"); }, "seq is missing"},
        {"number huge", [](json& s) { s["number"] = 1e300; }, "number is not a whole number"},
        {"number negative", [](json& s) { s["number"] = -1; }, "number is out of range"},
        {"nozzle a number", [](json& s) { s["nozzle"] = 2; }, "nozzle is not a text"},
        {"nozzle null", [](json& s) { s["nozzle"] = nullptr; }, "nozzle is not a text"},
        {"link an object", [](json& s) { s["link"] = json::object(); }, "link is not a text"},
        {"reply too long", [](json& s) { s["reply"] = std::string(5000, 'x'); }, "reply is longer than 4096"},
        {"a NUL in a text",
         [](json& s) {
             // The length 3 is needed because a string built from a plain literal ends at its
             // first NUL. The literal is split because "\02" in one piece would be read as a
             // single octal character.
             s["nozzle"] = std::string(
                 "0\0"
                 "2",
                 3);
         },
         "nozzle holds a NUL"},
        {"volume a text", [](json& s) { s["volume"] = "10.00"; }, "volume is not a number"},
        {"volume's text missing", [](json& s) { s["text"].erase("volume"); }, "text.volume is not a text"},
        {"text not an object", [](json& s) { s["text"] = "10.00"; }, "text is missing or not an object"},
        {"volume's text not decimal", [](json& s) { s["text"]["volume"] = "1e5"; }, "text.volume is not a decimal"},
        {"volume's text with a comma", [](json& s) { s["text"]["volume"] = "10,00"; }, "text.volume is not a decimal"},
        {"volume's text negative", [](json& s) { s["text"]["volume"] = "-1.00"; }, "text.volume is not a decimal"},
        {"volume's text huge", [](json& s) { s["text"]["volume"] = std::string(40, '9'); },
         "text.volume is not a decimal"},
        {"volume's text with leading zeros", [](json& s) { s["text"]["volume"] = "010.00"; },
         "text.volume is not a decimal"},
        {"price's text empty", [](json& s) { s["text"]["price"] = ""; }, "text.price is not a decimal"},
        {"totalizer null but its text set", [](json& s) { s["totalizer"] = nullptr; },
         "text.totalizer is not a decimal"},
        {"stored_at not a time", [](json& s) { s["stored_at"] = "yesterday"; }, "stored_at is not a UTC time"},
        {"stored_at on 30 February", [](json& s) { s["stored_at"] = "2026-02-30T10:00:00.000000Z"; },
         "stored_at is not a UTC time"},
        {"stored_at at hour 24", [](json& s) { s["stored_at"] = "2026-02-03T24:00:00.000000Z"; },
         "stored_at is not a UTC time"},
        {"stored_at without its zone", [](json& s) { s["stored_at"] = "2026-02-03T10:00:00.000000"; },
         "stored_at is not a UTC time"},
        {"acknowledged_at garbage", [](json& s) { s["acknowledged_at"] = "soon"; },
         "acknowledged_at is not a UTC time"},
        {"again_of a text", [](json& s) { s["again_of"] = "3"; }, "again_of is not a whole number"},
        {"again_of zero", [](json& s) { s["again_of"] = 0; }, "again_of is out of range"},
    };
    for (const Case& c : cases) {
        // A fresh sale for each case, so one case's damage does not carry over into the next.
        json sale = good_sale(7);
        c.spoil(sale);
        // The cursor 6 and next_after 7 suit sale 7, which leaves the spoilt field as the cause of
        // the refusal.
        const Parsed<SalesPage> p = parse_sales_page(page_of({sale}, 7), 6);
        EXPECT_FALSE(p.value) << c.name;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << c.name << ": " << p.error;
        // The same sale as a live event.
        const Parsed<Sale> e = parse_sale(sale.dump());
        // A live event goes through another entry point and must be just as strict, or a sale
        // refused on a page could get in as an event.
        EXPECT_FALSE(e.value) << c.name;
    }
}

// The state fields of a sale: payable (all null), locked, cleared.
json with_state(json s, const char* state, const char* locked_by, const char* lock_expires, const char* cleared_by,
                const char* payment, const char* cleared_at) {
    // A null pointer becomes an explicit JSON null, because making a text from it would be
    // undefined. The field is then present without a value, which the parser treats differently
    // from a missing field.
    auto value = [](const char* v) { return v ? json(v) : json(nullptr); };
    s["state"] = state;
    s["locked_by"] = value(locked_by);
    s["lock_expires"] = value(lock_expires);
    s["cleared_by"] = value(cleared_by);
    s["payment"] = value(payment);
    s["cleared_at"] = value(cleared_at);
    return s;
}

// The state decides which of the other fields must be set and which must be null, and a sale where
// they disagree is refused. Accepted nulls are read as empty texts.
TEST(StationJson, SaleStatesAreReadWholeOrRefused) {
    const char* t = "2027-01-04T15:46:31.192664Z";
    const json payable = with_state(good_sale(7), "payable", nullptr, nullptr, nullptr, nullptr, nullptr);
    const json locked = with_state(good_sale(7), "locked", "till-1", t, nullptr, nullptr, nullptr);
    const json cleared = with_state(good_sale(7), "cleared", nullptr, nullptr, "till-2", "CARD 7781/x", t);
    Parsed<Sale> p = parse_sale(payable.dump());
    ASSERT_TRUE(p.value) << p.error;
    EXPECT_TRUE(p.value->locked_by.empty() && p.value->lock_expires.empty() && !p.value->cleared());
    p = parse_sale(locked.dump());
    ASSERT_TRUE(p.value) << p.error;
    EXPECT_EQ(p.value->locked_by, "till-1");
    EXPECT_EQ(p.value->lock_expires, t);
    p = parse_sale(cleared.dump());
    ASSERT_TRUE(p.value) << p.error;
    EXPECT_EQ(p.value->cleared_by, "till-2");
    EXPECT_EQ(p.value->payment, "CARD 7781/x");
    EXPECT_EQ(p.value->cleared_at, t);
    // A station older than the states sends none of the fields: payable.
    p = parse_sale(good_sale(7).dump());
    ASSERT_TRUE(p.value) << p.error;
    // With none of the state fields present the sale is accepted as not cleared. Leaving out just
    // one of them is an error, as the last case of the table shows.
    EXPECT_FALSE(p.value->cleared());

    struct Case {
        const char* name;
        json sale;
        const char* error;
    };
    // Works on a copy, so the three good sales stay intact for the other cases. The value is JSON
    // so that a case can also set null or a wrong type.
    auto spoilt = [](json s, const char* field, json v) {
        s[field] = std::move(v);
        return s;
    };
    // The cases cover the combination of fields first, then the form of each value. A locked sale
    // needs its register and its end and no clearing fields; a cleared one needs register, payment
    // and time and no lock. A name of 33 characters and a payment of 65 are too long.
    const Case cases[] = {
        {"a state nobody knows", spoilt(payable, "state", "paid"), "state is not payable, locked or cleared"},
        {"the state not a text", spoilt(payable, "state", 1), "state is not a text"},
        {"payable with a lock", spoilt(payable, "locked_by", "till-1"), "state is payable but the fields"},
        {"payable with a payment", spoilt(payable, "payment", "X"), "state is payable but the fields"},
        {"locked without its end", spoilt(locked, "lock_expires", nullptr), "state is locked but the fields"},
        {"locked and cleared", spoilt(locked, "cleared_by", "till-1"), "state is locked but the fields"},
        {"cleared without a payment", spoilt(cleared, "payment", nullptr), "state is cleared but the fields"},
        {"cleared without its time", spoilt(cleared, "cleared_at", nullptr), "state is cleared but the fields"},
        {"cleared and still locked", spoilt(cleared, "locked_by", "till-2"), "state is cleared but the fields"},
        {"a lock's end not a time", spoilt(locked, "lock_expires", "in two minutes"), "lock_expires is not a UTC"},
        {"a clear's time a number", spoilt(cleared, "cleared_at", 1735000000), "cleared_at is not a text"},
        {"an empty register", spoilt(locked, "locked_by", ""), "locked_by is an empty text"},
        {"a register with a blank", spoilt(locked, "locked_by", "till 1"), "locked_by is not a register's name"},
        {"a register too long", spoilt(cleared, "cleared_by", std::string(33, 'r')),
         "cleared_by is not a register's name"},
        {"a payment with a control character", spoilt(cleared, "payment", "CARD\n7781"),
         "payment is not a payment reference"},
        {"a payment too long", spoilt(cleared, "payment", std::string(65, 'p')), "payment is not a payment reference"},
        {"a state with a field missing",
         [&] {
             // The key is erased, not set to null, since null is a valid value for cleared_at in a
             // locked sale. The lambda runs on the spot because erase does not return the changed
             // sale.
             json s = locked;
             s.erase("cleared_at");
             return s;
         }(),
         "cleared_at is missing"},
    };
    for (const Case& c : cases) {
        const Parsed<Sale> e = parse_sale(c.sale.dump());
        EXPECT_FALSE(e.value) << c.name;
        EXPECT_NE(e.error.find(c.error), std::string::npos) << c.name << ": " << e.error;
        // The same sale inside a valid page must make the whole page fail, not just be skipped.
        EXPECT_FALSE(parse_sales_page(page_of({c.sale}, 7), 6).value) << c.name;
    }
}

// Both fields are set or both are null. An authorisation may stand without a register only as far
// as these cases do not say; a register without an authorisation is refused.
TEST(StationJson, TheAuthorisationASaleEndedAndItsRegister) {
    json s = good_sale(7);
    s["authorization"] = 41;
    s["register"] = "till-1";
    Parsed<Sale> p = parse_sale(s.dump());
    ASSERT_TRUE(p.value) << p.error;
    EXPECT_EQ(p.value->authorization, 41);
    EXPECT_EQ(p.value->register_name, "till-1");
    s["authorization"] = nullptr;
    s["register"] = nullptr;
    p = parse_sale(s.dump());
    ASSERT_TRUE(p.value) << p.error;
    // Null is stored as 0, which cannot be mistaken for a real id because an id of 0 sent by the
    // station is refused as out of range.
    EXPECT_EQ(p.value->authorization, 0);
    EXPECT_EQ(p.value->register_name, "");

    struct Case {
        const char* name;
        // Held as JSON so that a case can give either field the wrong type, such as the id "41" or
        // the register 7.
        json authorization, register_name;
        const char* error;
    };
    const Case cases[] = {
        {"an id as a text", "41", "till-1", "authorization is not a whole number"},
        {"an id of zero", 0, "till-1", "authorization is out of range"},
        {"an id past the station's bound", 1000000000000LL, nullptr, "authorization is out of range"},
        {"a register and no authorisation", nullptr, "till-1", "register is named for a sale that ended no"},
        {"a register that is no name", 41, "till 1", "register is not a register's name"},
        {"a register as a number", 41, 7, "register is not a text"},
    };
    for (const Case& c : cases) {
        json x = good_sale(7);
        x["authorization"] = c.authorization;
        x["register"] = c.register_name;
        const Parsed<Sale> e = parse_sale(x.dump());
        EXPECT_FALSE(e.value) << c.name;
        EXPECT_NE(e.error.find(c.error), std::string::npos) << c.name << ": " << e.error;
    }
    // Sending one key of the pair without the other is an error. A sale with neither key is
    // accepted.
    json x = good_sale(7);
    x["authorization"] = 41;
    EXPECT_NE(parse_sale(x.dump()).error.find("register is missing"), std::string::npos);
}

// The reader continues from next_after, so a page that repeats a number, goes back or misstates
// its end could make it read sales twice or skip some.
TEST(StationJson, PagesWhoseNumbersDoNotRiseAreRefused) {
    struct Case {
        const char* name;
        std::string body;
        // The cursor the page was asked for; its first sale must be above it.
        std::int64_t after;
        const char* error;
    };
    // In the page of 8 then 7, next_after is 7 and matches the last sale, so only the order is
    // wrong. An empty page has to return the cursor it was given, here 6, and cannot promise more,
    // which would keep the reader asking for ever. 1e400 does not fit a double, so it already
    // fails as JSON. The 100000 nested arrays are well-formed JSON and are refused only for not
    // being an object, so parsing them must not exhaust the stack.
    const Case cases[] = {
        {"a duplicate seq", page_of({good_sale(7), good_sale(7)}, 7), 6, "sale 7 comes after sale 7"},
        {"numbers going back", page_of({good_sale(8), good_sale(7)}, 7), 6, "sale 7 comes after sale 8"},
        {"a sale at the cursor", page_of({good_sale(6)}, 6), 6, "sale 6 comes after the cursor 6"},
        {"a sale below the cursor", page_of({good_sale(2)}, 2), 6, "sale 2 comes after the cursor 6"},
        {"next_after not the last sale", page_of({good_sale(7)}, 9), 6, "next_after is not its last sale's seq 7"},
        {"next_after behind an empty page", page_of({}, 3), 6, "next_after is not its last sale's seq 6"},
        {"more with no sale", page_of({}, 6, true), 6, "says more but has no sale"},
        {"not JSON", "{\"sales\":[", 0, "is not JSON"},
        {"an array", "[]", 0, "is not an object"},
        {"sales not an array", R"({"sales":{},"next_after":0,"more":false})", 0, "no sales array"},
        {"more a text", R"({"sales":[],"next_after":0,"more":"no"})", 0, "more is not true or false"},
        {"next_after huge", R"({"sales":[],"next_after":1e400,"more":false})", 0, "not JSON"},
        {"a sale not an object", R"({"sales":[7],"next_after":7,"more":false})", 0, "a sale is not an object"},
        {"deeply nested", std::string(100000, '[') + std::string(100000, ']'), 0, "is not an object"},
    };
    for (const Case& c : cases) {
        const Parsed<SalesPage> p = parse_sales_page(c.body, c.after);
        EXPECT_FALSE(p.value) << c.name;
        EXPECT_NE(p.error.find(c.error), std::string::npos) << c.name << ": " << p.error;
    }
    EXPECT_TRUE(parse_sales_page(page_of({}, 6), 6).value);  // nothing new: fine
}

// The sale number is the part before the point, so "12.43" gives 12, and the point may be left
// out. Zero is allowed here, unlike in a sale. An id that does not fit 64 bits or passes the bound
// for sale numbers gives no value.
TEST(StationJson, EventIdsAndTheirSeq) {
    EXPECT_EQ(parse_event_seq("12.43"), 12);
    EXPECT_EQ(parse_event_seq("12"), 12);
    EXPECT_EQ(parse_event_seq("0.1"), 0);
    for (const char* bad : {"", ".5", "12.", "12.a", "-1.2", "1 2", "99999999999999999999.1", "1000000000000.1"})
        EXPECT_FALSE(parse_event_seq(bad)) << bad;
}

TEST(StationJson, TheEventStreamInAnyCutOfItsBytes) {
    // Mixes the three line endings of an event stream: LF, CRLF and a lone CR. The retry line and
    // the comment produce no event, the two data lines of "nozzle" are joined by a line feed, and
    // the last event has no blank line after it, so four events come out, not five.
    const std::string bytes =
        "retry: 1000\n\n: keep-alive\n\nid: 11.41\nevent: sale\ndata: {\"seq\":11}\n\n"
        "id: 11.42\r\nevent: nozzle\r\ndata: {\"a\":\r\ndata: 1}\r\n\r\n"
        "event: sale\ndata: x\r\rid: 12.50\nevent: forecourt\ndata: {}\n\n"
        "id: 13.1\nevent: sale\ndata: unfinished";
    // Whatever the pieces the bytes arrive in, the same events.
    for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(7), bytes.size()}) {
        // A new stream for each piece size, because it carries unfinished lines and the last id
        // from one feed to the next.
        EventStream s;
        std::vector<Event> out;
        // With pieces of one byte, each CRLF is cut between its two characters. The LF that
        // arrives next must not count as a second line end, or the blank line it makes would end
        // the event too early. At the end of the bytes substr returns a shorter piece.
        for (std::size_t i = 0; i < bytes.size(); i += piece) ASSERT_TRUE(s.feed(bytes.substr(i, piece), out));
        ASSERT_EQ(out.size(), 4u) << piece;
        EXPECT_EQ(out[0].type, "sale");
        EXPECT_EQ(out[0].id, "11.41");
        EXPECT_EQ(out[0].data, "{\"seq\":11}");
        EXPECT_EQ(out[1].type, "nozzle");
        EXPECT_EQ(out[1].data, "{\"a\":\n1}");
        EXPECT_EQ(out[2].type, "sale");
        EXPECT_EQ(out[2].id, "11.42");  // an event without an id keeps the last one
        EXPECT_EQ(out[3].type, "forecourt");
        EXPECT_EQ(out[3].id, "12.50");
    }
}

// An event is held in memory until its blank line arrives, so its size needs a limit even when no
// line end ever comes.
TEST(StationJson, AnEventThatNeverEndsIsCutOff) {
    EventStream s;
    std::vector<Event> out;
    const std::string line(64 * 1024, 'x');
    bool ok = s.feed("data: ", out);
    // Forty pieces of 64 KiB come to 2.5 MiB, so the limit must take effect before that. The loop
    // stops at the first refusal.
    for (int i = 0; ok && i < 40; ++i) ok = s.feed(line, out);
    EXPECT_FALSE(ok);
    EXPECT_NE(s.error().find("longer than"), std::string::npos);
    // A blank line would normally complete the event. After the failure it must not, or a cut-off
    // event would be delivered as if it were whole.
    EXPECT_FALSE(s.feed("\n\n", out));  // stays failed
    EXPECT_TRUE(out.empty());
}

// The day comes first: "05/01/2025" is 5 January, and "05/13/2025" fails because there is no month
// 13. The calendar is checked too, so 29 February passes in 2024 but not in 2025, and so are the
// widths and separators, so "5/1/2025" and "05-01-2025" fail.
TEST(StationJson, TheControllersDateAsADay) {
    EXPECT_EQ(sale_day("05/01/2025"), "2025-01-05");
    EXPECT_EQ(sale_day("29/02/2024"), "2024-02-29");
    for (const char* bad : {"29/02/2025", "31/04/2025", "00/01/2025", "5/1/2025", "05-01-2025", "", "05/13/2025"})
        EXPECT_FALSE(sale_day(bad)) << bad;
}

TEST(Config, RefusesWhatWouldGoWrongLater) {
    // The second station leaves out the token and the port and the file sets no connection count,
    // so one good text also covers the defaults.
    const char* good =
        R"({"database":"dbname=chain","stations":[{"name":"north-01","url":"http://10.0.0.5:8771","token":"t0123456789abcdef"},{"name":"south/2","url":"http://[::1]"}]})";
    const Parsed<Config> c = parse_config(good);
    ASSERT_TRUE(c.value) << c.error;
    EXPECT_EQ(c.value->stations[0].host, "10.0.0.5");
    // The brackets only separate an IPv6 address from a port in a URL and are not part of the
    // host.
    EXPECT_EQ(c.value->stations[1].host, "::1");
    EXPECT_EQ(c.value->stations[1].port, "8771");
    // The value used when the file does not set database_connections; an explicit 0 is refused.
    EXPECT_EQ(c.value->database_connections, 4);
    struct Case {
        const char* text;
        const char* error;
    };
    // A misspelt key is an error because ignoring it would silently leave the default in force.
    // Station names must be unique, and port 70000 is above the highest possible port, 65535.
    const Case cases[] = {
        {R"({"stations":[{"name":"a","url":"http://h"}]})", "database takes"},
        {R"({"database":"x","stations":[]})", "stations takes"},
        {R"({"database":"x","stations":[{"name":"a","url":"http://h"}],"databse_connections":2})", "unknown key"},
        {R"({"database":"x","stations":[{"name":"a","url":"http://h"},{"name":"a","url":"http://g"}]})",
         "listed twice"},
        {R"({"database":"x","stations":[{"name":"a b","url":"http://h"}]})", "name must be"},
        {R"({"database":"x","stations":[{"name":"a","url":"https://h"}]})", "https is not supported"},
        {R"({"database":"x","stations":[{"name":"a","url":"http://h/api"}]})", "no path"},
        {R"({"database":"x","stations":[{"name":"a","url":"http://h:70000"}]})", "host or port"},
        {R"({"database":"x","stations":[{"name":"a","url":"http://h","token":7}]})", "is not a text"},
        {R"({"database":"x","stations":[{"name":"a","url":"http://h"}],"database_connections":0})",
         "database_connections takes"},
    };
    for (const Case& k : cases) {
        const Parsed<Config> p = parse_config(k.text);
        EXPECT_FALSE(p.value) << k.text;
        // Prints the configuration text with the error, as these cases have no name of their own.
        EXPECT_NE(p.error.find(k.error), std::string::npos) << k.text << ": " << p.error;
    }
}

TEST(Config, RetriesWaitLongerUpToTheCap) {
    // The index is the first argument, and the wait starts at 0, then doubles from one second. The
    // sixth step would be 32000 ms and is held at the 30 second cap.
    const long long expect[] = {0, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(retry_delay_ms(i, 30), expect[i]) << i;
    // A very high count must still give the cap: doubling a thousand times without a stop would
    // overflow the integer.
    EXPECT_EQ(retry_delay_ms(1000, 30), 30000);
    // The cap also applies early: the third step would be 4000 ms, but a cap of one second makes
    // it 1000.
    EXPECT_EQ(retry_delay_ms(3, 1), 1000);
}
