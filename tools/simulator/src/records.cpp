// The controller's record store, its events and its clock, a subject of
// the station of its own: "(&LR" and "(&LL" read what the store holds,
// "(&H" and "(&CH02" set the clock that stamps the sales. Its frames and
// control commands reach it through the station's tables.
#include <cctype>
#include <cstdio>

#include "control_reply.h"
#include "frame.h"
#include "records.h"
#include "station.h"

namespace vsim {

namespace {

// std::stoi throws on text that does not start with a number, so callers check the length and
// all_digits before cutting a field out.
int digits_at(const std::string& s, std::size_t pos, std::size_t len) { return std::stoi(s.substr(pos, len)); }

bool given(const std::vector<std::string>& keys, const char* key) {
    for (const std::string& k : keys)
        if (k == key) return true;
    return false;
}

}  // namespace

// Takes DDHHMM: "150930" sets day 15, 09:30, within the month and year the clock already shows.
// Parameters of another length, with a non-digit or out of range get no reply and leave the clock
// alone.
std::optional<std::string> RecordStore::on_time(StationModel&, const StationRequest& req) {
    const std::string& p = req.params;
    if (p.size() != 6 || !all_digits(p)) return std::nullopt;
    const int day = digits_at(p, 0, 2), hour = digits_at(p, 2, 2), minute = digits_at(p, 4, 2);
    if (day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
    // The zeros for month and year are placeholders: with `date` false, shift_clock does not read
    // them.
    set_clock(day, 0, 0, hour, minute, false, true);
    return std::string("(&H)");
}

// Takes DDMMYY or DDMMYYYY and keeps the time of day: "240325" and "24032025" both give 24 March
// 2025. It returns nothing on every path, so a date that was set and one that was refused look the
// same on the link.
std::optional<std::string> RecordStore::on_date(StationModel&, const StationRequest& req) {
    const std::string& p = req.params;
    if ((p.size() != 6 && p.size() != 8) || !all_digits(p)) return std::nullopt;
    const int day = digits_at(p, 0, 2), month = digits_at(p, 2, 2);
    int year = digits_at(p, 4, p.size() - 4);
    if (p.size() == 6) year += 2000;
    if (day >= 1 && day <= 31 && month >= 1 && month <= 12) set_clock(day, month, year, 0, 0, true, false);
    return std::nullopt;
}

// Exactly four digits are required, which bounds the position to 0-9999, the range ctl_record
// accepts.
std::optional<std::string> RecordStore::on_record(StationModel&, const StationRequest& req) {
    if (req.params.size() != 4 || !all_digits(req.params)) return std::nullopt;
    return record_reply(std::stoi(req.params));
}

// A raw record goes out exactly as stored, with no checksum added; the other layouts are rendered
// from their fields at each call.
std::string RecordStore::record_reply(int number) const {
    const auto it = records.find(number);
    if (it == records.end()) return with_checksum("(" + std::string(48, '0'));
    const Record& r = it->second;
    if (r.layout == SaleLayout::raw) return r.raw;
    if (r.layout == SaleLayout::identified) {
        // The letter is blanked on a copy, so the stored record keeps the one it was given.
        SaleFields f = r.fields;
        f.letter_fid = "";
        return render_sale(f, SaleLayout::identified);
    }
    return render_sale(r.fields, SaleLayout::long_form);
}

// The lookup compares text, not numbers: an event entered as "12" is stored by ctl_event under
// "0012" and is found only when the frame carries "0012". An unknown number is answered "(0)".
std::optional<std::string> RecordStore::on_event(StationModel&, const StationRequest& req) {
    if (req.params.empty()) return std::nullopt;
    const auto it = events.find(req.params);
    return it == events.end() ? std::string("(0)") : it->second;
}

// Only the difference to the host clock is kept, so the simulated clock runs on by itself after
// being set.
std::time_t RecordStore::now() const { return std::time(nullptr) + clock_offset; }

void RecordStore::set_clock(int day, int month, int year, int hour, int minute, bool date, bool time) {
    shift_clock(clock_offset, day, month, year, hour, minute, date, time);
}

// Starts from the time the offset shows now, overwrites the chosen fields and stores the new
// difference to the host. With the host at 10:00:20 and no offset, setting 10:30 the same day
// clears the seconds and gives an offset of 1780.
void RecordStore::shift_clock(std::time_t& offset, int day, int month, int year, int hour, int minute, bool date,
                              bool time) {
    std::time_t t = std::time(nullptr) + offset;
    std::tm tm = local_time(t);
    tm.tm_mday = day;
    if (date) {
        // std::tm counts months from 0 and years from 1900, so March 2025 becomes 2 and 125.
        tm.tm_mon = month - 1;
        tm.tm_year = year - 1900;
    }
    if (time) {
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = 0;
    }
    // Lets mktime work out daylight saving for the new date; the flag left from the old date could
    // move the result by an hour.
    tm.tm_isdst = -1;
    const std::time_t target = std::mktime(&tm);
    // mktime returns -1 when it cannot represent the time; the old offset then stays.
    if (target != static_cast<std::time_t>(-1)) offset = target - std::time(nullptr);
}

std::string RecordStore::clock_text() const { return clock_text(clock_offset); }

std::string RecordStore::clock_text(std::time_t offset) {
    std::time_t t = std::time(nullptr) + offset;
    std::tm tm = local_time(t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M", &tm);
    return buf;
}

// The record is built in a local and stored only at the end, so a command that fails leaves the
// earlier record at that position untouched. Success echoes the reply the position will now give.
std::string RecordStore::ctl_record(StationModel& station, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    long long number = 0;
    const std::string usage = "usage: record N long|fid [FIELD=VALUE ...] | record N raw TEXT | record N clear";
    if (w.size() < 2 || !parse_number(w[0], 0, 9999, number)) return err(usage);
    const int n = static_cast<int>(number);
    if (w[1] == "clear" && w.size() == 2) {
        records.erase(n);
        return kOk;
    }
    Record r;
    if (w[1] == "raw") {
        // The text is cut from `arg`, not from the split words, so its own spaces survive. For "5
        // raw (0 1)" the keyword ends at index 5, and one more character skips the separator.
        const std::size_t at = arg.find("raw") + 3;
        std::string why;
        if (!unescape_text(at < arg.size() ? arg.substr(at + 1) : "", r.raw, why)) return err(why);
        if (r.raw.empty()) return err("record raw needs the reply text");
        r.layout = SaleLayout::raw;
    } else {
        if (w[1] == "long")
            r.layout = SaleLayout::long_form;
        else if (w[1] == "fid")
            r.layout = SaleLayout::identified;
        else
            return err(usage);
        std::vector<std::string> keys;
        const std::string why = parse_sale_fields(std::vector<std::string>(w.begin() + 2, w.end()), r.fields, keys);
        if (!why.empty()) return err(why);
        // Without an explicit number the record carries its position. The key is added too, so
        // that fill_defaults sees the field as already given.
        if (!given(keys, "number")) {
            r.fields.number = fixed_digits(static_cast<std::uint64_t>(n), 4);
            keys.push_back("number");
        }
        station.fill_defaults(r.fields, keys, n, false);
    }
    records[n] = r;
    return "record " + std::to_string(n) + " " + escape_bytes(record_reply(n)) + "\n" + kOk;
}

std::string RecordStore::ctl_records(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "clear") {
        records.clear();
        return kOk;
    }
    if (!w.empty()) return err("usage: records [clear]");
    std::string out;
    for (const auto& [n, r] : records)
        out += "record " + std::to_string(n) + " " + layout_name(r.layout) + " " + escape_bytes(record_reply(n)) + "\n";
    return out + kOk;
}

// Splits at the first space only, so the reply text may contain spaces.
std::string RecordStore::ctl_event(StationModel&, const std::string& arg) {
    const std::size_t sp = arg.find(' ');
    std::string number = arg.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : arg.substr(sp + 1);
    if (number.empty() || rest.empty()) return err("usage: event NUMBER TEXT | event NUMBER clear");
    // Padding comes before both the clear and the store, so "event 12 clear" removes what "event
    // 12 TEXT" stored. Numbers that are longer or not all digits are kept as typed.
    if (all_digits(number) && number.size() < 4) number = std::string(4 - number.size(), '0') + number;
    if (rest == "clear") {
        events.erase(number);
        return kOk;
    }
    std::string text, why;
    if (!unescape_text(rest, text, why)) return err(why);
    events[number] = text;
    return kOk;
}

std::string RecordStore::ctl_events(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "clear") {
        events.clear();
        return kOk;
    }
    if (!w.empty()) return err("usage: events [clear]");
    std::string out;
    for (const auto& [n, text] : events) out += "event " + n + " " + escape_bytes(text) + "\n";
    return out + kOk;
}

// With no argument it only reports; with a date and a time it sets the clock first, then reports
// the result.
std::string RecordStore::ctl_clock(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 2) {
        int day = 0, month = 0, year = 0, hour = 0, minute = 0;
        char end = 0;
        // The final %c catches trailing text: "01/02/2025 10:30x" converts six items instead of
        // five and is refused.
        if (std::sscanf((w[0] + " " + w[1]).c_str(), "%2d/%2d/%4d %2d:%2d%c", &day, &month, &year, &hour, &minute,
                        &end) != 5 ||
            day < 1 || day > 31 || month < 1 || month > 12 || year < 1970 || hour > 23 || minute > 59)
            return err("usage: clock [DD/MM/YYYY HH:MM]");
        set_clock(day, month, year, hour, minute, true, true);
    } else if (!w.empty()) {
        return err("usage: clock [DD/MM/YYYY HH:MM]");
    }
    return "clock " + clock_text() + "\n" + kOk;
}

}  // namespace vsim
