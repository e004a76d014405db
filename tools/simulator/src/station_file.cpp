// Station files: the whole station as a JSON text, read with the
// simulator's own JSON reader and written by hand in a fixed layout (one
// nozzle, sale, record, tag or identification per line), so that a saved
// station reads well and compares well with diff.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "frame.h"
#include "json.h"
#include "station.h"

namespace vsim {

namespace {

// The mark that save_json writes first in a file. On load the "format" key may be missing, but if
// it is there it must match this text to the letter.
constexpr const char* kFormat = "veltranova-station 1";
// This is also the largest number integer_of can let through, since it refuses more than 15
// digits, so raising this limit alone would change nothing.
constexpr long long kMaxTotal = 999999999999999LL;  // 15 digits, in hundredths

// What a refusal carries from deep inside read_json up to load_json, which turns it into
// "line:column: what". It does not leave load_json.
struct FileError {
    int line;
    int column;
    std::string what;
};

using Type = JsonValue::Type;

// Points the error at the value. Being noreturn, it lets the callers go on without an else: after
// a check that ends in refuse, the value holds what was checked.
[[noreturn]] void refuse(const JsonValue& at, const std::string& what) { throw FileError{at.line, at.column, what}; }

// Points the error at the key instead of its value, for cases where the key itself is wrong, such
// as an unknown or repeated one.
[[noreturn]] void refuse_key(const JsonValue::Member& m, const std::string& what) {
    throw FileError{m.line, m.column, what};
}

// Returns quietly when the type fits. Otherwise it builds an empty JsonValue of the wanted type,
// just to get that type's name from type_name() for the message.
void expect(const JsonValue& v, Type type, const std::string& name) {
    if (v.type == type) return;
    JsonValue want;
    want.type = type;
    refuse(v, name + " takes " + want.type_name() + ", not " + v.type_name());
}

// The keys an object may hold: anything else is refused, so that a typing
// error in a key does not pass unseen.
void only_keys(const JsonValue& obj, const std::vector<std::string>& keys, const std::string& what) {
    // Members are walked in the order they are held, so the first unknown key is the one reported
    // and the rest are not looked at.
    for (const JsonValue::Member& m : obj.members) {
        bool known = false;
        for (const std::string& k : keys) known = known || m.key == k;
        if (!known) refuse_key(m, "unknown key \"" + m.key + "\" in " + what);
    }
}

// The reference points into the parsed document, so it may be used only while that document lives.
// In read_json that is the whole load.
const std::string& text_of(const JsonValue& v, const std::string& name) {
    expect(v, Type::string, name);
    return v.text;
}

// Works on the number's own text, not on a floating-point value, so large totals keep all their
// digits. Both limits are inclusive.
long long integer_of(const JsonValue& v, const std::string& name, long long min, long long max) {
    expect(v, Type::number, name);
    const std::string& t = v.text;
    // Skips a leading minus, so that the sign counts neither as a bad character nor as one of the
    // 15 digits.
    const std::size_t digits_from = t[0] == '-' ? 1 : 0;
    // Digits only: "1.0" and "1e3" are refused for their '.' and 'e', even though their values are
    // whole.
    const bool whole = t.find_first_not_of("0123456789", digits_from) == std::string::npos;
    if (!whole || t.size() - digits_from > 15)
        refuse(v, name + " takes a whole number from " + std::to_string(min) + " to " + std::to_string(max));
    // Cannot overflow: the check above leaves at most 15 digits, well inside a long long. Without
    // it, std::stoll would throw std::out_of_range on a long number, which load_json does not
    // catch.
    const long long n = std::stoll(t);
    if (n < min || n > max)
        refuse(v, name + " takes " + std::to_string(min) + " to " + std::to_string(max) + ", not " + t);
    return n;
}

// A one-letter state or mode.
char letter_of(const JsonValue& v, const std::string& name) {
    // The length is checked before the letter, so an empty string, a lower-case letter and "AB"
    // all get the same message.
    const std::string& t = text_of(v, name);
    if (t.size() != 1 || t[0] < 'A' || t[0] > 'Z') refuse(v, name + " takes one letter A-Z");
    return t[0];
}

// A field of `width` characters: a string (digits shorter than the field
// are filled with "0" on the left) or, for digit fields, a whole number.
std::string field_of(const JsonValue& v, const std::string& name, std::size_t width) {
    // Both spellings end up as text before the width is applied. With a width of 4, the number 950
    // and the string "950" both become "0950". A negative number is refused by integer_of.
    std::string value;
    if (v.type == Type::number)
        value = std::to_string(integer_of(v, name, 0, 999999999999999LL));
    else
        value = text_of(v, name);
    std::string out;
    // fit_field gives its result through `out` and returns false when the value cannot be made to
    // fit, so `out` is used only after this check.
    if (!fit_field(value, width, out))
        refuse(v, name + " takes " + std::to_string(width) + " characters (or fewer digits)");
    return out;
}

// "DD/MM/YYYY HH:MM", as the "clock" control command takes it.
bool clock_fields(const std::string& t, int& day, int& month, int& year, int& hour, int& minute) {
    // Stays unused when the text is well formed. The final %c converts only if a character follows
    // the minutes, which makes sscanf return 6 instead of 5.
    char end = 0;
    // The count is tested first, so the ranges are looked at only when all five numbers were
    // converted. The length of 16 also turns away shorter spellings such as "1/2/2024 3:04", which
    // sscanf alone would accept.
    return std::sscanf(t.c_str(), "%2d/%2d/%4d %2d:%2d%c", &day, &month, &year, &hour, &minute, &end) == 5 &&
           day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 1970 && hour <= 23 && minute <= 59 &&
           t.size() == 16;
}

// The sale fields of an object (every key but those in `other`), checked
// as "sale" checks them; the keys given go to `keys`.
void read_sale_fields(const JsonValue& obj, const std::vector<std::string>& other, SaleFields& fields,
                      std::vector<std::string>& keys, const std::string& what) {
    // Fields are set in the order of the object's members. `keys` collects the names that were
    // given, which fill_defaults later takes so that it can tell them from the fields still to be
    // filled.
    for (const JsonValue::Member& m : obj.members) {
        bool skip = false;
        for (const std::string& k : other) skip = skip || m.key == k;
        if (skip) continue;
        std::string value;
        // The file gives the duration as a decimal number, while the sale keeps it as four
        // hexadecimal digits. That is where the limit comes from: FFFF is 65535.
        if (m.key == "seconds") {
            value = std::to_string(integer_of(m.value, "seconds", 0, 65535));
        } else if (m.key == "letter") {
            // The letter is passed on as it stands, without a width from the table. set_sale_field
            // below decides whether it is acceptable.
            value = text_of(m.value, "letter");
        } else {
            const SaleFieldSpec* field_spec = nullptr;
            for (const SaleFieldSpec& f : sale_field_specs())
                if (m.key == f.key) field_spec = &f;
            // Both callers have already run only_keys with the table's keys, so this guards the
            // pointer before its width is read, and would catch a new caller that skips that step.
            if (!field_spec) refuse_key(m, "unknown key \"" + m.key + "\" in " + what);
            value = field_of(m.value, m.key, field_spec->width);
        }
        // An empty answer means the field was accepted. Any other text is the reason for refusing
        // it, and it is reported at the value's place in the file.
        const std::string why = set_sale_field(fields, m.key, value);
        if (!why.empty()) refuse(m.value, why);
        keys.push_back(m.key);
    }
}

// The four hexadecimal digits of a sale's duration, in seconds.
long seconds_of(const std::string& hex) { return std::strtol(hex.c_str(), nullptr, 16); }

// `"key": value` pairs on one line.
class Line {
public:
    // Quotes and escapes the value through json_quote. Like number() and raw() it returns the line
    // itself, so that calls can be chained.
    Line& text(const char* key, const std::string& value) { return raw(key, json_quote(value)); }
    Line& number(const char* key, long long value) { return raw(key, std::to_string(value)); }
    // The value must already be valid JSON, as it goes in unquoted. The first call opens the brace
    // and later calls put a comma before their key, so number("id", 3).text("layout", "long")
    // builds {"id": 3, "layout": "long" with the brace still open.
    Line& raw(const char* key, const std::string& json) {
        out_ += (out_.empty() ? "{" : ", ") + json_quote(key) + ": " + json;
        return *this;
    }
    // Adds the closing brace to a copy, so the line itself stays open. A line with no pairs never
    // opened a brace and gives "{}".
    std::string done() const { return out_.empty() ? "{}" : out_ + "}"; }

private:
    // The object so far, without its closing brace. Being empty is what tells raw() that no pair
    // has been written yet.
    std::string out_;
};

// An array of one-line items at `indent`.
std::string lines_array(const std::vector<std::string>& items, const std::string& indent) {
    // An empty list stays on the key's own line. Otherwise each item sits two spaces deeper than
    // `indent`, and the closing bracket is at `indent` itself.
    if (items.empty()) return "[]";
    std::string out = "[\n";
    // A comma follows each item but the last, since JSON allows none before the closing bracket.
    for (std::size_t i = 0; i < items.size(); ++i)
        out += indent + "  " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
    return out + indent + "]";
}

// Like lines_array, but for an object with one member per line. The keys are quoted here, whereas
// the values must come as finished JSON, so callers pass them through json_quote first.
std::string lines_object(const std::vector<std::pair<std::string, std::string>>& members, const std::string& indent) {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i)
        out += indent + "  " + json_quote(members[i].first) + ": " + members[i].second +
               (i + 1 < members.size() ? ",\n" : "\n");
    return out + indent + "}";
}

// Joins the names with ',' and no spaces, the form that read_json splits again for a sale's
// "layout", for example "short,fid".
std::string layouts_text(const std::vector<SaleLayout>& layouts) {
    std::string names;
    for (SaleLayout l : layouts) names += (names.empty() ? "" : ",") + std::string(layout_name(l));
    return names;
}

// Every field of a sale or record, in the order of the "sale" command's table.
void sale_fields_line(Line& line, const SaleFields& f) {
    // Each table entry holds a pointer to a member of SaleFields, so a field added to the table is
    // both written here and read by read_sale_fields without further code.
    for (const SaleFieldSpec& field_spec : sale_field_specs()) {
        line.text(field_spec.key, f.*(field_spec.member));
        // "seconds" is not written from the table but placed after "code", so it appears in the
        // file only as long as the table has an entry with that key.
        if (std::string(field_spec.key) == "code") line.number("seconds", seconds_of(f.seconds));
    }
    // The "letter" key is left out while both letters hold "A" and "@", which keeps ordinary sales
    // shorter. A change to either one brings the key back.
    const bool default_letters = f.letter_fid == "A" && f.letter_fid2 == "@";
    if (!default_letters) line.text("letter", f.letter_fid);
}

}  // namespace

// Fills this model section by section and throws FileError at the first fault, leaving the model
// half filled. Customers, sales and identifications are appended, and records, events and tags
// already present count as repeated, so it must run on a new model, as load_json does. Sections
// missing from the file keep the model's defaults.
void StationModel::read_json(const JsonValue& doc) {
    expect(doc, Type::object, "a station file");
    only_keys(doc,
              {"format", "clock", "clock_offset", "next_sale", "nozzles", "sales", "records", "events", "module",
               "speed", "scenario"},
              "the station");
    if (const JsonValue* v = doc.find("format"))
        if (text_of(*v, "format") != kFormat) refuse(*v, std::string("format must be \"") + kFormat + "\"");

    // The clock first: sales without a date take its reading.
    const auto read_clock = [](const JsonValue& obj, std::time_t& offset) {
        // Shared by the station and the module, which each have an offset of their own. With
        // neither key present the offset is left as it was.
        const JsonValue* offset_v = obj.find("clock_offset");
        const JsonValue* clock_v = obj.find("clock");
        if (offset_v && clock_v) refuse(*clock_v, "give clock or clock_offset, not both");
        if (offset_v)
            offset = static_cast<std::time_t>(integer_of(*offset_v, "clock_offset", -4000000000LL, 4000000000LL));
        if (clock_v) {
            // Left unset on purpose: clock_fields reads them only after sscanf has filled all
            // five, and a refusal leaves before shift_clock could use them.
            int day, month, year, hour, minute;
            if (!clock_fields(text_of(*clock_v, "clock"), day, month, year, hour, minute))
                refuse(*clock_v, "clock takes \"DD/MM/YYYY HH:MM\"");
            // The date is kept as an offset, and save_json writes only "clock_offset", so a file
            // that gave "clock" is saved back with an offset in its place.
            RecordStore::shift_clock(offset, day, month, year, hour, minute, true, true);
        }
    };
    read_clock(doc, store_.clock_offset);

    if (const JsonValue* list = doc.find("nozzles")) {
        expect(*list, Type::array, "nozzles");
        // A set is needed here because the model has its nozzles from the start, so unlike with
        // records, finding one there does not show that the file named it before.
        std::set<long long> seen;
        for (const JsonValue& item : list->items) {
            expect(item, Type::object, "a nozzle");
            only_keys(item,
                      {"position", "state", "mode", "price", "field", "preset", "volume", "amount", "display", "totals",
                       "idpreset", "ident", "flow"},
                      "a nozzle");
            // Looked up ahead of the other keys, as it decides which nozzle they go to and may
            // stand anywhere in the object.
            const JsonValue* pos_v = item.find("position");
            if (!pos_v) refuse(item, "a nozzle needs its \"position\" (1-48)");
            const long long pos = integer_of(*pos_v, "position", 1, kPositions);
            if (!seen.insert(pos).second) refuse(*pos_v, "nozzle position " + std::to_string(pos) + " is there twice");
            // The nozzle is changed in place, so keys the file does not give keep the values of a
            // new model.
            Nozzle& n = nozzle(static_cast<int>(pos));
            // "position" matches none of the branches below and is simply passed over, having been
            // read already. A key added to the list above needs a branch here too, or it is
            // accepted without effect.
            for (const JsonValue::Member& m : item.members) {
                const JsonValue& v = m.value;
                if (m.key == "state") {
                    n.state = letter_of(v, "state");
                } else if (m.key == "mode") {
                    n.mode = letter_of(v, "mode");
                } else if (m.key == "price") {
                    n.price = field_of(v, "price", 4);
                    // field_of checks the width, not the characters: "9.50" is four characters
                    // long and would pass without this test.
                    if (n.price.find_first_not_of("0123456789") != std::string::npos)
                        refuse(v, "price takes up to 4 digits");
                } else if (m.key == "field") {
                    n.field = field_of(v, "field", 2);
                } else if (m.key == "preset") {
                    // An empty preset stays empty instead of being fitted to six characters. As
                    // text_of comes first, the preset must be a string, even though field_of
                    // itself would take a number.
                    n.preset = text_of(v, "preset").empty() ? "" : field_of(v, "preset", 6);
                } else if (m.key == "volume" || m.key == "amount") {
                    // Sales may carry a total past the 10 digits of the nozzle
                    // command; the file keeps what the station holds.
                    (m.key == "volume" ? n.volume : n.amount) =
                        static_cast<std::uint64_t>(integer_of(v, m.key, 0, kMaxTotal));
                } else if (m.key == "display") {
                    n.display = static_cast<std::uint32_t>(integer_of(v, "display", 0, 999999));
                } else if (m.key == "totals") {
                    // The three words are those save_json writes for the same values, so both
                    // places must change together.
                    const std::string& t = text_of(v, "totals");
                    if (t == "auto") {
                        n.totals = TotalForm::automatic;
                    } else if (t == "short") {
                        n.totals = TotalForm::short_form;
                    } else if (t == "long") {
                        n.totals = TotalForm::long_form;
                    } else {
                        refuse(v, "totals takes \"auto\", \"short\" or \"long\"");
                    }
                } else if (m.key == "idpreset") {
                    n.preset_tag = text_of(v, "idpreset");
                } else if (m.key == "ident") {
                    n.ident = text_of(v, "ident");
                } else if (m.key == "flow") {
                    n.flow = static_cast<int>(integer_of(v, "flow", 1, 999));
                }
            }
        }
    }

    if (const JsonValue* v = doc.find("speed")) forecourt_.speed = static_cast<int>(integer_of(*v, "speed", 1, 100000));
    if (const JsonValue* sc = doc.find("scenario")) {
        expect(*sc, Type::object, "scenario");
        only_keys(*sc, {"layout", "customers"}, "the scenario");
        if (const JsonValue* v = sc->find("layout")) {
            SaleLayout l;
            // A raw layout means a reply written out in full, which only a stored sale or record
            // can hold, so the scenario may not use it.
            if (!layout_from_name(text_of(*v, "layout"), &l) || l == SaleLayout::raw)
                refuse(*v, "layout takes \"short\", \"long\", \"fid\", \"fid2\" or \"paf\"");
            forecourt_.fuel_layout = l;
        }
        if (const JsonValue* list = sc->find("customers")) {
            expect(*list, Type::array, "customers");
            for (const JsonValue& item : list->items) {
                expect(item, Type::object, "a customer");
                only_keys(item, {"position", "litres", "first", "every", "authorise", "patience", "hang"},
                          "a customer");
                const JsonValue* pos_v = item.find("position");
                if (!pos_v) refuse(item, "a customer needs the \"position\" of its nozzle (1-48)");
                // Starts with the defaults of the type. Only the position is required, and it is
                // not checked for repeats, so several customers may share one nozzle.
                Customer c;
                c.position = static_cast<int>(integer_of(*pos_v, "position", 1, kPositions));
                // Writes to `out` only when the key is there, so that a missing key leaves the
                // customer's default. It serves "litres" as well as the times.
                const auto seconds = [&](const char* key, int& out, long long min, long long max) {
                    if (const JsonValue* v = item.find(key)) out = static_cast<int>(integer_of(*v, key, min, max));
                };
                seconds("litres", c.litres, 1, 9999);
                seconds("first", c.first, 0, 86400);
                seconds("every", c.every, 0, 86400);
                seconds("patience", c.patience, 0, 86400);
                seconds("hang", c.hang, 0, 3600);
                if (const JsonValue* v = item.find("authorise")) {
                    const std::string& a = text_of(*v, "authorise");
                    if (a != "auto" && a != "wait") refuse(*v, "authorise takes \"auto\" or \"wait\"");
                    // Past the check above there are only two possible words, so anything that is
                    // not "auto" here is "wait".
                    c.auto_authorise = a == "auto";
                }
                forecourt_.customers.push_back(c);
            }
        }
    }

    // "id" must stay first: the records below copy this list and replace entry 0 with "position".
    std::vector<std::string> sale_keys = {"id", "layout", "reads", "reply", "seconds", "letter"};
    for (const SaleFieldSpec& f : sale_field_specs()) sale_keys.push_back(f.key);

    // The id of the sale before, 0 at the start. Ids must rise, and a sale without one takes the
    // next number: the ids 5, none and 9 give 5, 6 and 9, and new sales then start at 10.
    int last_id = 0;
    if (const JsonValue* list = doc.find("sales")) {
        expect(*list, Type::array, "sales");
        for (const JsonValue& item : list->items) {
            expect(item, Type::object, "a sale");
            only_keys(item, sale_keys, "a sale");
            Sale s;
            s.id = last_id + 1;
            if (const JsonValue* v = item.find("id")) {
                s.id = static_cast<int>(integer_of(*v, "id", 1, 999999999));
                if (s.id <= last_id)
                    refuse(*v,
                           "sale ids go up in the buffer's order (the one before is " + std::to_string(last_id) + ")");
            }
            last_id = s.id;
            if (const JsonValue* v = item.find("reads"))
                s.reads = static_cast<int>(integer_of(*v, "reads", 0, 999999999));
            const JsonValue* layout_v = item.find("layout");
            if (!layout_v)
                refuse(item, "a sale needs its \"layout\": short, long, fid, fid2, paf (several with ','), or raw");
            const std::string& list_text = text_of(*layout_v, "layout");
            const JsonValue* reply_v = item.find("reply");
            // Only the single word counts as raw. In a list such as "short,raw" the loop below
            // refuses it, so a raw sale has exactly one layout.
            if (list_text == "raw") {
                if (!reply_v) refuse(item, "a raw sale needs its \"reply\"");
                // only_keys has let the sale fields through, as they are valid for other sales. In
                // a raw sale they would have no effect, so they are refused here.
                for (const JsonValue::Member& m : item.members)
                    if (m.key != "id" && m.key != "layout" && m.key != "reads" && m.key != "reply")
                        refuse_key(m, "a raw sale has its reply only, not \"" + m.key + "\"");
                s.layouts = {SaleLayout::raw};
                s.raw = text_of(*reply_v, "reply");
                if (s.raw.empty()) refuse(*reply_v, "a raw sale's reply cannot be empty");
            } else {
                if (reply_v) refuse(*reply_v, "\"reply\" belongs to raw sales (\"layout\": \"raw\")");
                std::size_t start = 0;
                // Splits the list at its commas. For "short,fid" the first turn finds the comma at
                // 5 and takes "short", the second starts at 6, finds no comma and takes the rest,
                // "fid". At least one layout is always stored, which save_json relies on.
                for (;;) {
                    const std::size_t comma = list_text.find(',', start);
                    const std::string name =
                        list_text.substr(start, comma == std::string::npos ? comma : comma - start);
                    SaleLayout l;
                    if (!layout_from_name(name, &l) || l == SaleLayout::raw)
                        refuse(*layout_v,
                               "layout takes short, long, fid, fid2 or paf, several joined with ',', or raw");
                    s.layouts.push_back(l);
                    if (comma == std::string::npos) break;
                    start = comma + 1;
                }
                std::vector<std::string> keys;
                read_sale_fields(item, {"id", "layout", "reads"}, s.fields, keys, "a sale");
                // Comes after all the given fields are set, with `keys` naming the ones to
                // respect. The station's clock must have been read by now, as it supplies missing
                // dates.
                fill_defaults(s.fields, keys, s.id, false);
            }
            buffer_.sales.push_back(std::move(s));
        }
    }
    // The default when the file has no "next_sale". With no sales at all it is 1.
    buffer_.next_id = last_id + 1;
    if (const JsonValue* v = doc.find("next_sale")) {
        buffer_.next_id = static_cast<int>(integer_of(*v, "next_sale", 1, 999999999));
        // A smaller number would give a new sale an id that is already used or out of order.
        if (buffer_.next_id <= last_id)
            refuse(*v, "next_sale must come after the last sale's id " + std::to_string(last_id));
    }

    if (const JsonValue* list = doc.find("records")) {
        expect(*list, Type::array, "records");
        std::vector<std::string> record_keys = sale_keys;
        record_keys[0] = "position";  // instead of "id"
        for (const JsonValue& item : list->items) {
            expect(item, Type::object, "a record");
            only_keys(item, record_keys, "a record");
            const JsonValue* pos_v = item.find("position");
            if (!pos_v) refuse(item, "a record needs its \"position\" (0-9999)");
            const int pos = static_cast<int>(integer_of(*pos_v, "position", 0, 9999));
            // The records read so far serve as the list of used positions, which works because the
            // model started without any.
            if (store_.records.count(pos)) refuse(*pos_v, "record position " + std::to_string(pos) + " is there twice");
            // The key is in the list copied from the sales, so only_keys accepts it. It is refused
            // here with a message that says why.
            if (const JsonValue* v = item.find("reads")) refuse(*v, "records have no \"reads\"");
            const JsonValue* layout_v = item.find("layout");
            // Unlike a sale, a record may leave its layout out and is then "long".
            const std::string layout = layout_v ? text_of(*layout_v, "layout") : "long";
            Record r;
            const JsonValue* reply_v = item.find("reply");
            if (layout == "raw") {
                if (!reply_v) refuse(item, "a raw record needs its \"reply\"");
                for (const JsonValue::Member& m : item.members)
                    if (m.key != "position" && m.key != "layout" && m.key != "reply")
                        refuse_key(m, "a raw record has its reply only, not \"" + m.key + "\"");
                r.layout = SaleLayout::raw;
                r.raw = text_of(*reply_v, "reply");
            } else {
                // Only one layout is allowed, not a list. layout_v is null only when the layout
                // fell back to "long", so the refusal at the end can use it without a check.
                if (layout == "long")
                    r.layout = SaleLayout::long_form;
                else if (layout == "fid")
                    r.layout = SaleLayout::identified;
                else
                    refuse(*layout_v, "a record's layout is long, fid or raw");
                if (reply_v) refuse(*reply_v, "\"reply\" belongs to raw records (\"layout\": \"raw\")");
                std::vector<std::string> keys;
                read_sale_fields(item, {"position", "layout"}, r.fields, keys, "a record");
                // A record that gives no "number" takes its position, in four digits: position 37
                // becomes "0037". The name is added to `keys` so that fill_defaults counts it as
                // given.
                bool numbered = false;
                for (const std::string& k : keys) numbered = numbered || k == "number";
                if (!numbered) {
                    r.fields.number = fixed_digits(static_cast<std::uint64_t>(pos), 4);
                    keys.push_back("number");
                }
                fill_defaults(r.fields, keys, pos, false);
            }
            store_.records[pos] = r;
        }
    }

    if (const JsonValue* events = doc.find("events")) {
        expect(*events, Type::object, "events");
        for (const JsonValue::Member& m : events->members) {
            // A copy, as a short number is filled with zeros before it is used as the key.
            std::string number = m.key;
            if (number.empty()) refuse_key(m, "an event needs its number");
            const bool digits = number.find_first_not_of("0123456789") == std::string::npos;
            // "7" becomes "0007", so a file holding both is refused as a repeat. Longer numbers
            // and keys with other characters are kept as they are.
            if (digits && number.size() < 4) number = std::string(4 - number.size(), '0') + number;
            if (store_.events.count(number)) refuse_key(m, "event " + number + " is there twice");
            store_.events[number] = text_of(m.value, "an event");
        }
    }

    if (const JsonValue* module = doc.find("module")) {
        expect(*module, Type::object, "module");
        only_keys(*module, {"status", "clock", "clock_offset", "modes", "actions", "tags", "identifications"},
                  "the module");
        if (const JsonValue* v = module->find("status")) {
            if (text_of(*v, "status").size() != 32) refuse(*v, "the module's status takes 32 characters");
            // v->text can be used directly, as text_of has just made sure that the value is a
            // string.
            module_.status = v->text;
        }
        // The same rules as for the station's clock, but with the module's own offset, so the two
        // clocks can differ.
        read_clock(*module, module_.clock_offset);
        if (const JsonValue* modes = module->find("modes")) {
            expect(*modes, Type::object, "modes");
            for (const JsonValue::Member& m : modes->members) {
                const std::string& t = text_of(m.value, "a mode");
                // The mode is kept as a single character, so a longer string would be cut and an
                // empty one has no character to take.
                if (t.size() != 1) refuse(m.value, "a mode is one letter, as the last (?M of the code sent it");
                module_.modes[m.key] = t[0];
            }
        }
        if (const JsonValue* actions = module->find("actions")) {
            expect(*actions, Type::object, "actions");
            for (const JsonValue::Member& m : actions->members) {
                if (text_of(m.value, "an action").size() != 4)
                    refuse(m.value, "an action holds the 4 characters of the last (?P for its code");
                module_.actions[m.key] = m.value.text;
            }
        }
        if (const JsonValue* list = module->find("tags")) {
            expect(*list, Type::array, "tags");
            for (const JsonValue& item : list->items) {
                expect(item, Type::object, "a tag");
                only_keys(item, {"position", "tag", "data", "address"}, "a tag");
                const JsonValue* pos_v = item.find("position");
                const JsonValue* tag_v = item.find("tag");
                const JsonValue* data_v = item.find("data");
                // The three are checked together, so the message is the same whichever is missing.
                // "address" is optional and falls back to "00".
                if (!pos_v || !tag_v || !data_v) refuse(item, "a tag needs its \"position\", \"tag\" and \"data\"");
                const int pos = static_cast<int>(integer_of(*pos_v, "position", 1, 999999));
                if (module_.tags.count(pos)) refuse(*pos_v, "tag position " + std::to_string(pos) + " is there twice");
                TagEntry e;
                e.tag = text_of(*tag_v, "tag");
                e.data = text_of(*data_v, "data");
                // Tag and data must have their full length. They are not filled with zeros as the
                // fields read through field_of are.
                if (e.tag.size() != 16) refuse(*tag_v, "tag takes 16 characters");
                if (e.data.size() != 16) refuse(*data_v, "data takes 16 characters");
                e.address = "00";
                if (const JsonValue* v = item.find("address")) {
                    e.address = text_of(*v, "address");
                    if (e.address.size() != 2) refuse(*v, "address takes 2 characters");
                }
                module_.tags[pos] = e;
            }
        }
        if (const JsonValue* list = module->find("identifications")) {
            expect(*list, Type::array, "identifications");
            for (const JsonValue& item : list->items) {
                expect(item, Type::object, "an identification");
                only_keys(item, {"tag", "pairs", "number", "spare", "letter", "reads"}, "an identification");
                Identification id;
                // The defaults are set before the keys are looked at, so that a given key replaces
                // them. "spare" and "letter" keep the type's own defaults when missing.
                id.pairs = std::string(10, '0');
                id.number = "0000";
                const JsonValue* tag_v = item.find("tag");
                if (!tag_v) refuse(item, "an identification needs its \"tag\"");
                id.tag = text_of(*tag_v, "tag");
                if (id.tag.size() != 16) refuse(*tag_v, "tag takes 16 characters");
                // A shorter run of digits is filled on the left: "12" becomes "0000000012".
                if (const JsonValue* v = item.find("pairs")) id.pairs = field_of(*v, "pairs", 10);
                if (const JsonValue* v = item.find("number")) id.number = field_of(*v, "number", 4);
                if (const JsonValue* v = item.find("spare")) id.spare = field_of(*v, "spare", 2);
                if (const JsonValue* v = item.find("letter")) id.letter = field_of(*v, "letter", 1);
                if (const JsonValue* v = item.find("reads"))
                    id.reads = static_cast<int>(integer_of(*v, "reads", 0, 999999999));
                module_.idents.push_back(id);
            }
        }
    }
}

// Replaces the whole station or nothing: on any refusal it returns false with "line:column:
// reason" in `err`, and the present station stays as it was.
bool StationModel::load_json(std::string_view text, std::string& err) {
    // An editor's byte order mark is not part of the text.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    JsonValue doc;
    JsonError jerr;
    if (!parse_json(text, doc, jerr)) {
        err = std::to_string(jerr.line) + ":" + std::to_string(jerr.column) + ": " + jerr.what;
        return false;
    }
    // The file is read into a separate model, which is moved over this one only after read_json
    // has returned. This also gives read_json the empty lists it needs, and resets whatever the
    // file does not mention.
    StationModel fresh;
    try {
        fresh.read_json(doc);
    } catch (const FileError& e) {
        err = std::to_string(e.line) + ":" + std::to_string(e.column) + ": " + e.what;
        return false;
    }
    *this = std::move(fresh);
    return true;
}

// Turns each section into finished one-line items first and puts the text together at the end. A
// key written here must also be in the matching only_keys list of read_json, or the saved file is
// refused on loading.
std::string StationModel::save_json() const {
    std::vector<std::string> nozzles;
    // All positions are written, including nozzles never touched, so two saved stations have the
    // same nozzle lines in the same places.
    for (int pos = 1; pos <= kPositions; ++pos) {
        const Nozzle& n = nozzle(pos);
        Line l;
        l.number("position", pos)
            .text("state", std::string(1, n.state))
            .text("mode", std::string(1, n.mode))
            .text("price", n.price)
            .text("field", n.field)
            .text("preset", n.preset)
            .number("volume", static_cast<long long>(n.volume))
            .number("amount", static_cast<long long>(n.amount))
            .number("display", n.display)
            .text("totals", n.totals == TotalForm::automatic    ? "auto"
                            : n.totals == TotalForm::short_form ? "short"
                                                                : "long")
            .text("idpreset", n.preset_tag)
            .text("ident", n.ident)
            .number("flow", n.flow);
        nozzles.push_back(l.done());
    }
    std::vector<std::string> sales;
    for (const Sale& s : buffer_.sales) {
        Line l;
        l.number("id", s.id).text("layout", layouts_text(s.layouts)).number("reads", s.reads);
        // Looking at the first layout is enough, as raw is never combined with others when a file
        // is read. front() needs at least one layout in the list.
        if (s.layouts.front() == SaleLayout::raw)
            l.text("reply", s.raw);
        else
            sale_fields_line(l, s.fields);
        sales.push_back(l.done());
    }
    std::vector<std::string> records;
    for (const auto& [pos, r] : store_.records) {
        Line l;
        l.number("position", pos).text("layout", layout_name(r.layout));
        // A raw record has only its reply, and read_json refuses sale fields beside it, so the two
        // forms must stay apart here.
        if (r.layout == SaleLayout::raw)
            l.text("reply", r.raw);
        else
            sale_fields_line(l, r.fields);
        records.push_back(l.done());
    }
    std::vector<std::pair<std::string, std::string>> events;
    // The text is quoted here because lines_object quotes only the keys.
    for (const auto& [number, text] : store_.events) events.emplace_back(number, json_quote(text));

    std::vector<std::pair<std::string, std::string>> modes, actions;
    // The mode is a single character, made into a string of length 1 for json_quote. This is the
    // form read_json asks for.
    for (const auto& [code, letter] : module_.modes) modes.emplace_back(code, json_quote(std::string(1, letter)));
    for (const auto& [code, values] : module_.actions) actions.emplace_back(code, json_quote(values));
    std::vector<std::string> tags;
    for (const auto& [pos, e] : module_.tags)
        tags.push_back(
            Line().number("position", pos).text("tag", e.tag).text("data", e.data).text("address", e.address).done());
    std::vector<std::string> idents;
    for (const Identification& id : module_.idents)
        idents.push_back(Line()
                             .text("tag", id.tag)
                             .text("pairs", id.pairs)
                             .text("number", id.number)
                             .text("spare", id.spare)
                             .text("letter", id.letter)
                             .number("reads", id.reads)
                             .done());

    std::vector<std::string> customers;
    for (const Customer& c : forecourt_.customers)
        customers.push_back(Line()
                                .number("position", c.position)
                                .number("litres", c.litres)
                                .number("first", c.first)
                                .number("every", c.every)
                                .text("authorise", c.auto_authorise ? "auto" : "wait")
                                .number("patience", c.patience)
                                .number("hang", c.hang)
                                .done());

    // The braces and commas are set by hand: the last member of an object has no comma after it,
    // so a new last member needs one added to the line before. The indent passed to the list
    // helpers must match that of the key.
    std::ostringstream o;
    o << "{\n"
      << "  \"format\": " << json_quote(kFormat) << ",\n"
      << "  \"clock_offset\": " << static_cast<long long>(store_.clock_offset) << ",\n"
      << "  \"next_sale\": " << buffer_.next_id << ",\n"
      << "  \"nozzles\": " << lines_array(nozzles, "  ") << ",\n"
      << "  \"sales\": " << lines_array(sales, "  ") << ",\n"
      << "  \"records\": " << lines_array(records, "  ") << ",\n"
      << "  \"events\": " << lines_object(events, "  ") << ",\n"
      << "  \"module\": {\n"
      << "    \"status\": " << json_quote(module_.status) << ",\n"
      << "    \"clock_offset\": " << static_cast<long long>(module_.clock_offset) << ",\n"
      << "    \"modes\": " << lines_object(modes, "    ") << ",\n"
      << "    \"actions\": " << lines_object(actions, "    ") << ",\n"
      << "    \"tags\": " << lines_array(tags, "    ") << ",\n"
      << "    \"identifications\": " << lines_array(idents, "    ") << "\n"
      << "  },\n"
      << "  \"speed\": " << forecourt_.speed << ",\n"
      << "  \"scenario\": {\n"
      << "    \"layout\": " << json_quote(layout_name(forecourt_.fuel_layout)) << ",\n"
      << "    \"customers\": " << lines_array(customers, "    ") << "\n"
      << "  }\n"
      << "}\n";
    return o.str();
}

bool StationModel::load_file(const std::string& path, std::string& err) {
    // Binary mode hands the bytes over unchanged, without line-end conversion on platforms that do
    // it.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = path + ": cannot read it: " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!load_json(text.str(), err)) {
        // load_json's message already starts with line and column, so the result reads
        // "path:line:column: reason".
        err = path + ":" + err;
        return false;
    }
    return true;
}

bool StationModel::save_file(const std::string& path, std::string& err) const {
    // The text is complete before the file is opened, as opening it with trunc empties what was
    // there.
    const std::string text = save_json();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // The explicit flush brings out errors that would otherwise show up only when the stream is
    // closed by its destructor, where nobody sees them.
    if (!out || !out.write(text.data(), static_cast<std::streamsize>(text.size())) || !out.flush()) {
        err = path + ": cannot write it: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string StationModel::ctl_load(const std::string& arg) {
    if (arg.empty()) return "err usage: load FILE\n";
    std::string why;
    // A failed load changes nothing, so after an "err" reply the simulator goes on with the
    // station it had.
    if (!load_file(arg, why)) return "err " + escape_bytes(why) + "\n";
    // The counts are taken after the load and so describe the new station. A reply has this
    // summary line first and "ok" on a line of its own.
    return "station " + escape_bytes(arg) + " sales=" + std::to_string(buffer_.sales.size()) +
           " records=" + std::to_string(store_.records.size()) + " events=" + std::to_string(store_.events.size()) +
           " tags=" + std::to_string(module_.tags.size()) + "\nok\n";
}

// Answers with "ok" alone, or with one "err" line that gives the reason from save_file.
std::string StationModel::ctl_save(const std::string& arg) {
    if (arg.empty()) return "err usage: save FILE\n";
    std::string why;
    if (!save_file(arg, why)) return "err " + escape_bytes(why) + "\n";
    return "ok\n";
}

}  // namespace vsim
