#include "call.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

#include "exports.h"
#include "numbers.h"
#include "records.h"

namespace vn::cli {
namespace {

constexpr std::size_t kBuffer = 256;  // the largest buffer any export writes
constexpr std::size_t kGuard = 16;
constexpr unsigned char kGuardByte = 0xA5;

// What one parameter showed after the call.
struct Item {
    std::string type;                // "number", "text", "SaleRecord", ...
    std::string text;                // for people
    std::string json;                // the value as JSON
    std::vector<FieldValue> fields;  // records
    std::string note;                // a write past the end, say
};

struct Report {
    std::string name;
    bool has_result = false;
    std::string result_text, result_json;
    std::vector<Item> items;
};

bool guard_intact(const unsigned char* guard) {
    for (std::size_t i = 0; i < kGuard; ++i)
        if (guard[i] != kGuardByte) return false;
    return true;
}

std::string guard_note(const unsigned char* guard, std::size_t size) {
    return guard_intact(guard) ? std::string() : "the export wrote past the " + std::to_string(size) + " bytes";
}

std::string real_text(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

// Decimal ("010" is ten) through the one checked number parser, or
// hexadecimal with 0x: digits only, no blanks or "+", no overflow.
bool parse_long(const std::string& text, long long low, long long high, long long& out) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    std::int64_t v = 0;
    if (!hex) {
        if (!parse_integer(text, low, high, v)) return false;
        out = v;
        return true;
    }
    if (text.size() > 2 + 16) return false;
    std::uint64_t u = 0;
    for (std::size_t i = 2; i < text.size(); ++i) {
        const char c = text[i];
        const int d = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (d < 0) return false;
        u = u * 16 + static_cast<std::uint64_t>(d);
    }
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return false;
    v = static_cast<std::int64_t>(u);
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// ---- parameter slots: one per parameter type ----

template <class T, class = void>
struct Slot;

template <class T>
struct NumberSlot {
    T value{};
    static bool takes(char) { return true; }
    static std::string usage(char) { return std::is_same_v<T, double> ? "REAL" : "N"; }
    static char kind(char) { return 'n'; }
    static std::string writes(char) { return ""; }
    bool parse(const std::string& text, char, std::string& error) {
        if constexpr (std::is_same_v<T, double>) {
            char* end = nullptr;
            value = std::strtod(text.c_str(), &end);
            if (text.empty() || *end) {
                error = "'" + text + "' is not a number";
                return false;
            }
        } else {
            long long v = 0;
            // An 8-bit argument takes 0 to 255: -1 is refused as 256 is.
            if (!parse_long(text, std::is_same_v<T, int> ? -2147483648LL : 0,
                            std::is_same_v<T, int> ? 2147483647LL : 255, v)) {
                error = "'" + text + "' is not a number that fits";
                return false;
            }
            value = static_cast<T>(v);
        }
        return true;
    }
    T get() { return value; }
    void report(char, Item& it) {
        it.type = "number";
        it.text = std::is_same_v<T, double> ? real_text(static_cast<double>(value)) : std::to_string(value);
        it.json = it.text;
    }
};

template <>
struct Slot<int> : NumberSlot<int> {};
template <>
struct Slot<double> : NumberSlot<double> {};

// A byte: a number 0-255, or a character ('L', L, '0').
template <>
struct Slot<unsigned char> : NumberSlot<unsigned char> {
    static std::string usage(char) { return "N|C"; }
    static char kind(char) { return 'c'; }
    bool parse(const std::string& text, char hint, std::string& error) {
        if (text.size() == 3 && text.front() == '\'' && text.back() == '\'') {
            value = static_cast<unsigned char>(text[1]);
            return true;
        }
        if (text.size() == 1 && (text[0] < '0' || text[0] > '9')) {
            value = static_cast<unsigned char>(text[0]);
            return true;
        }
        return NumberSlot<unsigned char>::parse(text, hint, error);
    }
    void report(char, Item& it) {
        it.type = "number";
        it.text = std::to_string(value);
        if (value >= 0x21 && value < 0x7F) it.text += std::string(" '") + static_cast<char>(value) + "'";
        it.json = std::to_string(value);
    }
};

// A caller's text as the library's constant text in buf; false (with
// the reason) for one longer than a text holds.
bool const_text(VeltranovaConstTextBuf& buf, const std::string& text, LibString& out, std::string& error) {
    if (text.size() > 255) {
        error = "a text holds at most 255 characters";
        return false;
    }
    out = VeltranovaConstText(&buf, text.data(), static_cast<int>(text.size()));
    return true;
}

// A LibString passed by value: a constant text of the caller's.
template <>
struct Slot<LibString> {
    VeltranovaConstTextBuf buf{};
    LibString ptr = nullptr;
    static bool takes(char) { return true; }
    static std::string usage(char) { return "TEXT"; }
    static char kind(char) { return 't'; }
    static std::string writes(char) { return ""; }
    bool parse(const std::string& text, char, std::string& error) { return const_text(buf, text, ptr, error); }
    LibString get() { return ptr; }
    void report(char, Item& it) {
        const std::string s(buf.chars, static_cast<std::size_t>(buf.length));
        it.type = "text";
        it.text = quoted(s);
        it.json = json_quoted(s);
    }
};

template <>
struct Slot<const char*> {
    std::string value;
    static bool takes(char) { return true; }
    static std::string usage(char) { return "TEXT"; }
    static char kind(char) { return 't'; }
    static std::string writes(char) { return ""; }
    bool parse(const std::string& text, char, std::string&) {
        value = text;
        return true;
    }
    const char* get() { return value.c_str(); }
    void report(char, Item& it) {
        it.type = "text";
        it.text = quoted(value);
        it.json = json_quoted(value);
    }
};

// A counted string the library reads.
template <>
struct Slot<const unsigned char*> {
    std::array<unsigned char, kBuffer + kGuard> buf{};
    static bool takes(char) { return true; }
    static std::string usage(char) { return "TEXT"; }
    static char kind(char) { return 't'; }
    static std::string writes(char) { return ""; }
    bool parse(const std::string& text, char, std::string& error) {
        if (text.size() > 255) {
            error = "a counted text holds at most 255 characters";
            return false;
        }
        buf[0] = static_cast<unsigned char>(text.size());
        std::memcpy(buf.data() + 1, text.data(), text.size());
        return true;
    }
    const unsigned char* get() { return buf.data(); }
    void report(char, Item& it) {
        const std::string s(reinterpret_cast<const char*>(buf.data() + 1), buf[0]);
        it.type = "counted";
        it.text = quoted(s);
        it.json = json_quoted(s);
    }
};

// A variable holding a LibString: the caller's constant text in, the
// library's text out.
template <>
struct Slot<LibString*> {
    VeltranovaConstTextBuf buf{};
    LibString var = nullptr;
    static bool takes(char hint) { return hint != 'o'; }
    static std::string usage(char hint) { return hint == 'o' ? "" : "TEXT"; }
    static char kind(char) { return 't'; }
    static std::string writes(char) { return "variable"; }
    bool parse(const std::string& text, char, std::string& error) { return const_text(buf, text, var, error); }
    LibString* get() { return &var; }
    void report(char, Item& it) {
        it.type = "variable";
        if (!var) {
            it.text = "(empty)";
            it.json = "null";
            return;
        }
        const std::string s(var);
        it.text = quoted(s);
        it.json = json_quoted(s);
        give_back_text(var);
        var = nullptr;
    }
};

// A buffer the library writes (and, with 'i', reads first).
template <>
struct Slot<unsigned char*> {
    std::array<unsigned char, kBuffer + kGuard> buf{};
    Slot() { std::memset(buf.data() + kBuffer, kGuardByte, kGuard); }
    static bool takes(char hint) { return hint == 'i'; }
    static std::string usage(char hint) { return hint == 'i' ? "TEXT" : ""; }
    static char kind(char) { return 't'; }
    static std::string writes(char hint) { return hint == 'b' ? "byte" : hint == 's' ? "48 states" : "counted text"; }
    bool parse(const std::string& text, char, std::string& error) {
        if (text.size() > 255) {
            error = "a counted text holds at most 255 characters";
            return false;
        }
        buf[0] = static_cast<unsigned char>(text.size());
        std::memcpy(buf.data() + 1, text.data(), text.size());
        return true;
    }
    unsigned char* get() { return buf.data(); }
    void report(char hint, Item& it) {
        it.note = guard_note(buf.data() + kBuffer, kBuffer);
        if (hint == 'b') {
            it.type = "byte";
            it.text = it.json = std::to_string(buf[0]);
        } else if (hint == 's') {
            it.type = "states";
            it.json = "[";
            for (std::size_t i = 0; i < VELTRANOVA_POSITIONS; ++i) {
                it.text += (i ? " " : "") + std::to_string(buf[i]);
                it.json += (i ? "," : "") + std::to_string(buf[i]);
            }
            it.json += "]";
        } else {
            const std::string s(reinterpret_cast<const char*>(buf.data() + 1), buf[0]);
            it.type = "counted";
            it.text = quoted(s) + " (" + std::to_string(buf[0]) + ")";
            it.json = json_quoted(s);
        }
    }
};

template <class Rec>
struct IsRecord : std::false_type {};
#define VN_CLI_IS_RECORD(Rec) \
    template <>               \
    struct IsRecord<Rec> : std::true_type {};
VN_CLI_RECORDS(VN_CLI_IS_RECORD)
#undef VN_CLI_IS_RECORD

// A boundary record: zeroed, (with 'r') fields set, then shown field by
// field.
template <class Rec>
struct Slot<Rec*, std::enable_if_t<IsRecord<Rec>::value>> {
    alignas(8) std::array<unsigned char, sizeof(Rec) + kGuard> bytes{};
    Slot() { std::memset(bytes.data() + sizeof(Rec), kGuardByte, kGuard); }
    static bool takes(char hint) { return hint == 'r'; }
    static std::string usage(char hint) { return hint == 'r' ? "Field=value,..." : ""; }
    static char kind(char) { return 'r'; }
    static std::string writes(char) { return record_info<Rec>()->name; }
    bool parse(const std::string& text, char, std::string& error) {
        return set_fields(*record_info<Rec>(), bytes.data(), text, error);
    }
    Rec* get() { return reinterpret_cast<Rec*>(bytes.data()); }
    void report(char, Item& it) {
        const RecordInfo& info = *record_info<Rec>();
        it.type = info.name;
        it.text = std::to_string(info.size) + " bytes";
        it.fields = decode_record(info, bytes.data());
        it.note = guard_note(bytes.data() + sizeof(Rec), sizeof(Rec));
        for (const FieldInfo& f : info.fields) {
            if (f.kind != FieldKind::text) continue;
            for (std::size_t i = 0; i < f.count; ++i) {
                LibString text = nullptr;
                std::memcpy(&text, bytes.data() + f.offset + i * f.stride, sizeof text);
                give_back_text(text);
            }
        }
    }
};

// ---- running one export ----

char hint_at(const char* hints, std::size_t i) { return i < std::strlen(hints) ? hints[i] : '.'; }

template <class R>
void report_result(R r, Report& rep) {
    rep.has_result = true;
    if constexpr (std::is_same_v<R, const char*>) {
        rep.result_text = r ? quoted(r) : "(null)";
        rep.result_json = r ? json_quoted(r) : "null";
    } else if constexpr (std::is_same_v<R, double>) {
        rep.result_text = rep.result_json = real_text(r);
    } else {
        rep.result_text = rep.result_json = std::to_string(r);
    }
}

// Parses the arguments into their slots; with `run` calls the export and
// reports, else only checks them (nothing is called).
template <class R, class... A, std::size_t... I>
bool invoke(R(VELTRANOVA_API* f)(A...), [[maybe_unused]] const char* hints, const std::vector<std::string>& args,
            Report& rep, std::string& error, bool run, std::index_sequence<I...>) {
    std::tuple<Slot<A>...> slots;
    [[maybe_unused]] const std::array<char, sizeof...(A)> h{hint_at(hints, I)...};
    const std::size_t wanted = (0 + ... + (Slot<A>::takes(h[I]) ? 1u : 0u));
    if (args.size() != wanted) {
        error = "takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s") + ", not " +
                std::to_string(args.size());
        return false;
    }
    std::size_t next = 0;
    bool ok = true;
    ((ok = ok && (!Slot<A>::takes(h[I]) || std::get<I>(slots).parse(args[next++], h[I], error))), ...);
    if (!ok) return false;
    if (!run) return true;
    if constexpr (std::is_void_v<R>) {
        f(std::get<I>(slots).get()...);
    } else {
        report_result(f(std::get<I>(slots).get()...), rep);
    }
    rep.items.resize(sizeof...(A));
    (std::get<I>(slots).report(h[I], rep.items[I]), ...);
    return true;
}

template <class R, class... A>
bool invoke(R(VELTRANOVA_API* f)(A...), const char* hints, const std::vector<std::string>& args, Report& rep,
            std::string& error, bool run) {
    return invoke(f, hints, args, rep, error, run, std::index_sequence_for<A...>{});
}

// The arguments a row takes, then what it writes: " N TEXT -> SaleRecord".
template <class R, class... A, std::size_t... I>
std::string usage_of(R(VELTRANOVA_API*)(A...), [[maybe_unused]] const char* hints, std::index_sequence<I...>) {
    std::string args, writes;
    [[maybe_unused]] const std::array<char, sizeof...(A)> h{hint_at(hints, I)...};
    (
        [&] {
            const std::string u = Slot<A>::usage(h[I]), w = Slot<A>::writes(h[I]);
            if (!u.empty()) args += " " + u;
            if (!w.empty()) writes += (writes.empty() ? " -> " : ", ") + w;
        }(),
        ...);
    if constexpr (!std::is_void_v<R>) writes += writes.empty() ? " = result" : ", result";
    return args + writes;
}

template <class R, class... A>
std::string usage_of(R(VELTRANOVA_API* f)(A...), const char* hints) {
    return usage_of(f, hints, std::index_sequence_for<A...>{});
}

// What each argument a row takes is, in order ("tn": a text, a number).
template <class R, class... A, std::size_t... I>
std::string kinds_of(R(VELTRANOVA_API*)(A...), [[maybe_unused]] const char* hints, std::index_sequence<I...>) {
    std::string kinds;
    [[maybe_unused]] const std::array<char, sizeof...(A)> h{hint_at(hints, I)...};
    ((Slot<A>::takes(h[I]) ? void(kinds += Slot<A>::kind(h[I])) : void()), ...);
    return kinds;
}

template <class R, class... A>
std::string kinds_of(R(VELTRANOVA_API* f)(A...), const char* hints) {
    return kinds_of(f, hints, std::index_sequence_for<A...>{});
}

struct Row {
    const char* family;
    const char* name;
    const char* hints;
    // run false: the arguments checked only, no export called (and no
    // library needed).
    bool (*run)(const Row&, const std::vector<std::string>&, Report&, std::string&, bool run);
    std::string (*usage)(const Row&);
    std::string (*kinds)(const Row&);
};

template <auto Member>
bool run_member(const Row& row, const std::vector<std::string>& args, Report& rep, std::string& error, bool run) {
    if (!run) return invoke(decltype(exports().*Member){}, row.hints, args, rep, error, false);
    return invoke(require(exports().*Member, row.name), row.hints, args, rep, error, true);
}

template <auto Member>
std::string usage_member(const Row& row) {
    return usage_of(decltype(exports().*Member){}, row.hints);
}

template <auto Member>
std::string kinds_member(const Row& row) {
    return kinds_of(decltype(exports().*Member){}, row.hints);
}

// teste2 takes its variable in EAX: called through its own pointer type,
// which carries the convention.
bool run_teste2(const Row& row, const std::vector<std::string>& args, Report& rep, std::string& error, bool run) {
    if (!args.empty()) {
        error = "takes no arguments";
        return false;
    }
    if (!run) return true;
    Slot<LibString*> var;
    report_result(require(exports().teste2, row.name)(var.get()), rep);
    rep.items.resize(1);
    var.report('o', rep.items[0]);
    return true;
}

std::string usage_teste2(const Row&) { return " -> variable, result"; }
std::string kinds_teste2(const Row&) { return ""; }

// Every row of the export table, family by family; the register export
// (teste2) in its place with its own runner.
const Row kRows[] = {
#define VN_CLI_ROW(family, name, hints) \
    {#family, #name, hints, run_member<&Exports::name>, usage_member<&Exports::name>, kinds_member<&Exports::name>},
#define VN_CLI_REGISTER_ROW(family, name, hints) {#family, #name, hints, run_teste2, usage_teste2, kinds_teste2},
    VN_EXPORT_ROWS(VN_CLI_ROW, VN_CLI_REGISTER_ROW)
#undef VN_CLI_REGISTER_ROW
#undef VN_CLI_ROW
};

const Row* find_row(const std::string& name) {
    for (const Row& r : kRows)
        if (name == r.name) return &r;
    return nullptr;
}

void print_text(const Report& rep) {
    std::printf("call:    %s\n", rep.name.c_str());
    std::printf("result:  %s\n", rep.has_result ? rep.result_text.c_str() : "(none)");
    for (std::size_t i = 0; i < rep.items.size(); ++i) {
        const Item& it = rep.items[i];
        std::printf("arg %zu:   %s %s\n", i + 1, it.type.c_str(), it.text.c_str());
        for (const FieldValue& f : it.fields) std::printf("  %-14s %s\n", f.name.c_str(), f.text.c_str());
        if (!it.note.empty()) std::printf("  WARNING: %s\n", it.note.c_str());
    }
}

std::string report_json(const Report& rep) {
    std::string out = "{\"export\":" + json_quoted(rep.name) +
                      ",\"result\":" + (rep.has_result ? rep.result_json : std::string("null")) + ",\"args\":[";
    for (std::size_t i = 0; i < rep.items.size(); ++i) {
        const Item& it = rep.items[i];
        out += (i ? "," : "") + std::string("{\"type\":") + json_quoted(it.type);
        if (it.fields.empty()) {
            out += ",\"value\":" + (it.json.empty() ? std::string("null") : it.json);
        } else {
            out += ",\"fields\":{";
            for (std::size_t k = 0; k < it.fields.size(); ++k)
                out += (k ? "," : "") + json_quoted(it.fields[k].name) + ":" + it.fields[k].json;
            out += "}";
        }
        if (!it.note.empty()) out += ",\"warning\":" + json_quoted(it.note);
        out += "}";
    }
    return out + "]}\n";
}

void print_json(const Report& rep) { std::fputs(report_json(rep).c_str(), stdout); }

// A family's title, as the export table gives it.
std::string family_title(const std::string& family) {
#define VN_CLI_TITLE(name, title) \
    if (family == #name) return title;
    VN_EXPORT_FAMILIES(VN_CLI_TITLE)
#undef VN_CLI_TITLE
    return family;
}

}  // namespace

std::string call_list() {
    std::string out, family;
    for (const Row& r : kRows) {
        if (family != r.family) {
            family = r.family;
            out += family + " (" + family_title(r.family) + "):\n";
        }
        out += "  " + std::string(r.name) + r.usage(r) + "\n";
    }
    return out;
}

namespace {

// The row and its arguments checked; 0, or 2 with the message written.
int check_call(const std::vector<std::string>& args, const Row*& row, Report& rep) {
    if (args.empty()) {
        std::fprintf(stderr, "veltranova-cli: call NAME ARG... (call --list shows them)\n");
        return 2;
    }
    row = find_row(args[0]);
    if (!row) {
        std::fprintf(stderr, "veltranova-cli: call: no export %s in the table (call --list shows them)\n",
                     args[0].c_str());
        return 2;
    }
    rep.name = row->name;
    std::string error;
    if (!row->run(*row, std::vector<std::string>(args.begin() + 1, args.end()), rep, error, false)) {
        std::fprintf(stderr, "veltranova-cli: call %s: %s (usage: call %s%s)\n", row->name, error.c_str(), row->name,
                     row->usage(*row).c_str());
        return 2;
    }
    return 0;
}

}  // namespace

CallOutcome call_json(const std::vector<std::string>& args, std::string& out) {
    out.clear();
    const Row* row = args.empty() ? nullptr : find_row(args[0]);
    if (!row) {
        out = args.empty() ? "no export named" : "no export " + args[0] + " in the table";
        return CallOutcome::unknown;
    }
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    Report checked;
    checked.name = row->name;
    std::string error;
    if (!row->run(*row, rest, checked, error, false)) {
        out = std::string(row->name) + ": " + error + " (usage: " + row->name + row->usage(*row) + ")";
        return CallOutcome::bad_arguments;
    }
    Report rep;
    rep.name = row->name;
    if (!row->run(*row, rest, rep, error, true)) {
        out = std::string(row->name) + ": " + error;
        return CallOutcome::bad_arguments;
    }
    out = report_json(rep);
    return CallOutcome::ran;
}

std::vector<CallExport> call_exports() {
    std::vector<CallExport> out;
    for (const Row& r : kRows) out.push_back({r.family, r.name, r.kinds(r)});
    return out;
}

std::optional<CallExport> call_export(const std::string& name) {
    const Row* r = find_row(name);
    if (!r) return std::nullopt;
    return CallExport{r->family, r->name, r->kinds(*r)};
}

int check_call_arguments(const std::vector<std::string>& args) {
    const Row* row = nullptr;
    Report rep;
    return check_call(args, row, rep);
}

int run_call(const std::vector<std::string>& args, bool json) {
    const Row* row = nullptr;
    Report rep;
    if (const int rc = check_call(args, row, rep)) return rc;
    std::string error;
    if (!row->run(*row, std::vector<std::string>(args.begin() + 1, args.end()), rep, error, true)) {
        std::fprintf(stderr, "veltranova-cli: call %s: %s\n", row->name, error.c_str());
        return 2;
    }
    if (json)
        print_json(rep);
    else
        print_text(rep);
    return 0;
}

}  // namespace vn::cli
