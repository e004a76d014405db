/*
 * Turns replayed sales into CSV, JSON lines or an aligned table. export_sales copies the state,
 * drops lapsed locks when it is given a time, and then writes the chosen form. CSV and JSON both
 * walk kColumns, so an entry there adds a field to both, while the table has its own fixed
 * headings and cells. sale_json looks at no clock: a caller who wants lapsed locks gone passes the
 * sale through as_of first.
 */
#include "journal_export.h"

#include "json_text.h"
#include "sale_states.h"

#include <algorithm>
#include <cstdio>

namespace vn::cli {

// Splits with floor division, since C++ rounds towards zero: -1 becomes second -1 and 999999
// microseconds, so the text is 1969-12-31T23:59:59.999999Z and no part is negative.
std::string utc_text(std::int64_t time_us) {
    std::int64_t secs = time_us / 1000000, micros = time_us % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --secs;
    }
    std::int64_t days = secs / 86400, rem = secs % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // Days now count from 0000-03-01, in eras of 400 years or 146097 days; the -146096 makes the
    // division round down for negative days. Example: 2024-12-23 is day 20080 since 1970, so
    // 739548 here, era 5 and day 9063 of it.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    // Takes the leap days out before dividing by 365: day 9063 gives (9063 - 6) / 365 = 24, and
    // doy is then 9063 - 8766 = 297.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0, which puts the leap day at the year's end. Day 297 gives mp 9,
    // day 23 and month 12.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close a year that began in March, so they belong to the next civil
    // year.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%06lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rem / 3600),
                  static_cast<long long>(rem / 60 % 60), static_cast<long long>(rem % 60),
                  static_cast<long long>(micros));
    return buf;
}

namespace {

struct Column {
    const char* name;
    // Text that is not a valid JSON number is still written, but quoted; empty text becomes null.
    bool numeric;  // a JSON number when the text is one
    std::string (*get)(const StoredSale&);
    bool nullable = false;  // JSON null when empty
};

// A sale without an ack reads "no" even when unsure is set; otherwise unsure hides how the ack
// came about.
std::string ack_state(const StoredSale& s) {
    if (s.ack.empty()) return "no";
    return s.unsure ? "unsure" : s.ack;
}

// The order here is the order of the CSV columns and of the JSON keys, so moving an entry changes
// both outputs.
const Column kColumns[] = {
    {"seq", true, [](const StoredSale& s) { return std::to_string(s.seq); }},
    {"stored_at", false, [](const StoredSale& s) { return utc_text(s.time_us); }},
    {"link", false, [](const StoredSale& s) { return s.link; }},
    {"layout", false, [](const StoredSale& s) { return s.layout; }},
    {"nozzle", false, [](const StoredSale& s) { return s.nozzle; }},
    {"volume", true, [](const StoredSale& s) { return s.volume; }},
    {"price", true, [](const StoredSale& s) { return s.price; }},
    {"amount", true, [](const StoredSale& s) { return s.amount; }},
    {"date", false, [](const StoredSale& s) { return s.date; }},
    {"time", false, [](const StoredSale& s) { return s.time; }},
    {"duration", false, [](const StoredSale& s) { return s.duration; }},
    {"number", true, [](const StoredSale& s) { return std::to_string(s.number); }},
    {"totalizer", true, [](const StoredSale& s) { return s.totalizer; }},
    {"status", false, [](const StoredSale& s) { return std::string(s.status_zero ? "00" : "other"); }},
    {"checksum", false, [](const StoredSale& s) { return std::string(s.checksum_ok ? "ok" : "wrong"); }},
    {"continuity", false, [](const StoredSale& s) { return s.continuity; }},
    {"continuity_detail", false, [](const StoredSale& s) { return s.continuity_detail; }},
    {"acknowledged", false, ack_state},
    {"acknowledged_at", false,
     [](const StoredSale& s) { return s.ack_time_us ? utc_text(s.ack_time_us) : std::string(); }},
    // A sale presented again after its acknowledgement: the earlier seq.
    {"again_of", true, [](const StoredSale& s) { return s.again_of ? std::to_string(s.again_of) : std::string(); }},
    {"reply", false, [](const StoredSale& s) { return s.reply; }},
    // Its state (sale_states.h); a lock that has run out is gone from the
    // sale once it is seen as of a time (as_of).
    {"state", false,
     [](const StoredSale& s) {
         return std::string(!s.cleared_by.empty() ? "cleared" : !s.locked_by.empty() ? "locked" : "payable");
     }},
    {"locked_by", false, [](const StoredSale& s) { return s.locked_by; }, true},
    {"lock_expires", false,
     [](const StoredSale& s) { return s.lock_expires_us ? utc_text(s.lock_expires_us) : std::string(); }, true},
    {"cleared_by", false, [](const StoredSale& s) { return s.cleared_by; }, true},
    {"payment", false, [](const StoredSale& s) { return s.payment; }, true},
    {"cleared_at", false, [](const StoredSale& s) { return s.cleared_us ? utc_text(s.cleared_us) : std::string(); },
     true},
    // The authorisation the sale ended (authorizations.h) and its register.
    {"authorization", true,
     [](const StoredSale& s) { return s.authorization ? std::to_string(s.authorization) : std::string(); }},
    {"register", false, [](const StoredSale& s) { return s.authorization ? s.authorized_by : std::string(); }, true},
};

// Quotes only when a comma, quote or line break requires it, and doubles inner quotes: a"b becomes
// "a""b".
std::string csv_field(const std::string& v) {
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string out = "\"";
    for (char c : v) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// Follows JSON's grammar without exponents, because a passing text is copied unquoted into the
// object: "20.00" and "-0.5" pass; "", "-", "007", ".5" and "5." do not.
bool is_json_number(const std::string& v) {
    std::size_t i = v.size() > 0 && v[0] == '-' ? 1 : 0;
    const std::size_t digits_from = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
    // A zero may lead only when it is the sole digit before the point.
    if (i == digits_from || (v[digits_from] == '0' && i - digits_from > 1)) return false;
    if (i < v.size() && v[i] == '.') {
        const std::size_t frac = ++i;
        while (i < v.size() && v[i] >= '0' && v[i] <= '9') ++i;
        if (i == frac) return false;
    }
    return i == v.size();
}

// Works in two passes: all cells are collected first, the headings as row 0, since a column's
// width is known only after its longest cell.
std::string sales_table(const JournalState& state) {
    const char* const heads[] = {"seq",   "link",          "nozzle",   "volume",     "price",
                                 "total", "date and time", "checksum", "continuity", "acknowledged"};
    // Each row must have exactly this many cells, in the order of heads and right: the loops below
    // index rows by it without checking.
    constexpr std::size_t kCount = sizeof heads / sizeof heads[0];
    std::vector<std::vector<std::string>> rows;
    rows.emplace_back(std::begin(heads), std::end(heads));
    for (const StoredSale& s : state.sales)
        rows.push_back({std::to_string(s.seq), s.link, s.nozzle, s.volume, s.price, s.amount, s.date + " " + s.time,
                        s.checksum_ok ? "ok" : "WRONG", s.continuity, ack_state(s)});
    std::size_t width[kCount] = {};
    for (const auto& r : rows)
        for (std::size_t c = 0; c < kCount; ++c) width[c] = std::max(width[c], r[c].size());
    // Numbers to the right, words to the left.
    const bool right[kCount] = {true, false, false, true, true, true, false, false, false, false};
    std::string out;
    for (const auto& r : rows) {
        std::string line;
        for (std::size_t c = 0; c < kCount; ++c) {
            const std::string pad(width[c] - r[c].size(), ' ');
            // The last column gets no padding, so lines do not end in blanks.
            line += (c ? "  " : "") + (right[c] ? pad + r[c] : r[c] + (c + 1 < kCount ? pad : ""));
        }
        out += line + "\n";
    }
    for (const StoredSale& s : state.sales)
        if (!s.continuity_detail.empty())
            out += "sale " + std::to_string(s.seq) + ": " + s.continuity + ": " + s.continuity_detail + "\n";
    return out;
}

}  // namespace

std::string sale_json(const StoredSale& s) {
    std::string out = "{";
    bool first = true;
    for (const Column& c : kColumns) {
        const std::string v = c.get(s);
        out += (first ? "\"" : ",\"") + std::string(c.name) + "\":";
        // Three outcomes, in this order: volume "20.00" goes out bare with its zeros kept, an
        // empty totalizer or locked_by becomes null, and everything else is quoted.
        out += c.numeric && is_json_number(v) ? v : ((c.numeric || c.nullable) && v.empty() ? "null" : json_quoted(v));
        first = false;
    }
    // The same decimals again as strings; here an empty totalizer stays "" instead of null.
    out += ",\"text\":{\"volume\":" + json_quoted(s.volume) + ",\"price\":" + json_quoted(s.price) +
           ",\"amount\":" + json_quoted(s.amount) + ",\"totalizer\":" + json_quoted(s.totalizer) + "}";
    return out + "}";
}

// With no sales, CSV and table still give their heading line, and JSON gives an empty text.
std::string export_sales(const JournalState& journal, ExportFormat format, std::int64_t now_us) {
    // A copy, as as_of rewrites the sales and the caller's state must keep the locks as
    // journalled.
    JournalState state = journal;
    if (now_us)
        for (StoredSale& s : state.sales) s = as_of(std::move(s), now_us);
    if (format == ExportFormat::table) return sales_table(state);
    std::string out;
    if (format == ExportFormat::csv) {
        bool first = true;
        for (const Column& c : kColumns) {
            out += first ? "" : ",";
            out += c.name;
            first = false;
        }
        out += "\r\n";
    }
    for (const StoredSale& s : state.sales) {
        if (format == ExportFormat::json) {
            out += sale_json(s) + "\n";
            continue;
        }
        bool first = true;
        for (const Column& c : kColumns) {
            out += (first ? "" : ",") + csv_field(c.get(s));
            first = false;
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace vn::cli
