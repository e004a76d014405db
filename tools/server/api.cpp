/*
 * Answers the HTTP requests for the page and for the JSON API under /api/v1. handle() runs
 * check(), then tests the path, then lets route() pick the answer. Page files, health, forecourt
 * and sales are answered at once; nozzle and call commands go through queue() to the Station and
 * are answered later from a closure. Refusals are built and logged by refuse(). An accepted event
 * stream is the one case with no answer given here: handle() returns Kind::events and leaves the
 * start position in after.
 */
#include "api.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "exports.h"

namespace vn::server {

using nlohmann::json;

namespace {

constexpr std::size_t kSalesLimitMax = 1000;

std::string lower(std::string s) {
    // The cast is needed because std::tolower is undefined for negative values other than EOF, and
    // bytes above 0x7F are negative where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

Response json_response(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Response from_result(const Result& r) { return json_response(r.status, r.body); }

// The same bytes in the same time whatever the first difference.
bool same_secret(const std::string& a, const std::string& b) {
    // Unequal lengths must be noted here, because the loop reads a missing byte as 0: without
    // this, "ab" would equal "ab" followed by a NUL.
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const std::size_t n = std::max(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        // Differences are gathered with OR, so a later equal byte cannot clear an earlier
        // mismatch.
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    return diff == 0;
}

// Keeps empty parts and returns at least one, so parts[0] exists even for an empty text. "a//b"
// gives "a", "" and "b"; a trailing separator gives a last empty part.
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
        // An empty part, as the trailing & of "after=12&" leaves, has no "=" and fails as well. An
        // empty value such as "after=" passes here and is left to the route to judge.
        if (eq == std::string::npos || eq == 0 || part.find('%') != std::string::npos) return false;
        // emplace does not overwrite, so a repeated name fails the whole query instead of one of
        // its values winning unnoticed.
        if (!out.emplace(part.substr(0, eq), part.substr(eq + 1)).second) return false;
    }
    return true;
}

// Takes plain digits only, so signs and spaces fail. On failure out keeps its old value, which is
// how the defaults of the caller survive.
bool parse_count(const std::string& text, std::int64_t low, std::int64_t high, std::int64_t& out) {
    // Fifteen digits stay below 10^15, so v cannot overflow before the range test.
    if (text.empty() || text.size() > 15) return false;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high) return false;
    out = v;
    return true;
}

// A decimal text "123" or "12.345": its digits as a whole number and the
// number of decimals; false for anything else.
bool parse_decimal(const std::string& text, std::int64_t& units, int& decimals, int& whole_digits) {
    // Without a dot, dot is npos and substr(0, npos) takes the whole text. "12.345" ends as units
    // 12345, decimals 3, whole_digits 2.
    const std::size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // Refuses ".5" and "5.". The limit of twelve digits keeps units well inside 64 bits and exact
    // as a double in scaled().
    if (whole.empty() || (dot != std::string::npos && frac.empty()) || whole.size() + frac.size() > 12) return false;
    units = 0;
    // A second dot lands in frac and fails the digit test. units may be half built by then, so the
    // outputs count only after a true.
    for (char c : whole + frac) {
        if (c < '0' || c > '9') return false;
        units = units * 10 + (c - '0');
    }
    std::size_t lead = 0;
    while (lead + 1 < whole.size() && whole[lead] == '0') ++lead;
    // Leading zeros are not counted: "007.5" has one whole digit, and "0.5" has none.
    whole_digits = whole == std::string(whole.size(), '0') ? 0 : static_cast<int>(whole.size() - lead);
    decimals = static_cast<int>(frac.size());
    return true;
}

// Puts the decimal point back with one division by ten per decimal: 12345 with 3 decimals gives
// 12.345.
double scaled(std::int64_t units, int decimals) {
    double v = static_cast<double>(units);
    for (int i = 0; i < decimals; ++i) v /= 10.0;
    return v;
}

// The families whose exports `call` may not reach through the server: the
// link (the server's own), raw frames and the sale reads and
// acknowledgements of every flavour ("sales", "sales_fixed", ...: the
// capture's alone; a sale taken there would never be stored).
bool family_refused(const std::string& family) {
    // rfind at position 0 is a prefix test, so a new family whose name begins with "sales" is
    // refused without a change here.
    return family == "links" || family == "raw" || family.rfind("sales", 0) == 0;
}

// Compares the name, case included, with the entries of VN_CLI_EXPORTS, which expands to one if
// per export. nullopt means the name is not an export; teste2 is answered ahead of the list.
std::optional<std::string> family_of(const std::string& name) {
    if (name == "teste2") return std::string("lifecycle");
#define VN_SERVER_FAMILY(family, export_name, hints) \
    if (name == #export_name) return std::string(#family);
    VN_CLI_EXPORTS(VN_SERVER_FAMILY)
#undef VN_SERVER_FAMILY
    return std::nullopt;
}

const char* reason_text(unsigned status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 431:
        return "Request Header Fields Too Large";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    }
    return "";
}

}  // namespace

// The name must be given in lower case, as the lookup does not convert it. The pointer is null
// when the header is absent and otherwise points into this Request, so it must not outlive it.
const std::string* Request::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? nullptr : &it->second;
}

Api::Api(Station& station, Events& events, Security security)
    : station_(station), events_(events), security_(std::move(security)) {}

// Logs the refusal and builds its answer but does not send it: the caller passes it to respond,
// after adding headers such as Allow if needed. Only method, target and peer are read from the
// request, so queue() can pass a reduced copy.
Response Api::refuse(const Request& request, unsigned status, const std::string& error, const std::string& detail) {
    // The logged target is cut to 200 bytes and its control and non-ASCII bytes become "?", so a
    // line break in it cannot split the log line.
    std::string target = request.target.substr(0, 200);
    for (char& c : target)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    log_line("refused " + std::to_string(status) + " " + request.method.substr(0, 16) + " " + target + " from " +
             request.peer + ": " + error + (detail.empty() ? "" : " (" + detail + ")"));
    (void)reason_text;
    Response r = json_response(status, json{{"error", error}, {"detail", detail}}.dump());
    // HTTP requires a 401 to carry a challenge that names the scheme to use.
    if (status == 401) r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"veltranova-server\"");
    return r;
}

// Everything a request must pass before its route: the host it was sent
// to, the path, the origin, the token, the method and body type.
std::optional<Response> Api::check(const Request& request) const {
    // Both the name test and the Origin comparison below need the Host, so a request without one
    // ends here.
    const std::string* host = request.header("host");
    if (!host || host->empty()) return refuse(request, 400, "no Host header", "");
    // Taken from the raw target, yet it agrees with route(), which tests the path before the "?":
    // the prefix holds no "?", so both see the same start.
    const bool api = request.target.rfind("/api/", 0) == 0;
    if (security_.token.empty()) {
        // Loopback only: the names of this machine, so that a page of
        // another site whose name resolves to 127.0.0.1 cannot reach us.
        const std::string port = ":" + std::to_string(security_.port);
        // The port is part of the comparison: with port 8080, "localhost:8080" passes and a bare
        // "localhost" does not.
        const std::string h = lower(*host);
        if (h != "127.0.0.1" + port && h != "localhost" + port && h != "[::1]" + port &&
            h != security_.listen_host + port)
            return refuse(request, 403, "host not allowed",
                          "this server answers requests for 127.0.0.1" + port + " or localhost" + port + " only");
    }
    if (const std::string* origin = request.header("origin")) {
        if (lower(*origin) != "http://" + lower(*host))
            return refuse(request, 403, "cross-origin request refused", "Origin " + origin->substr(0, 100));
    }
    // Browsers send "same-origin" for the page's own requests and "none" for those the user
    // starts, such as a typed address. Clients that do not send the header go on.
    if (const std::string* site = request.header("sec-fetch-site")) {
        if (*site != "same-origin" && *site != "none")
            return refuse(request, 403, "cross-origin request refused", "Sec-Fetch-Site " + site->substr(0, 40));
    }
    // With OPTIONS refused, a browser's preflight fails and the cross-origin request it announced
    // is not sent.
    if (request.method == "OPTIONS")
        return refuse(request, 405, "cross-origin requests are not served", "no preflight is answered");
    // Only targets under /api/ need the token; the page's files are served without it. With no
    // token configured this step is skipped and the Host test above applies instead.
    if (api && !security_.token.empty()) {
        const std::string* auth = request.header("authorization");
        const std::string prefix = "Bearer ";
        // The size test refuses an empty token and keeps the substr below inside the text.
        if (!auth || auth->size() <= prefix.size() || auth->compare(0, prefix.size(), prefix) != 0)
            return refuse(request, 401, "token required", "send Authorization: Bearer TOKEN");
        if (!same_secret(auth->substr(prefix.size()), security_.token)) return refuse(request, 401, "wrong token", "");
    }
    if (request.method == "POST") {
        // An HTML form cannot send application/json, and a script of another origin needs a
        // preflight for it. The second test lets parameters through, as in "application/json;
        // charset=utf-8", while "application/jsonp" fails.
        const std::string* type = request.header("content-type");
        const std::string t = type ? lower(*type) : "";
        if (t != "application/json" && t.rfind("application/json;", 0) != 0)
            return refuse(request, 415, "a command takes a JSON body",
                          "Content-Type application/json, not " + (type ? type->substr(0, 60) : "none"));
    }
    return std::nullopt;
}

// Kind::response means the answer was given or queued; Kind::events means respond was not called
// and the caller has to serve the stream.
Api::Kind Api::handle(const Request& request, const Respond& respond, std::optional<std::int64_t>& after) {
    if (auto refused = check(request)) {
        respond(*refused);
        return Kind::response;
    }
    const std::string& t = request.target;
    const std::size_t q = t.find('?');
    const std::string path = t.substr(0, q);
    const std::string query = q == std::string::npos ? "" : t.substr(q + 1);
    // The page's files are a fixed table, so no path leaves it; a path that
    // tries is refused by name all the same.
    const std::string lp = lower(path);
    // The path is tested as received, without decoding, so the percent forms of dot, slash and
    // backslash are listed beside the plain ones; lp makes %2E and %2e alike.
    if (path.empty() || path[0] != '/' || path.find("..") != std::string::npos ||
        path.find('\\') != std::string::npos || lp.find("%2e") != std::string::npos ||
        lp.find("%2f") != std::string::npos || lp.find("%5c") != std::string::npos ||
        path.find('\0') != std::string::npos || path.find("//") != std::string::npos) {
        respond(refuse(request, 400, "path refused", "no path may leave the page's files or the API"));
        return Kind::response;
    }
    return route(request, path, query, respond, after);
}

// Returns before the job has an answer. The job runs later, so it must own what it uses: callers
// capture their values by copy, and the captured this means the Api must outlive the queued jobs.
void Api::queue(const Request& request, const Respond& respond, std::function<Result()> job) {
    auto shared = std::make_shared<Respond>(respond);
    // The caller's Request may be gone when a closure runs, hence a copy. Headers and body stay
    // empty because the log lines and refuse() do not read them.
    const Request copy{request.method, request.target, {}, {}, request.peer};
    const bool posted = station_.post(
        [shared, job, copy] {
            const Result r = job();
            if (r.status >= 400)
                log_line("answered " + std::to_string(r.status) + " " + copy.method + " " + copy.target + " from " +
                         copy.peer + ": " + r.body);
            (*shared)(from_result(r));
        },
        [shared, copy] { (*shared)(refuse(copy, 504, "not sent", "the request waited too long for the controller")); });
    // A job that was not accepted is answered here at once, through the caller's own respond.
    if (!posted) respond(refuse(request, 503, "busy", "the controller's queue is full or the server is stopping"));
}

Api::Kind Api::route(const Request& request, const std::string& path, const std::string& query, const Respond& respond,
                     std::optional<std::int64_t>& after) {
    std::map<std::string, std::string> params;
    // Runs before the routes are told apart, so a malformed query gives 400 even on a path that
    // takes no parameters.
    if (!parse_query(query, params)) {
        respond(refuse(request, 400, "bad query", query.substr(0, 100)));
        return Kind::response;
    }
    // Like no_params below, this sends its own refusal: after a false the caller must return
    // without responding again.
    auto only_get = [&]() {
        if (request.method == "GET") return true;
        Response r = refuse(request, 405, "method not allowed", request.method.substr(0, 16) + " " + path);
        r.headers.emplace_back("Allow", "GET");
        respond(r);
        return false;
    };
    auto no_params = [&]() {
        if (params.empty()) return true;
        respond(refuse(request, 400, "unknown parameter", params.begin()->first.substr(0, 40)));
        return false;
    };

    if (path.rfind("/api/", 0) != 0) {
        if (!only_get() || !no_params()) return Kind::response;
        const std::string file = path == "/" ? "/index.html" : path;
        std::size_t count = 0;
        // The path is only compared with the names in the table and is not used to open a file, so
        // a new page file must be in the table to be served.
        const PageFile* files = page_files(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (file != files[i].path) continue;
            Response r;
            r.content_type = files[i].content_type;
            r.body.assign(reinterpret_cast<const char*>(files[i].data), files[i].size);
            // Limits the page to resources of its own origin and keeps other pages from framing
            // it.
            r.headers.emplace_back("Content-Security-Policy",
                                   "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
            respond(r);
            return Kind::response;
        }
        respond(refuse(request, 404, "not found", path.substr(0, 100)));
        return Kind::response;
    }

    const std::string v1 = "/api/v1/";
    if (path.rfind(v1, 0) != 0) {
        respond(refuse(request, 404, "not found", "the API is under /api/v1"));
        return Kind::response;
    }
    // "/api/v1/nozzles/01/price" gives "nozzles", "01" and "price". A trailing slash adds an empty
    // part, so "health/" has two parts and ends as not found.
    const std::vector<std::string> parts = split(path.substr(v1.size()), '/');
    const std::string& head = parts[0];
    if (parts.size() == 1 && head == "health") {
        if (only_get() && no_params()) respond(json_response(200, station_.health_json()));
        return Kind::response;
    }
    if (parts.size() == 1 && head == "forecourt") {
        if (only_get() && no_params()) respond(json_response(200, station_.forecourt_json()));
        return Kind::response;
    }
    if (parts.size() == 1 && head == "sales") {
        if (!only_get()) return Kind::response;
        // Without parameters the list starts at the beginning and holds at most 100 sales.
        std::int64_t from = 0, limit = 100;
        for (const auto& [k, v] : params) {
            if (k == "after") {
                if (!parse_count(v, 0, 999999999999LL, from)) {
                    respond(refuse(request, 400, "bad parameter", "after takes a sequence number, not " + v));
                    return Kind::response;
                }
            } else if (k == "limit") {
                if (!parse_count(v, 1, static_cast<std::int64_t>(kSalesLimitMax), limit)) {
                    respond(refuse(request, 400, "bad parameter",
                                   "limit takes a number from 1 to " + std::to_string(kSalesLimitMax) + ", not " + v));
                    return Kind::response;
                }
            } else {
                respond(refuse(request, 400, "unknown parameter", k.substr(0, 40)));
                return Kind::response;
            }
        }
        bool more = false;
        const std::string list = events_.sales_json(from, static_cast<std::size_t>(limit), more);
        // Starts as the cursor that was asked for, so an empty list hands the same position back
        // and the client can ask again from there.
        std::int64_t next = from;
        // Two characters are the empty list "[]". The pattern searched for is seven characters
        // long, so the number starts at at + 7: a list ending in {"seq":14,...} gives next_after
        // 14.
        if (list.size() > 2) {
            // The last object's seq: the cursor to continue from.
            const std::size_t at = list.rfind("{\"seq\":");
            if (at != std::string::npos) next = std::strtoll(list.c_str() + at + 7, nullptr, 10);
        }
        respond(json_response(200, "{\"sales\":" + list + ",\"next_after\":" + std::to_string(next) +
                                       ",\"more\":" + (more ? "true" : "false") + "}"));
        return Kind::response;
    }
    if (parts.size() == 1 && head == "events") {
        if (!only_get() || !no_params()) return Kind::response;
        // Without the header, after stays as the caller passed it. A value that cannot be read is
        // refused, not treated as a fresh start.
        if (const std::string* last = request.header("last-event-id")) {
            after = Events::parse_last_event_id(*last);
            if (!after) {
                respond(refuse(request, 400, "bad Last-Event-ID", last->substr(0, 40)));
                return Kind::response;
            }
        }
        return Kind::events;
    }
    if (head == "nozzles") {
        nozzle_route(request, parts, respond);
        return Kind::response;
    }
    if (head == "call" && parts.size() == 2) {
        call_route(request, parts[1], respond);
        return Kind::response;
    }
    respond(refuse(request, 404, "not found", path.substr(0, 100)));
    return Kind::response;
}

void Api::nozzle_route(const Request& request, const std::vector<std::string>& parts, const Respond& respond) {
    // The parts are "nozzles", the code and the action; route() checks only the first.
    if (parts.size() != 3) {
        respond(refuse(request, 404, "not found", request.target.substr(0, 100)));
        return;
    }
    const std::string& code = parts[1];
    const std::string& what = parts[2];
    const int position = nozzle_position(code);
    // Position 0 means the code is not valid, a 400; a valid code for a nozzle the station does
    // not have is the 404 below.
    if (!position) {
        respond(refuse(request, 400, "bad nozzle code",
                       "a nozzle code is two hexadecimal digits (01-30), not " + code.substr(0, 20)));
        return;
    }
    if (!station_.has_nozzle(position)) {
        respond(
            refuse(request, 404, "no such nozzle", "nozzle " + nozzle_code(position) + " is not on this forecourt"));
        return;
    }
    // Both the route test and the later letter lookup read this table, so a new mode needs only a
    // new entry here.
    static const std::pair<const char*, char> kModes[] = {
        {"authorize", 'A'}, {"block", 'B'}, {"free", 'L'}, {"stop", 'S'}};
    const bool is_mode =
        std::any_of(std::begin(kModes), std::end(kModes), [&](const auto& m) { return what == m.first; });
    const bool is_post = is_mode || what == "price" || what == "preset";
    if (!is_post && what != "totals") {
        respond(refuse(request, 404, "not found", "nozzles/" + code + "/" + what.substr(0, 40)));
        return;
    }
    // GET .../price reads the price now; POST .../price changes it.
    const bool get_price = what == "price" && request.method == "GET";
    // Must come before the method test, which counts price among the POST actions and would refuse
    // this GET.
    if (get_price) {
        queue(request, respond, [this, position] { return station_.read_price(position); });
        return;
    }
    if ((is_post && request.method != "POST") || (!is_post && request.method != "GET")) {
        Response r =
            refuse(request, 405, "method not allowed", request.method.substr(0, 16) + " nozzles/" + code + "/" + what);
        r.headers.emplace_back("Allow", is_post ? (what == "price" ? "GET, POST" : "POST") : "GET");
        respond(r);
        return;
    }
    if (what == "totals") {
        queue(request, respond, [this, position] { return station_.totals(position); });
        return;
    }
    // The false turns exceptions off, so bad JSON comes back as a discarded value. An empty body
    // is bad JSON too: a mode command still needs at least {}.
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        respond(refuse(request, 400, "body is not a JSON object", ""));
        return;
    }
    // Returns true when it has already sent the refusal, so the caller must then stop. An empty
    // list of known names accepts only {}.
    auto unknown_field = [&](std::initializer_list<const char*> known) -> bool {
        for (const auto& [k, v] : body.items()) {
            if (std::none_of(known.begin(), known.end(), [&](const char* n) { return k == n; })) {
                respond(refuse(request, 400, "unknown field", k.substr(0, 40)));
                return true;
            }
        }
        return false;
    };
    if (is_mode) {
        if (unknown_field({})) return;
        // Just a starting value: is_mode means one entry of the table matches and sets the letter.
        char mode = 'S';
        for (const auto& m : kModes)
            if (what == m.first) mode = m.second;
        queue(request, respond, [this, position, mode] { return station_.mode(position, mode); });
        return;
    }
    if (what == "price") {
        if (unknown_field({"price", "decimals"})) return;
        int decimals = station_.options().price_decimals;
        if (body.contains("decimals")) {
            // The type test comes first, so get is reached only for integers; 2.0 is refused.
            if (!body["decimals"].is_number_integer() || body["decimals"].get<long long>() < 0 ||
                body["decimals"].get<long long>() > 3) {
                respond(refuse(request, 400, "bad decimals", "decimals takes 0, 1, 2 or 3"));
                return;
            }
            decimals = static_cast<int>(body["decimals"].get<long long>());
        }
        // The price is a text so that its decimals can be counted as written; a JSON number would
        // lose the last zero of "5.790".
        if (!body.contains("price") || !body["price"].is_string()) {
            respond(refuse(request, 400, "bad price", "price takes a decimal text, as \"5.799\""));
            return;
        }
        const std::string text = body["price"].get<std::string>();
        std::int64_t units = 0;
        int given = 0, whole = 0;
        if (!parse_decimal(text, units, given, whole)) {
            respond(refuse(request, 400, "bad price",
                           "price takes a decimal text, as \"5.799\", not " + text.substr(0, 20)));
            return;
        }
        // Whole digits and decimals share four places. With decimals 3 one whole digit is left, so
        // "5.799" passes and "12.5" does not; with decimals 2, "12.5" passes. Giving fewer
        // decimals than the setting is accepted.
        if (given > decimals || whole > 4 - decimals) {
            respond(refuse(
                request, 400, "price would not be sent",
                text.substr(0, 20) + " does not fit four price digits with " + std::to_string(decimals) + " decimals"));
            return;
        }
        const double value = scaled(units, given);
        queue(request, respond,
              [this, position, value, decimals] { return station_.price(position, value, decimals); });
        return;
    }
    // preset
    if (unknown_field({"value"})) return;
    if (!body.contains("value") || !body["value"].is_string()) {
        respond(refuse(request, 400, "bad value", "value takes a decimal text, as \"50\" or \"12.5\""));
        return;
    }
    const std::string text = body["value"].get<std::string>();
    std::int64_t units = 0;
    int given = 0, whole = 0;
    // units is 0 for "0" and for "0.00", so a zero preset is refused in either form.
    if (!parse_decimal(text, units, given, whole) || units == 0) {
        respond(refuse(request, 400, "bad value", "value takes a decimal text above zero, not " + text.substr(0, 20)));
        return;
    }
    // The library writes the shortest form with a decimal comma in six
    // characters; a longer one would be cut.
    while (given > 0 && units % 10 == 0) {
        // units and given shrink together, so the value stays the same. The test on given protects
        // whole numbers: "50" keeps its zero.
        units /= 10;
        --given;
    }
    // Counts at least one whole digit, then the comma and the decimals. "12.50" is now 125 with
    // one decimal and needs 2 + 1 + 1 = 4; "0.5" needs 3; "1234.56" needs 7 and is refused.
    const int width = std::max(whole, 1) + (given ? 1 + given : 0);
    if (width > 6) {
        respond(
            refuse(request, 400, "preset would not be sent", text.substr(0, 20) + " needs more than six characters"));
        return;
    }
    const double value = scaled(units, given);
    queue(request, respond, [this, position, value] { return station_.preset(position, value); });
}

void Api::call_route(const Request& request, const std::string& name, const Respond& respond) {
    if (request.method != "POST") {
        Response r = refuse(request, 405, "method not allowed", "call takes POST");
        r.headers.emplace_back("Allow", "POST");
        respond(r);
        return;
    }
    const std::optional<std::string> family = family_of(name);
    if (!family) {
        respond(refuse(request, 404, "unknown export", name.substr(0, 60)));
        return;
    }
    // Decided by family before the body is read, so a refused export gets its 403 whatever the
    // body holds.
    if (family_refused(*family)) {
        respond(
            refuse(request, 403, "export not served",
                   name + " is in the family " + *family +
                       ", which the server keeps to itself (its link, raw frames, sale reads and acknowledgements)"));
        return;
    }
    const json body = json::parse(request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        respond(refuse(request, 400, "body is not a JSON object", ""));
        return;
    }
    // The export's name goes first and the texts from "args" follow in their order. A body of {}
    // calls the export with its name alone.
    std::vector<std::string> args{name};
    for (const auto& [k, v] : body.items()) {
        if (k != "args") {
            respond(refuse(request, 400, "unknown field", k.substr(0, 40)));
            return;
        }
        if (!v.is_array()) {
            respond(refuse(request, 400, "bad args", "args takes an array of texts and numbers"));
            return;
        }
        // Numbers are passed on as their JSON text, 12 as "12". Booleans, null and nested values
        // are refused, and nothing is queued until the whole array has passed.
        for (const json& a : v) {
            if (a.is_string())
                args.push_back(a.get<std::string>());
            else if (a.is_number())
                args.push_back(a.dump());
            else {
                respond(refuse(request, 400, "bad args", "args takes an array of texts and numbers"));
                return;
            }
        }
    }
    // args is captured by copy because the job runs after this method has returned.
    queue(request, respond, [this, args] { return station_.call(args); });
}

}  // namespace vn::server
