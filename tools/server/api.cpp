/*
 * Answers the HTTP requests of the server. Api::handle takes a request through check() (host,
 * origin, token, body type), the path and query rules, the route table, the register's name, the
 * nozzle code and the declared body fields, and calls the route's handler once these have passed.
 * Handlers that need the line to the controller hand a job to queue(), which answers later; the
 * others answer before they return, except events, which leaves the stream to the caller. The call
 * route is bound by a table of rules that the constructor compares with the export table.
 */
#include "api.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "call.h"
#include "call_rules.h"
#include "journal.h"
#include "numbers.h"
#include "sale_states.h"

namespace vn::server {

using nlohmann::json;

namespace {

// The largest page a client may ask for; page_asked refuses a higher limit instead of lowering it.
constexpr std::size_t kSalesLimitMax = 1000;

std::string lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for a negative char, which a byte
    // above 0x7F can be.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A log line as printable ASCII ('?' for every other byte).
std::string printable(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    return text;
}

// A body as JSON text. A refusal may quote what the client sent, which
// need not be UTF-8: such bytes become U+FFFD instead of an exception.
std::string json_text(const json& body) { return body.dump(-1, ' ', false, json::error_handler_t::replace); }

Response json_response(unsigned status, const json& body) {
    Response r;
    r.status = status;
    r.body = json_text(body);
    return r;
}

// The same bytes in the same time whatever the first difference.
bool same_secret(const std::string& a, const std::string& b) {
    // A difference in length is noted before the loop, because missing bytes are compared as 0 and
    // a text ending in NUL bytes would otherwise equal the shorter one. The loop has no early
    // exit.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

// Empty parts are kept: "a//b" gives three parts and an empty text gives one. match() relies on
// this, since a trailing slash adds a part and so no longer fits a pattern without it.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = s.find(sep, from);
        out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) break;
        from = at + 1;
    }
    return out;
}

// "after=12&limit=5" as pairs; false for a part without "=" or with a
// percent sign (no parameter needs one).
bool parse_query(const std::string& q, std::map<std::string, std::string>& out) {
    if (q.empty()) return true;
    for (const std::string& part : split(q, '&')) {
        const std::size_t eq = part.find('=');
        // An empty name is refused, but an empty value passes here and is left to the check of
        // that parameter.
        if (eq == std::string::npos || eq == 0 || part.find('%') != std::string::npos) return false;
        // emplace does not replace an existing key, so a repeated parameter is noticed and refused
        // rather than one of the two being chosen silently.
        if (!out.emplace(part.substr(0, eq), part.substr(eq + 1)).second) return false;
    }
    return true;
}

// A count or cursor of the query: the one checked number parser.
bool parse_count(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out) {
    return cli::parse_integer(text, low, high, out);
}

// A decimal text "123" or "12.345": its digits as a whole number and the
// number of decimals; false for anything else.
bool parse_decimal(const std::string& text, std::int64_t& units, int& decimals, int& whole_digits) {
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // "5." and ".5" are refused. Twelve digits at most keep units below 10^12, so the sum below
    // cannot overflow an int64 and converts to a double exactly.
    if (whole.empty() || (dot != std::string::npos && frac.empty()) || whole.size() + frac.size() > 12) return false;
    units = 0;
    for (char c : whole + frac) {
        if (c < '0' || c > '9') return false;
        units = units * 10 + (c - '0');
    }
    // Leading zeros do not count as whole digits: "0012.50" gives units 1250, decimals 2 and
    // whole_digits 2. A whole part of zeros alone, as in "0.5", gives 0.
    std::size_t lead = 0;
    while (lead + 1 < whole.size() && whole[lead] == '0') ++lead;
    whole_digits = whole == std::string(whole.size(), '0') ? 0 : static_cast<int>(whole.size() - lead);
    decimals = static_cast<int>(frac.size());
    return true;
}

// The counterpart of parse_decimal: 5799 with 3 decimals becomes 5.799.
double scaled(std::int64_t units, int decimals) {
    double v = static_cast<double>(units);
    for (int i = 0; i < decimals; ++i) v /= 10.0;
    return v;
}

// The sale sequence number of a Last-Event-ID (events.h).
std::optional<std::int64_t> parse_last_event_id(const std::string& text) {
    // "SEQ.N" (or a bare "SEQ"): the sale's number before the dot, the
    // counter after it, both through the one checked number parser.
    const std::size_t dot = text.find('.');
    std::int64_t seq = 0, n = 0;
    // Without a dot, substr(0, npos) takes the whole text. The counter after a dot is checked and
    // then dropped: "120.7" gives 120.
    if (!cli::parse_integer(std::string_view(text).substr(0, dot), 0, cli::kMaxSeq, seq)) return std::nullopt;
    if (dot != std::string::npos && !cli::parse_integer(std::string_view(text).substr(dot + 1), 0, INT64_MAX, n))
        return std::nullopt;
    return seq;
}

// ---- call's rules (call_rules.h) ----

const CallRule* call_rule(const std::string& name) {
    // Null means that the server does not offer the export; the call route turns that into a 403.
    for (const CallRule& r : kCallRules)
        if (name == r.name) return &r;
    return nullptr;
}

bool family_served(const std::string& family) {
    return std::any_of(std::begin(kCallFamilies), std::end(kCallFamilies), [&](const char* f) { return family == f; });
}

std::string served_families() {
    std::string out;
    for (const char* f : kCallFamilies) out += (out.empty() ? "" : ", ") + std::string(f);
    return out;
}

// A rule's tokens ("n t4" -> {"n", "t4"}).
std::vector<std::string> rule_tokens(const char* args) {
    // Dropping empty parts lets an empty rule stand for an export without arguments, since split()
    // would return one empty part for it.
    std::vector<std::string> out;
    for (const std::string& t : split(args, ' '))
        if (!t.empty()) out.push_back(t);
    return out;
}

// Whether a rule token fits an argument kind of call's table.
bool token_fits(const std::string& token, char kind) {
    // Reading token[0] needs a token that is not empty, which rule_tokens ensures. The kind is the
    // letter the export table gives the argument, so a rule written for a text cannot be attached
    // to a number.
    switch (token[0]) {
    case 'n':
    case 't':
    case 'p':
        return kind == 't' &&
               (token == "n" || (token.size() > 1 && std::all_of(token.begin() + 1, token.end(),
                                                                 [](char c) { return c >= '0' && c <= '9'; })));
    case '#':
    case '.':
        return token.size() == 1 && (kind == 'n' || kind == 'c');
    case 'k':
        return token.size() == 1 && kind == 'c';
    case 'r':
        return token.size() == 1 && kind == 'r';
    }
    return false;
}

// The number after the letter: "t4" gives 4. token_fits has required digits there, and the
// constructor has run that check over the whole rule table before a request is handled.
std::size_t token_width(const std::string& token) {
    return static_cast<std::size_t>(std::strtoul(token.c_str() + 1, nullptr, 10));
}

// The reason an argument text is refused as a nozzle code, or nullopt.
template <class HasNozzle>
std::optional<std::string> nozzle_problem(const std::string& code, const HasNozzle& has_nozzle) {
    // Position 0 stands for a text that is no code. A well-formed code of a nozzle this forecourt
    // lacks gets a different reason, so the client can tell a typing error from a wrong nozzle.
    const int position = nozzle_position(code);
    if (!position) return "'" + code.substr(0, 20) + "' is not a nozzle code (two hexadecimal digits, 01-30)";
    if (!has_nozzle(position)) return "nozzle " + nozzle_code(position) + " is not on this forecourt";
    return std::nullopt;
}

// The reason the arguments of a call are refused before anything is
// queued, or nullopt. args[0] is the export's name; given are the JSON
// values as sent.
template <class HasNozzle>
std::optional<std::string> argument_problem(const CallRule& rule, const std::string& kinds, const json& given,
                                            const std::vector<std::string>& args, const HasNozzle& has_nozzle) {
    const std::vector<std::string> tokens = rule_tokens(rule.args);
    // Both counts are compared before the loop, which uses one index for tokens, given and,
    // shifted by one for the export's name, args. args must hold at least that name, or the
    // subtraction would wrap around.
    if (args.size() - 1 != kinds.size() || tokens.size() != kinds.size()) return "not as many arguments as it takes";
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& text = args[i + 1];
        const std::string which = "argument " + std::to_string(i + 1);
        // Looked at for JSON texts alone, as a JSON number is written out from digits, sign, point
        // and exponent. The position in the message counts from 1: "A(1" is reported at 2.
        if (given[i].is_string()) {
            for (std::size_t k = 0; k < text.size(); ++k) {
                const unsigned char ch = static_cast<unsigned char>(text[k]);
                if (ch < 0x20 || ch > 0x7E)
                    return which + " holds a character that is not printable ASCII at " + std::to_string(k + 1);
                if (ch == '(' || ch == ')')
                    return which + " holds a frame delimiter '" + std::string(1, static_cast<char>(ch)) + "' at " +
                           std::to_string(k + 1);
            }
        }
        const std::string& token = tokens[i];
        if (token == "n") {
            if (auto bad = nozzle_problem(text, has_nozzle)) return which + ": " + *bad;
        } else if (token == "#") {
            long long v = 0;
            // Three digits at most, checked before the conversion, mean that stoll cannot throw.
            // Leading zeros are accepted: "007" is nozzle 7.
            bool digits = !text.empty() && text.size() <= 3;
            for (char ch : text) digits = digits && ch >= '0' && ch <= '9';
            if (digits) v = std::stoll(text);
            if (!digits || v < 1 || v > VELTRANOVA_POSITIONS)
                return which + ": '" + text.substr(0, 20) + "' is not a nozzle number (1-48)";
            if (!has_nozzle(static_cast<int>(v)))
                return which + ": nozzle " + nozzle_code(static_cast<int>(v)) + " is not on this forecourt";
        } else if (token == "k") {
            // The byte as call reads it: one character, 'C', or a number.
            long long v = -1;
            // The order of the cases decides what a digit means. "5" alone is read as the number 5
            // and refused as unprintable, while "'5'" is the character 5. "65" and "0x41" both
            // give 'A'.
            if (text.size() == 3 && text.front() == '\'' && text.back() == '\'')
                v = static_cast<unsigned char>(text[1]);
            else if (text.size() == 1 && (text[0] < '0' || text[0] > '9'))
                v = static_cast<unsigned char>(text[0]);
            else if (!text.empty() && text.size() <= 6) {
                char* end = nullptr;
                const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
                v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
                // The whole text must be a number; anything left over gives -1, which the range
                // check below refuses.
                if (*end) v = -1;
            }
            if (v < 0x20 || v > 0x7E || v == '(' || v == ')')
                return which + ": '" + text.substr(0, 20) +
                       "' is not a printable character other than a frame delimiter (a kind letter)";
        } else if (token[0] == 't' || token[0] == 'p') {
            const std::size_t width = token_width(token);
            if (text.size() > width)
                return which + " takes at most " + std::to_string(width) + " characters, not " +
                       std::to_string(text.size());
            // The code is the first two characters. A shorter text is no problem for substr and
            // fails as a nozzle code.
            if (token[0] == 'p')
                if (auto bad = nozzle_problem(text.substr(0, 2), has_nozzle))
                    return which + " starts with the nozzle code: " + *bad;
        } else if (token == "r") {
            // The argument is a list "Name=value,Name=value". Fields other than Nozzle are not
            // looked at here; 7 is the length of "Nozzle=".
            for (const std::string& field : split(text, ','))
                if (field.rfind("Nozzle=", 0) == 0)
                    if (auto bad = nozzle_problem(field.substr(7), has_nozzle)) return which + ": Nozzle: " + *bad;
        }
    }
    return std::nullopt;
}

// What a call of a rule does to a nozzle another register holds
// (CallRule::pours), its arguments as checked: 'A', 'L', 'P' or 0.
char call_pours(const CallRule& rule, const std::vector<std::string>& args) {
    // A rule marked 'm' leaves the answer to the mode argument; other rules state it themselves.
    if (rule.pours != 'm') return rule.pours;
    // VB_SetState: the mode letter is its second argument, exactly "A",
    // "B" or "L" (anything else sends nothing).
    const std::string letter = args.size() > 2 ? args[2] : "";
    // "B" gives 0 like an unknown letter, so a block goes out without the check for another
    // register's hold, as it does on the block route.
    return letter == "A" || letter == "L" ? letter[0] : 0;
}

// The nozzle a call names (its first argument that is a nozzle code, a
// text starting with one, or a nozzle number), arguments as checked; 0
// when it names none.
int call_position(const CallRule& rule, const std::vector<std::string>& args) {
    // The tokens and args run in step, args being one ahead because of the export's name.
    // argument_problem must have passed first: atoi reports no errors, and the codes are taken as
    // valid here.
    const std::vector<std::string> tokens = rule_tokens(rule.args);
    for (std::size_t i = 0; i < tokens.size() && i + 1 < args.size(); ++i) {
        const std::string& text = args[i + 1];
        if (tokens[i] == "n") return nozzle_position(text);
        if (tokens[i][0] == 'p') return nozzle_position(text.substr(0, 2));
        if (tokens[i] == "#") return std::atoi(text.c_str());
    }
    return 0;
}

}  // namespace

std::string call_rules_problems() {
    std::string out;
    // Looks in both directions: exports of a served family without a rule, and rules without an
    // export or outside the served families. It gathers the disagreements instead of stopping at
    // the first; an empty result means that the tables agree.
    const std::vector<cli::CallExport> table = cli::call_exports();
    for (const cli::CallExport& e : table) {
        const CallRule* rule = call_rule(e.name);
        if (family_served(e.family) && !rule)
            out += e.name + ": in a served family (" + e.family + ") without a rule\n";
        if (!rule) continue;
        if (!family_served(e.family)) out += e.name + ": a rule, but its family " + e.family + " is not served\n";
        const std::vector<std::string> tokens = rule_tokens(rule->args);
        if (tokens.size() != e.kinds.size()) {
            out += e.name + ": " + std::to_string(tokens.size()) + " rules for " + std::to_string(e.kinds.size()) +
                   " arguments\n";
            // With different counts the loop below would index past the shorter list.
            continue;
        }
        for (std::size_t i = 0; i < tokens.size(); ++i)
            if (!token_fits(tokens[i], e.kinds[i]))
                out += e.name + ": rule " + tokens[i] + " for an argument of kind " + e.kinds[i] + "\n";
    }
    for (const CallRule& r : kCallRules)
        if (std::none_of(table.begin(), table.end(), [&](const cli::CallExport& e) { return e.name == r.name; }))
            out += std::string(r.name) + ": a rule for an export the table does not have\n";
    return out;
}

namespace {

// ---- the strict body reader ----

// The body as one JSON value and nothing else: no duplicate key at any
// depth, nothing after the value (a NUL byte included). The reason when
// it is not.
std::optional<std::string> parse_body(const std::string& text, json& out) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) return "a NUL byte at offset " + std::to_string(nul);
    std::vector<std::vector<std::string>> keys;  // the keys of each open object
    std::string duplicate;
    // The parser itself would keep one of two equal keys without a word, so the callback watches
    // the keys as they come. There is one list per open object: {"a":{"a":1}} is accepted and
    // {"a":1,"a":2} is refused.
    json::parser_callback_t cb = [&](int, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            keys.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == json::parse_event_t::key && !keys.empty() && parsed.is_string()) {
            const std::string k = parsed.get<std::string>();
            if (std::find(keys.back().begin(), keys.back().end(), k) != keys.back().end() && duplicate.empty())
                duplicate = k;
            keys.back().push_back(k);
        }
        // True keeps the parsed element; false would remove it from the result.
        return true;
    };
    // The last argument turns exceptions off, so malformed text comes back as a discarded value. A
    // duplicate is reported first, even if the text is malformed further on.
    out = json::parse(text, cb, false);
    if (!duplicate.empty()) return "the field " + duplicate.substr(0, 40) + " twice";
    if (out.is_discarded()) return "not one JSON value (nothing may follow it)";
    return std::nullopt;
}

}  // namespace

// ---- the route table ----

// A field of a body: its name, type, whether it must be there, and the
// refusal when it is missing or of another type.
struct BodyField {
    const char* name;
    enum Type { text, integer, array, object } type;
    bool required;
    const char* error;
    const char* detail;
};

// One row of the API. handle() chooses the row, holds the query and the body against it and calls
// its handler, while route_table() publishes the same rows, so a route added here is both served
// and described.
struct Route {
    const char* method;
    const char* pattern;  // segments; "{code}" is a nozzle code, any other "{...}" one segment
    // The parameters the route accepts; any other name is answered with 400, so an empty list
    // means that no parameter is taken.
    std::vector<const char*> query;
    // The body: none (GET) or a JSON object of these fields and no other.
    bool has_body;
    // Handlers read required fields without testing for them, because handle() has already checked
    // presence and type. An optional field must be looked for with contains().
    std::vector<BodyField> body;
    Api::Kind (Api::*handler)(Api::Call&);
    const char* summary;
};

namespace {

const BodyField kPriceField{"price", BodyField::text, true, "bad price", "price takes a decimal text, as \"5.799\""};
const BodyField kDecimalsField{"decimals", BodyField::integer, false, "bad decimals", "decimals takes 0, 1, 2 or 3"};
const BodyField kValueField{"value", BodyField::text, true, "bad value",
                            "value takes a decimal text, as \"50\" or \"12.5\""};
const BodyField kSecondsField{"seconds", BodyField::integer, false, "bad seconds",
                              "seconds takes a number of seconds from 1 to 3600"};
const BodyField kPaymentField{"payment", BodyField::text, true, "bad payment",
                              "payment takes the payment's reference, 1 to 64 printable characters"};
const BodyField kLimitField{"limit", BodyField::object, false, "bad limit",
                            "limit takes {\"amount\": \"50.00\"} or {\"volume\": \"20\"}"};
const BodyField kArgsField{"args", BodyField::array, false, "bad args", "args takes an array of texts and numbers"};

// Built on the first call and then kept for the life of the program, so the Route pointers that
// routes_of gives out stay valid.
const std::vector<Route>& routes() {
    static const std::vector<Route> kRoutes = {
        {"GET", "/api/v1/health", {}, false, {}, &Api::health, "the link, journal, capture, poller and queue"},
        {"GET", "/api/v1/forecourt", {}, false, {}, &Api::forecourt, "every nozzle as last polled"},
        {"GET",
         "/api/v1/register",
         {},
         false,
         {},
         &Api::register_info,
         "the register a request is taken as: its token's, else X-Register's"},
        {"GET",
         "/api/v1/sales",
         {"after", "limit", "state"},
         false,
         {},
         &Api::sales,
         "the stored sales after a cursor"},
        {"GET", "/api/v1/sales/{seq}", {}, false, {}, &Api::sale, "one stored sale with its state"},
        {"POST",
         "/api/v1/sales/{seq}/lock",
         {},
         true,
         {kSecondsField},
         &Api::sale_state,
         "lock a sale for this register"},
        {"POST", "/api/v1/sales/{seq}/unlock", {}, true, {}, &Api::sale_state, "unlock a sale this register locked"},
        {"POST",
         "/api/v1/sales/{seq}/clear",
         {},
         true,
         {kPaymentField},
         &Api::sale_state,
         "clear a sale this register locked, with its payment"},
        {"GET",
         "/api/v1/audit",
         {"after", "limit"},
         false,
         {},
         &Api::audit,
         "who authorised, preset, locked and cleared what"},
        {"GET", "/api/v1/events", {}, false, {}, &Api::events, "Server-Sent Events"},
        {"POST",
         "/api/v1/nozzles/{code}/authorize",
         {},
         true,
         {kLimitField},
         &Api::authorize,
         "AutorizaAbast, after the limit's Preset in the same job"},
        {"GET",
         "/api/v1/authorizations/{id}",
         {},
         false,
         {},
         &Api::authorization,
         "one authorisation: its nozzle, register, limit, state and how it ended"},
        {"DELETE",
         "/api/v1/authorizations/{id}",
         {},
         false,
         {},
         &Api::cancel_authorization,
         "cancel an open authorisation: ParaBomba while it fuels, else BloqueiaBico"},
        {"POST", "/api/v1/nozzles/{code}/block", {}, true, {}, &Api::mode, "BloqueiaBico"},
        {"POST", "/api/v1/nozzles/{code}/free", {}, true, {}, &Api::mode, "AutoLibera"},
        {"POST", "/api/v1/nozzles/{code}/stop", {}, true, {}, &Api::mode, "ParaBomba"},
        {"GET", "/api/v1/nozzles/{code}/price", {}, false, {}, &Api::price_read, "LePPL"},
        {"POST",
         "/api/v1/nozzles/{code}/price",
         {},
         true,
         {kPriceField, kDecimalsField},
         &Api::price_change,
         "AlteraPreco; LePPL follows on its own"},
        {"POST", "/api/v1/nozzles/{code}/preset", {}, true, {kValueField}, &Api::preset, "Preset"},
        {"GET", "/api/v1/nozzles/{code}/totals", {}, false, {}, &Api::totals, "ConsultaEncerrante"},
        {"POST", "/api/v1/call/{export}", {}, true, {kArgsField}, &Api::call, "an export of call's table"},
        {"GET", "/{file}", {}, false, {}, &Api::page, "the page's files"},
    };
    return kRoutes;
}

// Whether path matches pattern; the {...} segments into captures.
bool match(const std::string& pattern, const std::vector<std::string>& path, std::vector<std::string>& captures) {
    // The leading slash is dropped before splitting, as routes_of does with the path; otherwise
    // one side would have an extra empty part. Literal segments are compared with case. After
    // false, captures may be partly filled.
    const std::vector<std::string> want = split(pattern.substr(1), '/');
    if (want.size() != path.size()) return false;
    captures.clear();
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}') {
            // A capture must not be empty, so "/api/v1/sales/" does not count as a sale without a
            // number.
            if (path[i].empty()) return false;
            captures.push_back(path[i]);
        } else if (want[i] != path[i]) {
            return false;
        }
    }
    return true;
}

std::string allow_of(const std::vector<const Route*>& matched) {
    // Sorted and without repeats: the two rows of /api/v1/authorizations/{id} give "DELETE, GET".
    std::vector<std::string> methods;
    for (const Route* r : matched)
        if (std::find(methods.begin(), methods.end(), r->method) == methods.end()) methods.push_back(r->method);
    std::sort(methods.begin(), methods.end());
    std::string out;
    for (const std::string& m : methods) out += (out.empty() ? "" : ", ") + m;
    return out;
}

std::vector<const Route*> routes_of(const std::string& path) {
    // path must not be empty, since substr(1) would throw. handle() replaces a malformed path with
    // "/" for this reason.
    const std::vector<std::string> parts = split(path.substr(1), '/');
    std::vector<const Route*> out;
    std::vector<std::string> captures;
    for (const Route& r : routes())
        if (match(r.pattern, parts, captures)) out.push_back(&r);
    return out;
}

// The text of a JSON argument as call takes it; nullopt for another type.
std::optional<std::string> argument_text(const json& a) {
    // A number is passed on in its JSON notation, so 7 becomes "7". Booleans, nulls, arrays and
    // objects are no arguments.
    if (a.is_string()) return a.get<std::string>();
    if (a.is_number()) return a.dump();
    return std::nullopt;
}

}  // namespace

// ---- the API ----

std::optional<std::string> origin_of_url(const std::string& url) {
    // Brings a URL into the form in which browsers write an Origin: scheme and host in lower case,
    // no path, and no port when it is the scheme's default. trusted_origin compares whole strings,
    // so an entry in another form would not match. nullopt is returned for any other text.
    const std::size_t sep = url.find("://");
    if (sep == std::string::npos) return std::nullopt;
    const std::string scheme = lower(url.substr(0, sep));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string rest = url.substr(sep + 3);
    if (!rest.empty() && rest.back() == '/') rest.pop_back();  // "https://pos.example/" is its origin too
    if (rest.empty() || rest.find_first_of("/?#@\\ \t") != std::string::npos) return std::nullopt;
    std::string host = rest, port;
    const std::size_t colon = rest.rfind(':');
    // A colon with a "]" after it belongs to an IPv6 address in brackets: "[::1]" has no port,
    // while "[::1]:8080" is split at its last colon.
    if (colon != std::string::npos && rest.find(']', colon) == std::string::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        int n = 0;
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            !cli::parse_number(port, 1, 65535, n))
            return std::nullopt;
        // Written again from the number, so that leading zeros do not make a different origin.
        port = std::to_string(n);
        if ((scheme == "http" && n == 80) || (scheme == "https" && n == 443)) port.clear();
    }
    if (host.empty()) return std::nullopt;
    for (char ch : host)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '.' && ch != '-' && ch != '[' && ch != ']' &&
            ch != ':')
            return std::nullopt;
    return scheme + "://" + lower(host) + (port.empty() ? "" : ":" + port);
}

bool Api::trusted_origin(const Request& request) const {
    const std::string* origin = request.header("origin");
    // The list of origins counts for nothing while no token is set, and for nothing outside /api/.
    // A match lifts the cross-origin refusals in check(), but the token is still asked for.
    if (!origin || security_.token.empty() || request.target.rfind("/api/", 0) != 0) return false;
    // The origin exactly as the browser serialises it: no prefix, no case.
    return std::find(security_.allowed_origins.begin(), security_.allowed_origins.end(), *origin) !=
           security_.allowed_origins.end();
}

HeaderList Api::cors_headers(const Request& request) const {
    // Vary tells caches that the answer depends on the Origin header, so one origin's copy is not
    // given to another. The header can be dereferenced because trusted_origin returns false
    // without it.
    if (!trusted_origin(request)) return {};
    return {{"Access-Control-Allow-Origin", *request.header("origin")}, {"Vary", "Origin"}};
}

const std::string* Request::header(const std::string& lower_name) const {
    // The name must be given in lower case. The pointer leads into the request's own map, so it
    // must not outlive the request.
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

Api::Api(Controller& controller, Security security) : controller_(controller), security_(std::move(security)) {
    const std::string problems = call_rules_problems();
    if (!problems.empty()) {
        // A build whose rows and call's table disagree must not serve call.
        log_line("call's rules and the export table disagree:\n" + problems);
        std::abort();
    }
}

Response Api::refuse(const Request& request, unsigned status, const std::string& error, const std::string& detail) {
    // What the client sent reaches the log only as printable ASCII: one
    // line per refusal, whatever the bytes.
    std::string line = "refused " + std::to_string(status) + " " + request.method.substr(0, 16) + " " +
                       request.target.substr(0, 200) + " from " + request.peer + ": " + error +
                       (detail.empty() ? "" : " (" + detail + ")");
    log_line(printable(line));
    // The client gets the full detail as JSON; the cuts and the replaced bytes above affect the
    // log line alone.
    Response r = json_response(status, json{{"error", error}, {"detail", detail}});
    // HTTP requires a 401 answer to name the authentication scheme expected.
    if (status == 401) r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"veltranova-server\"");
    return r;
}

// Everything a request must pass before its route: the host it was sent
// to, the origin, the token, the method and body type.
std::optional<Response> Api::check(const Request& request, const std::string& path) const {
    // A returned Response ends the request, which need not be a refusal: the preflight below
    // returns 204 this way. nullopt lets handle() go on.
    const std::string* host = request.header("host");
    if (!host || host->empty()) return refuse(request, 400, "no Host header", "");
    const bool api = request.target.rfind("/api/", 0) == 0;
    if (security_.token.empty()) {
        // Loopback only: the names of this machine, so that a page of
        // another site whose name resolves to 127.0.0.1 cannot reach us.
        const std::string port = ":" + std::to_string(security_.port);
        const std::string h = lower(*host);
        if (h != "127.0.0.1" + port && h != "localhost" + port && h != "[::1]" + port &&
            h != security_.listen_host + port)
            return refuse(request, 403, "host not allowed",
                          "this server answers requests for 127.0.0.1" + port + " or localhost" + port + " only");
    }
    const bool trusted = trusted_origin(request);
    if (const std::string* origin = request.header("origin"); origin && !trusted) {
        if (lower(*origin) != "http://" + lower(*host))
            return refuse(request, 403, "cross-origin request refused", "Origin " + origin->substr(0, 100));
    }
    if (const std::string* site = request.header("sec-fetch-site"); site && !trusted) {
        // Browsers set this header themselves. "none" means that the user started the request, for
        // instance by typing the address; a client that does not send the header passes.
        if (*site != "same-origin" && *site != "none")
            return refuse(request, 403, "cross-origin request refused", "Sec-Fetch-Site " + site->substr(0, 40));
    }
    if (request.method == "OPTIONS" && trusted && request.header("access-control-request-method")) {
        // The preflight of an allowed origin's request (it never carries
        // the token: the request that follows must).
        const std::vector<const Route*> matched = routes_of(path);
        if (matched.empty()) return refuse(request, 404, "not found", path.substr(0, 100));
        Response r;
        r.status = 204;
        r.content_type = "text/plain";
        // The browser also needs Access-Control-Allow-Origin here; handle() adds it to the answer
        // through cors_headers. The result may be kept for 600 seconds before the browser asks
        // again.
        r.headers = {{"Access-Control-Allow-Methods", allow_of(matched)},
                     {"Access-Control-Allow-Headers", "Authorization, Content-Type, Last-Event-ID, X-Register"},
                     {"Access-Control-Max-Age", "600"}};
        return r;
    }
    if (request.method == "OPTIONS") {
        // No preflight is answered; the methods the path takes are said.
        Response r = refuse(request, 405, "cross-origin requests are not served", "no preflight is answered");
        const std::vector<const Route*> matched = routes_of(path);
        // A 405 has to carry an Allow header, so a path without routes names GET.
        r.headers.emplace_back("Allow", matched.empty() ? "GET" : allow_of(matched));
        return r;
    }
    if (api && !security_.token.empty()) {
        const std::string* auth = request.header("authorization");
        const std::string prefix = "Bearer ";
        // The size test makes "Bearer " with nothing after it count as no token.
        if (!auth || auth->size() <= prefix.size() || auth->compare(0, prefix.size(), prefix) != 0)
            return refuse(request, 401, "token required", "send Authorization: Bearer TOKEN");
        const std::string given = auth->substr(prefix.size());
        // The single token is accepted while the list of named tokens is empty; once there are
        // entries, just these open the API.
        bool known = security_.tokens.empty() && same_secret(given, security_.token);
        // same_secret stands on the left so that it runs for the whole list. With the operands
        // swapped, || would skip the entries after a match.
        for (const TokenEntry& t : security_.tokens) known = same_secret(given, t.token) || known;
        if (!known) return refuse(request, 401, "wrong token", "");
    }
    if (request.method == "POST") {
        const std::string* type = request.header("content-type");
        const std::string t = type ? lower(*type) : "";
        // Parameters are allowed after a semicolon, as in "application/json; charset=utf-8", while
        // "application/jsonp" is refused. An HTML form cannot send this type, and a script on
        // another origin needs a preflight for it.
        if (t != "application/json" && t.rfind("application/json;", 0) != 0)
            return refuse(request, 415, "a command takes a JSON body",
                          "Content-Type application/json, not " + (type ? type->substr(0, 60) : "none"));
    }
    return std::nullopt;
}

Api::Kind Api::handle(const Request& request, const Respond& respond, std::optional<std::int64_t>& after) {
    // Kind::response means that the answer has been given or is left to a queued job. Kind::events
    // means that nothing has been sent and the caller opens the stream, with after set if the
    // client named its last event.
    const std::string& t = request.target;
    const std::size_t q = t.find('?');
    const std::string path = t.substr(0, q);
    const std::string query = q == std::string::npos ? "" : t.substr(q + 1);
    // An allowed origin's page reads every answer, the refusals too.
    const HeaderList cors = cors_headers(request);
    // The wrapper holds its own copies of respond and the headers, since a queued job may call it
    // after this function has returned.
    const Respond reply = cors.empty() ? respond : Respond([respond, cors](Response r) {
        r.headers.insert(r.headers.end(), cors.begin(), cors.end());
        respond(std::move(r));
    });
    auto done = [&](Response r) {
        reply(std::move(r));
        return Kind::response;
    };
    // The page's files are a fixed table, so no path leaves it; a path that
    // tries is refused by name all the same.
    const std::string lp = lower(path);
    // Nothing here decodes percent signs, so the encoded forms of ".", "/" and "\" are looked for
    // as text, in the lower-cased copy so that "%2E" is found as well.
    const bool escapes = path.empty() || path[0] != '/' || path.find("..") != std::string::npos ||
                         path.find('\\') != std::string::npos || lp.find("%2e") != std::string::npos ||
                         lp.find("%2f") != std::string::npos || lp.find("%5c") != std::string::npos ||
                         path.find('\0') != std::string::npos || path.find("//") != std::string::npos;
    // check() runs before the path is refused, so a request that lacks the token hears about that
    // first. It is given "/" in place of a malformed path, because routes_of cannot take an empty
    // one.
    if (auto refused = check(request, escapes ? std::string("/") : path)) return done(*refused);
    if (escapes) return done(refuse(request, 400, "path refused", "no path may leave the page's files or the API"));

    std::map<std::string, std::string> params;
    if (!parse_query(query, params)) return done(refuse(request, 400, "bad query", query.substr(0, 100)));

    // "/" stands for the index page. The same substitution is made for match() below and in
    // page(); the three have to agree.
    const std::vector<const Route*> matched = routes_of(path == "/" ? "/index.html" : path);
    if (matched.empty() || (path.rfind("/api/", 0) == 0 && matched.front()->pattern == std::string("/{file}"))) {
        const bool v1 = path.rfind("/api/v1/", 0) == 0 || path == "/api/v1";
        return done(refuse(request, 404, "not found",
                           path.rfind("/api", 0) == 0 && !v1 ? "the API is under /api/v1" : path.substr(0, 100)));
    }
    const Route* route = nullptr;
    // The matched rows differ in their methods, so at most one fits. None fitting is a 405 rather
    // than a 404, because the path itself exists.
    for (const Route* r : matched)
        if (request.method == r->method) route = r;
    if (!route) {
        Response r =
            refuse(request, 405, "method not allowed", request.method.substr(0, 16) + " " + path.substr(0, 100));
        r.headers.emplace_back("Allow", allow_of(matched));
        return done(r);
    }
    // A misspelt parameter is refused, as ignoring it would answer a question the client did not
    // ask.
    for (const auto& param : params) {
        const std::string& k = param.first;
        if (std::find_if(route->query.begin(), route->query.end(), [&](const char* n) { return k == n; }) ==
            route->query.end())
            return done(refuse(request, 400, "unknown parameter", k.substr(0, 40)));
    }

    Call c{request, *route, path, {}, params, json(), 0, reply, after};
    // Settled before a handler runs, so the handlers can rely on c.name. It stays empty when
    // neither the token nor a header names a register.
    if (auto refused = register_of(request, c.name)) return done(*refused);
    // routes_of discarded the captures, so the chosen pattern is matched once more to fill them.
    match(route->pattern, split((path == "/" ? std::string("/index.html") : path).substr(1), '/'), c.captures);
    if (std::string(route->pattern).find("{code}") != std::string::npos) {
        const std::string& code = c.captures.front();
        // Resolved here once for the nozzle routes; elsewhere position stays 0. A malformed code
        // is a 400, a valid code without a nozzle a 404.
        c.position = nozzle_position(code);
        if (!c.position)
            return done(refuse(request, 400, "bad nozzle code",
                               "a nozzle code is two hexadecimal digits (01-30), not " + code.substr(0, 20)));
        if (!controller_.has_nozzle(c.position))
            return done(refuse(request, 404, "no such nozzle",
                               "nozzle " + nozzle_code(c.position) + " is not on this forecourt"));
    }
    if (route->has_body) {
        // A body is required even on routes without fields: such a POST sends {}, because an empty
        // text is not a JSON value.
        if (const std::optional<std::string> bad = parse_body(request.body, c.body))
            return done(refuse(request, 400, "body is not a JSON object", *bad));
        if (!c.body.is_object()) return done(refuse(request, 400, "body is not a JSON object", ""));
        // Unknown names are refused before the declared fields are looked at, so a misspelt
        // optional field is not taken for a missing one.
        for (const auto& item : c.body.items()) {
            const std::string k = item.key();
            if (std::none_of(route->body.begin(), route->body.end(), [&](const BodyField& f) { return k == f.name; }))
                return done(refuse(request, 400, "unknown field", k.substr(0, 40)));
        }
        for (const BodyField& f : route->body) {
            const bool has = c.body.contains(f.name);
            const json* v = has ? &c.body[f.name] : nullptr;
            // No conversion is made: an integer field accepts 2, but neither 2.0 nor "2".
            const bool typed = v && (f.type == BodyField::text      ? v->is_string()
                                     : f.type == BodyField::integer ? v->is_number_integer()
                                     : f.type == BodyField::array   ? v->is_array()
                                                                    : v->is_object());
            if ((f.required && !has) || (has && !typed)) return done(refuse(request, 400, f.error, f.detail));
        }
    }
    return (this->*(route->handler))(c);
}

json Api::route_table() {
    json out = json::array();
    for (const Route& r : routes()) {
        json fields = json::array();
        for (const BodyField& f : r.body)
            fields.push_back({{"name", f.name},
                              {"type", f.type == BodyField::text      ? "string"
                                       : f.type == BodyField::integer ? "integer"
                                       : f.type == BodyField::array   ? "array"
                                                                      : "object"},
                              {"required", f.required}});
        json query = json::array();
        for (const char* q : r.query) query.push_back(q);
        out.push_back({{"method", r.method},
                       {"path", r.pattern},
                       {"query", query},
                       {"body", r.has_body ? json(fields) : json(nullptr)},
                       {"summary", r.summary}});
    }
    return out;
}

// Runs job on the controller's queue and sends its result. The answer comes from the job, from the
// expiry callback with 504, or from here with 503 when the job is not accepted. Call is a local of
// handle() and may be gone by then, so whatever the callbacks need is copied first, and a
// handler's job must capture by value as well.
void Api::queue(const Call& c, std::function<Result()> job) {
    const Request& request = c.request;
    const Respond& respond = c.respond;
    // Shared because two callbacks need it: the one that runs the job and the one for a job that
    // waited too long.
    auto shared = std::make_shared<Respond>(respond);
    // Method, target and peer are enough for refuse() and the log line; the other members stay
    // empty.
    const Request copy{request.method, request.target, {}, {}, request.peer};
    // What the audit says of a command: its path under /api/v1/, its body.
    const bool command = request.method == "POST" || request.method == "DELETE";
    // "/api/v1/" has 8 characters, so "/api/v1/nozzles/01/block" is noted as "nozzles/01/block".
    // std::min keeps substr from throwing on a shorter path.
    const std::string what = printable((request.method == "DELETE" ? "cancel " : "") +
                                       c.path.substr(std::min(c.path.size(), std::size_t{8})));
    const std::string detail = printable(c.body.is_object() && !c.body.empty() ? json_text(c.body).substr(0, 200) : "");
    const std::string name = c.name;
    const bool posted = controller_.post(
        [this, shared, job, copy, command, what, detail, name] {
            const Result r = job();
            Response out;
            out.status = r.status;
            // A result may bring its JSON ready-made in text, which is then sent unchanged;
            // otherwise body is serialised.
            out.body = r.text.empty() ? json_text(r.body) : r.text;
            if (r.status >= 400)
                log_line(printable("answered " + std::to_string(r.status) + " " + copy.method + " " + copy.target +
                                   " from " + copy.peer + ": " + out.body));
            // Noted before the answer goes out and whatever the status, so refused commands are in
            // the audit as well. A GET that uses the queue is not noted, nor is a command whose
            // job did not run.
            if (command) controller_.note_command(name, what, detail, r.status);
            (*shared)(std::move(out));
        },
        [shared, copy] { (*shared)(refuse(copy, 504, "not sent", "the request waited too long for the controller")); });
    if (!posted) respond(refuse(request, 503, "busy", "the controller's queue is full or the server is stopping"));
}

// ---- the handlers ----

Api::Kind Api::page(Call& c) {
    const std::string file = c.path == "/" ? "/index.html" : c.path;
    std::size_t count = 0;
    const PageFile* files = page_files(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The path is compared with the names of a built-in table; the file system is not touched.
        if (file != files[i].path) continue;
        Response r;
        r.content_type = files[i].content_type;
        r.body.assign(reinterpret_cast<const char*>(files[i].data), files[i].size);
        // The browser loads scripts, styles and data from this server alone, which also rules out
        // inline scripts in the page, and no other page may show this one in a frame.
        r.headers.emplace_back("Content-Security-Policy",
                               "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
        c.respond(r);
        return Kind::response;
    }
    c.respond(refuse(c.request, 404, "not found", c.path.substr(0, 100)));
    return Kind::response;
}

Api::Kind Api::health(Call& c) {
    Response r;
    // Answered directly instead of through queue(), so the state can be read while the queue is
    // full.
    r.body = controller_.health_json();
    c.respond(r);
    return Kind::response;
}

Api::Kind Api::forecourt(Call& c) {
    Response r;
    r.body = controller_.forecourt_json();
    c.respond(r);
    return Kind::response;
}

bool Api::page_asked(Call& c, std::int64_t after_max, const char* after_takes, std::int64_t& from,
                     std::int64_t& limit) {
    // from and limit hold the caller's defaults and keep them when the parameter is missing. After
    // false the refusal has already been sent, so the caller must return without answering again.
    if (auto it = c.query.find("after"); it != c.query.end() && !parse_count(it->second, 0, after_max, from)) {
        c.respond(
            refuse(c.request, 400, "bad parameter", std::string("after takes ") + after_takes + ", not " + it->second));
        return false;
    }
    if (auto it = c.query.find("limit");
        it != c.query.end() && !parse_count(it->second, 1, static_cast<std::int64_t>(kSalesLimitMax), limit)) {
        c.respond(refuse(c.request, 400, "bad parameter",
                         "limit takes a number from 1 to " + std::to_string(kSalesLimitMax) + ", not " + it->second));
        return false;
    }
    return true;
}

Api::Kind Api::sales(Call& c) {
    std::int64_t from = 0, limit = 100;
    if (!page_asked(c, 999999999999LL, "a sequence number", from, limit)) return Kind::response;
    std::string state;
    if (auto it = c.query.find("state"); it != c.query.end()) {
        state = it->second;
        // An empty value, as in "state=", is refused too; leaving the parameter out is the way to
        // ask without a state.
        if (state != "payable" && state != "locked" && state != "cleared") {
            c.respond(refuse(c.request, 400, "bad parameter",
                             "state takes payable, locked or cleared, not " + state.substr(0, 20)));
            return Kind::response;
        }
    }
    const SalesPage page = controller_.sales(from, static_cast<std::size_t>(limit), state);
    // Each sale is the journal export's object, serialised once with its
    // figures exactly as stored: the list is made of them as they are.
    std::string list = "[";
    // The entries are JSON texts already, so they are joined with commas; passing them through the
    // parser could change how a figure is written.
    for (std::size_t i = 0; i < page.sales.size(); ++i) list += (i ? "," : "") + page.sales[i];
    Response r;
    r.body = "{\"sales\":" + list + "],\"next_after\":" + std::to_string(page.next_after) +
             ",\"more\":" + (page.more ? "true" : "false") + "}";
    c.respond(r);
    return Kind::response;
}

Api::Kind Api::events(Call& c) {
    if (const std::string* last = c.request.header("last-event-id")) {
        // Without the header, after stays unset. An id that cannot be read is refused, so that the
        // client does not take the stream for a continuation.
        c.after = parse_last_event_id(*last);
        if (!c.after) {
            c.respond(refuse(c.request, 400, "bad Last-Event-ID", last->substr(0, 40)));
            return Kind::response;
        }
    }
    return Kind::events;
}

Api::Kind Api::mode(Call& c) {
    static const std::pair<const char*, char> kModes[] = {
        {"authorize", 'A'}, {"block", 'B'}, {"free", 'L'}, {"stop", 'S'}};
    char mode = 'S';
    // The end of the path selects the letter: ".../nozzles/01/free" gives 'L' and ".../block"
    // gives 'B'.
    for (const auto& m : kModes)
        if (c.path.size() > std::strlen(m.first) &&
            c.path.compare(c.path.size() - std::strlen(m.first), std::string::npos, m.first) == 0)
            mode = m.second;
    const int position = c.position;
    const std::string name = c.name;
    queue(c, [this, position, mode, name] {
        // Checked when it is sent: a sale stored while it waited counts.
        if (mode == 'A')
            if (std::optional<Result> refused = controller_.unpaid_refusal(position)) return *refused;
        // Another register's authorisation holds the nozzle: no free. A
        // block or a stop is anyone's to send.
        if (mode == 'L')
            if (std::optional<Result> refused = controller_.held_refusal(position, name, "free")) return *refused;
        return controller_.mode(position, mode);
    });
    return Kind::response;
}

Api::Kind Api::price_read(Call& c) {
    const int position = c.position;
    // Although it is a GET, this asks the controller itself, so it waits in the queue like a
    // command and can end in 503 or 504.
    queue(c, [this, position] { return controller_.read_price(position); });
    return Kind::response;
}

Api::Kind Api::totals(Call& c) {
    const int position = c.position;
    queue(c, [this, position] { return controller_.totals(position); });
    return Kind::response;
}

Api::Kind Api::price_change(Call& c) {
    // The controller's current setting applies unless the request gives its own number of
    // decimals.
    int decimals = controller_.price_decimals();
    if (c.body.contains("decimals")) {
        const long long d = c.body["decimals"].get<long long>();
        if (d < 0 || d > 3) {
            c.respond(refuse(c.request, 400, "bad decimals", "decimals takes 0, 1, 2 or 3"));
            return Kind::response;
        }
        decimals = static_cast<int>(d);
    }
    const std::string text = c.body["price"].get<std::string>();
    std::int64_t units = 0;
    int given = 0, whole = 0;
    if (!parse_decimal(text, units, given, whole)) {
        c.respond(
            refuse(c.request, 400, "bad price", "price takes a decimal text, as \"5.799\", not " + text.substr(0, 20)));
        return Kind::response;
    }
    // A price has four digits, shared between whole part and decimals. With 3 decimals "5.799"
    // fits (1 whole digit, 3 decimals), while "12.5" needs 2 whole digits where 1 is left. With 2
    // decimals "5.799" is refused, not rounded.
    if (given > decimals || whole > 4 - decimals) {
        c.respond(refuse(
            c.request, 400, "price would not be sent",
            text.substr(0, 20) + " does not fit four price digits with " + std::to_string(decimals) + " decimals"));
        return Kind::response;
    }
    const double value = scaled(units, given);
    const int position = c.position;
    queue(c, [this, position, value, decimals] { return controller_.price(position, value, decimals); });
    return Kind::response;
}

namespace {

// A preset's value as the library sends it, or the refusal (error, detail).
struct PresetValue {
    // value counts only while error is empty; callers test error first.
    double value = 0;
    std::string error, detail;
};

PresetValue preset_value(const std::string& text, const char* what) {
    std::int64_t units = 0;
    int given = 0, whole = 0;
    // Zero in any notation, such as "0.00", has units 0 and is refused together with malformed
    // texts.
    if (!parse_decimal(text, units, given, whole) || units == 0)
        return {0, std::string("bad ") + what,
                std::string(what) + " takes a decimal text above zero, not " + text.substr(0, 20)};
    // The library writes the shortest form with a decimal comma in six
    // characters; a longer one would be cut.
    while (given > 0 && units % 10 == 0) {
        units /= 10;
        --given;
    }
    // The characters needed, where a zero whole part still takes one. "12.50" has been shortened
    // to 12.5 and needs 2 + 2 = 4; "1234.56" needs 4 + 3 = 7 and is refused.
    const int width = std::max(whole, 1) + (given ? 1 + given : 0);
    if (width > 6) return {0, "preset would not be sent", text.substr(0, 20) + " needs more than six characters"};
    return {scaled(units, given), "", ""};
}

// A limit's figure as a decimal text: a JSON number as written, a text
// with one decimal comma as with a point. nullopt for another type.
std::optional<std::string> limit_text(const json& v) {
    std::string t;
    if (v.is_string())
        t = v.get<std::string>();
    else if (v.is_number_integer() || v.is_number_float())
        t = v.dump();
    else
        return std::nullopt;
    // "12,5" becomes "12.5". A text with several commas, or with both a comma and a point, is left
    // as it is and then refused by parse_decimal.
    if (t.find('.') == std::string::npos && std::count(t.begin(), t.end(), ',') == 1) t[t.find(',')] = '.';
    return t;
}

}  // namespace

Api::Kind Api::preset(Call& c) {
    // Checked before anything is queued, so a malformed value is answered at once and takes no
    // place in the queue. handle() has made sure that the field is there and is a text.
    const PresetValue p = preset_value(c.body["value"].get<std::string>(), "value");
    if (!p.error.empty()) {
        c.respond(refuse(c.request, 400, p.error, p.detail));
        return Kind::response;
    }
    const double value = p.value;
    const int position = c.position;
    const std::string name = c.name;
    queue(c, [this, position, value, name] {
        // Another register's authorisation keeps the limit it gave.
        if (std::optional<Result> refused = controller_.held_refusal(position, name, "preset")) return *refused;
        return controller_.preset(position, value);
    });
    return Kind::response;
}

Api::Kind Api::authorize(Call& c) {
    // Unset means an authorisation without a preset, which differs from a limit of zero:
    // preset_value refuses that one.
    std::optional<double> limit;
    json shown = nullptr;
    if (c.body.contains("limit")) {
        const json& l = c.body["limit"];
        auto bad = [&](const std::string& error, const std::string& detail) {
            c.respond(refuse(c.request, 400, error, detail));
            return Kind::response;
        };
        // Exactly one key, and a known one: an empty object, both units together, or a unit beside
        // another name are refused.
        if (l.size() != 1 || (!l.contains("amount") && !l.contains("volume")))
            return bad("bad limit", "limit takes one of amount or volume, as {\"amount\": \"50.00\"}");
        const bool amount = l.contains("amount");
        const char* unit = amount ? "amount" : "volume";
        // A preset is sent as a bare figure, so the unit must be the one the controller is set to;
        // the other unit is refused rather than converted.
        if (amount != controller_.presets_amount())
            return bad("limit in the wrong unit", std::string("this controller takes presets as ") +
                                                      (amount ? "volumes" : "amounts") + " (--preset-unit " +
                                                      (amount ? "volume" : "amount") + "): a limit in " + unit +
                                                      " would be poured as the other");
        const std::optional<std::string> text = limit_text(l[unit]);
        if (!text) return bad("bad limit", std::string(unit) + " takes a decimal text or a number, as \"50.00\"");
        const PresetValue p = preset_value(*text, unit);
        // preset_value builds its message from the unit, "bad amount" for instance; for the client
        // it becomes "bad limit", the error this field has elsewhere. Other errors keep their own
        // name.
        if (!p.error.empty()) return bad(p.error == std::string("bad ") + unit ? "bad limit" : p.error, p.detail);
        limit = p.value;
        shown = json{{unit, *text}};
    }
    // "amount:50.00": the limit as the journal's line keeps it.
    const std::string kept = shown.is_object() ? shown.begin().key() + ":" + shown.begin()->get<std::string>() : "";
    const int position = c.position;
    const std::string name = c.name;
    // The preset and the authorisation are one job: nothing goes between
    // them on the line. Its id is the journal's (auth_desk.h).
    queue(c, [this, position, limit, kept, name] {
        // Checked when it is sent: a sale stored while it waited counts.
        if (std::optional<Result> refused = controller_.unpaid_refusal(position)) return *refused;
        return controller_.authorize(position, name, kept, [this, position, limit] {
            if (limit) {
                Result r = controller_.preset(position, *limit);
                // When the preset fails, its result is the answer and the authorisation is not
                // sent, so the nozzle is not released without the limit that was asked for.
                if (r.status != 200) return r;
            }
            return controller_.mode(position, 'A');
        });
    });
    return Kind::response;
}

namespace {

// The number of /sales/{seq}/... or /authorizations/{id}: 1 up to the
// journal's largest; 0 when it is none.
std::int64_t record_number(const std::string& text) {
    std::int64_t n = 0;
    // 0 can stand for an invalid text because the accepted numbers start at 1.
    return cli::parse_integer(text, 1, cli::kMaxSeq, n) ? n : 0;
}

// A stored object's JSON text as the answer; 404 with error and detail
// when there is none ("").
Api::Kind object_or_404(Api::Call& c, const std::string& body, const char* error, const std::string& detail) {
    // The text is a serialised JSON object and is sent on unchanged.
    if (body.empty()) {
        c.respond(Api::refuse(c.request, 404, error, detail));
        return Api::Kind::response;
    }
    Response r;
    r.body = body;
    c.respond(r);
    return Api::Kind::response;
}

}  // namespace

bool Api::authorization_asked(Call& c, std::int64_t& id) {
    // Works like page_asked: after false the refusal has been sent and the handler must simply
    // return.
    id = record_number(c.captures.front());
    if (id) return true;
    c.respond(
        refuse(c.request, 400, "bad authorization id",
               "an authorisation's id is the number its authorize answered, not " + c.captures.front().substr(0, 20)));
    return false;
}

Api::Kind Api::authorization(Call& c) {
    std::int64_t id = 0;
    if (!authorization_asked(c, id)) return Kind::response;
    return object_or_404(c, controller_.authorization(id), "no such authorization",
                         "no authorisation " + std::to_string(id) + " was given");
}

Api::Kind Api::cancel_authorization(Call& c) {
    std::int64_t id = 0;
    if (!authorization_asked(c, id)) return Kind::response;
    const std::string name = c.name;
    // Cancelling may have to send a command, so it goes through the queue, unlike reading an
    // authorisation. The register's name goes along with the id.
    queue(c, [this, id, name] { return controller_.cancel_authorization(id, name); });
    return Kind::response;
}

Api::Kind Api::call(Call& c) {
    const std::string& name = c.captures.front();
    auto refused = [&](unsigned status, const std::string& error, const std::string& detail) {
        c.respond(refuse(c.request, status, error, detail));
        return Kind::response;
    };
    // The checks run from the general to the particular: the export exists (404), the server
    // offers it (403), the number of arguments fits, and then their contents. Nothing is queued
    // until they have passed.
    const std::optional<cli::CallExport> exp = cli::call_export(name);
    if (!exp) return refused(404, "unknown export", name.substr(0, 60));
    const CallRule* rule = call_rule(exp->name);
    if (!rule)
        return refused(
            403, "export not served",
            name + " is in the family " + exp->family +
                ", which the server does not serve (it serves reads, commands and records: " + served_families() + ")");
    // The name comes first, so argument i of the request is args[i + 1]. argument_problem,
    // call_pours and call_position count on this.
    std::vector<std::string> args{exp->name};
    if (c.body.contains("args"))
        for (const json& a : c.body["args"]) {
            const std::optional<std::string> text = argument_text(a);
            if (!text) return refused(400, "bad args", "args takes an array of texts and numbers");
            args.push_back(*text);
        }
    if (args.size() - 1 != exp->kinds.size())
        return refused(400, "bad arguments",
                       exp->name + ": takes " + std::to_string(exp->kinds.size()) + " argument" +
                           (exp->kinds.size() == 1 ? "" : "s") + ", not " + std::to_string(args.size() - 1) +
                           " (veltranova-cli call --list shows them)");
    // The JSON values go along with the texts because argument_problem has to know which of them
    // were sent as strings. Without "args" an empty array does, since the count check has then
    // shown that the export takes none.
    if (const std::optional<std::string> bad =
            argument_problem(*rule, exp->kinds, c.body.contains("args") ? c.body["args"] : json::array(), args,
                             [this](int position) { return controller_.has_nozzle(position); }))
        return refused(400, "argument refused", exp->name + ": " + *bad);
    const char pours = call_pours(*rule, args);
    // 0 means that the call neither authorises, frees nor presets a nozzle, so no hold has to be
    // respected.
    if (!pours) {
        queue(c, [this, args] { return controller_.call(args); });
        return Kind::response;
    }
    // What would pour on another register's authorisation, or change its
    // limit, obeys the routes' rules: the hold, and --max-unpaid for an
    // authorisation. Checked when it is sent.
    const int position = call_position(*rule, args);
    const std::string caller = c.name;
    queue(c, [this, args, pours, position, caller] {
        // The unpaid limit concerns authorisations alone. The hold is checked for 'A', 'L' and
        // 'P'; its refusal says "preset" for a preset and the export's name otherwise.
        if (pours == 'A')
            if (std::optional<Result> unpaid = controller_.unpaid_refusal(position)) return *unpaid;
        if (std::optional<Result> held =
                controller_.held_refusal(position, caller, pours == 'P' ? "preset" : args[0].c_str()))
            return *held;
        return controller_.call(args);
    });
    return Kind::response;
}

// ---- sale states and registers ----

std::string Api::token_register(const Request& request) const {
    // Empty when no token is set, or when the token given has no entry of its own in the list. The
    // loop goes through the whole list without stopping at a match.
    std::string name;
    if (!security_.token.empty()) {
        if (const std::string* auth = request.header("authorization"); auth && auth->rfind("Bearer ", 0) == 0) {
            const std::string given = auth->substr(7);
            for (const TokenEntry& t : security_.tokens)
                if (same_secret(given, t.token)) name = t.name;
        }
    }
    return name;
}

std::optional<Response> Api::register_of(const Request& request, std::string& name) const {
    // The token has precedence. An X-Register header may repeat the name the token gives but not
    // change it, and it names the register by itself when the token gives none.
    name = token_register(request);
    if (const std::string* header = request.header("x-register")) {
        if (!cli::valid_register_name(*header))
            return refuse(request, 400, "bad register name",
                          "X-Register takes a register's name: 1 to 32 letters, digits, '.', '-' or '_'");
        if (!name.empty() && *header != name)
            return refuse(request, 403, "register refused",
                          "the token is register " + name + "'s, not " + header->substr(0, 32) + "'s");
        name = *header;
    }
    return std::nullopt;
}

namespace {}  // namespace

Api::Kind Api::sale(Call& c) {
    const std::int64_t seq = record_number(c.captures.front());
    if (!seq) {
        c.respond(refuse(c.request, 400, "bad sale number",
                         "a sale's number is its seq, not " + c.captures.front().substr(0, 20)));
        return Kind::response;
    }
    return object_or_404(c, controller_.sale(seq), "no such sale", "no sale " + std::to_string(seq) + " is stored");
}

Api::Kind Api::register_info(Call& c) {
    // register_of has refused a header that contradicts the token.
    const bool by_token = !c.name.empty() && !token_register(c.request).empty();
    json j;
    j["register"] = c.name.empty() ? json(nullptr) : json(c.name);
    j["by"] = c.name.empty() ? json(nullptr) : json(by_token ? "token" : "header");
    Response r;
    r.body = j.dump();
    c.respond(r);
    return Kind::response;
}

Api::Kind Api::sale_state(Call& c) {
    const std::int64_t seq = record_number(c.captures.front());
    if (!seq) {
        c.respond(refuse(c.request, 400, "bad sale number",
                         "a sale's number is its seq, not " + c.captures.front().substr(0, 20)));
        return Kind::response;
    }
    // Reading a sale works without a register; changing its state does not, because the change is
    // made in that register's name.
    if (c.name.empty()) {
        c.respond(refuse(c.request, 400, "no register named",
                         "a state change names its register: a token of its own, or X-Register: NAME"));
        return Kind::response;
    }
    // One handler serves three routes, and the last segment tells them apart:
    // "/api/v1/sales/12/lock" gives "lock".
    const std::string kind = c.path.substr(c.path.rfind('/') + 1);
    // 0 means that the client gave no time; it cannot be confused with a value sent, as these
    // start at 1.
    std::int64_t seconds = 0;
    if (c.body.contains("seconds")) {
        const long long s = c.body["seconds"].get<long long>();
        if (s < 1 || s > cli::kLockSecondsMax) {
            c.respond(refuse(c.request, 400, "bad seconds", "seconds takes a number of seconds from 1 to 3600"));
            return Kind::response;
        }
        seconds = s;
    }
    std::string payment;
    // On the clear route handle() has already refused a body without this field; lock and unlock
    // do not accept it, so payment stays empty there.
    if (c.body.contains("payment")) {
        payment = c.body["payment"].get<std::string>();
        if (!cli::valid_payment(payment)) {
            c.respond(refuse(c.request, 400, "bad payment",
                             "payment takes the payment's reference, 1 to 64 printable characters"));
            return Kind::response;
        }
    }
    // Answered once the change is durable; the book logs it and its refusals.
    const Result r = controller_.change_state(seq, kind, c.name, seconds, payment);
    Response out;
    out.status = r.status;
    out.body = r.text.empty() ? json_text(r.body) : r.text;
    c.respond(std::move(out));
    return Kind::response;
}

Api::Kind Api::audit(Call& c) {
    std::int64_t from = 0, limit = 100;
    // Paged like the sales, with the same default and largest limit, but the cursor is an audit
    // entry's id and may be as large as an int64 allows.
    if (!page_asked(c, INT64_MAX, "an entry's id", from, limit)) return Kind::response;
    Response r;
    r.body = controller_.audit_json(from, static_cast<std::size_t>(limit));
    c.respond(r);
    return Kind::response;
}

}  // namespace vn::server
