// libFuzzer target: the forecourt server's request handling (tools/server/
// api.cpp) as a client reaches it, method, target (path and query),
// headers and body, with the station faked behind the controller seam
// (controller.h). The fake runs every job at once and records it; a
// `call` job runs the real export of call's table on the real library
// core, talking to a scripted serial link on a fake clock (no sleeps), so
// that what the export would have sent to the controller is seen.
//
// The target stops when:
// - a request is answered twice, or not at all (or is answered although it
//   became the event stream);
// - a JSON answer is not one JSON object, or an error has no "error";
// - a job reaches the controller other than as its route names: a nozzle
//   command for another nozzle than the path's, or one not on the
//   forecourt, or with a mode its path does not name; a price whose digits
//   would not carry it, a preset of more than six characters;
// - a `call` job is of a family the server does not serve, or the export
//   writes a frame other than one frame of its own: a "(" or ")" inside it,
//   an acknowledgement "(&I", a mode, price or preset frame for a nozzle
//   not on the forecourt;
// - with a token: an API request without a token of the server's reaches
//   the controller, is answered 2xx (but an allowed origin's preflight) or
//   opens the event stream; a state change, an authorisation or its cancel
//   is made in the name of another register than its token's;
// - an answer carries Access-Control-Allow-Origin other than for an API
//   request of an allowed origin on a server with a token (that origin,
//   with Vary: Origin); a request of another origin, or one sent from
//   another site, is answered other than 400 or 403;
// - or on any sanitizer finding.
//
// Input: the first line is "METHOD TARGET"; header lines "Name: value"
// follow up to an empty line; the rest is the body. Host and Content-Type
// are added when the input does not give them. A first byte below 0x20
// picks the server's set-up (kSetups, by its value modulo their count) and
// is not part of the request; any other first byte starts the method, on
// the first set-up: the loopback address without a token.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "api.h"
#include "boundary/lib_string.h"
#include "call.h"
#include "call_rules.h"
#include "core/library.h"
#include "exports.h"
#include "fakes.h"
#include "sale_states.h"
#include "veltranova.h"

using namespace vn;
using namespace vn::testing;
using nlohmann::json;

// ---- what the server's sources take from the rest of the program ----

namespace vn::server {

void log_line(const std::string&) {}

const PageFile* page_files(std::size_t& count) {
    static const unsigned char index[] = "<title>Forecourt</title>";
    static const PageFile files[] = {{"/index.html", "text/html; charset=utf-8", index, sizeof index - 1}};
    count = 1;
    return files;
}

}  // namespace vn::server

// The client's export table, bound to the core linked in (as
// exports_native.cpp does), the library loaded on the fakes below.
namespace vn::cli {
namespace {
Exports g_exports;
}
bool load_exports(const LoadOptions&, std::string&) {
#define VN_FUZZ_SYMBOL(family, name, hints) g_exports.name = &::name;
    VN_CLI_EXPORTS(VN_FUZZ_SYMBOL)
#undef VN_FUZZ_SYMBOL
    g_exports.teste2 = &::teste2;
    return true;
}
void unload_exports() {}
const Exports& exports() { return g_exports; }
void give_back_text(LibString text) { libstr::release(text); }
void missing_export(const char* name) {
    std::fprintf(stderr, "no export %s\n", name);
    std::abort();
}
}  // namespace vn::cli

namespace {

void check(bool ok, const char* what, const std::string& about = "") {
    if (!ok) {
        std::fprintf(stderr, "broken: %s %s\n", what, about.c_str());
        std::abort();
    }
}

const std::set<int> kForecourt = {1, 2, 5};  // the fake's --nozzles

// The server's set-ups: how it listens, its tokens (--token-file: a token
// alone, or tokens that name their registers) and the origins it answers
// (--allow-origin, only with a token).
server::Security loopback() { return server::Security{"", "127.0.0.1", 8771, {}, {}}; }
server::Security one_token() {
    return server::Security{"the-station-token-0001", "0.0.0.0", 8771, {"https://pos.example.com"}, {}};
}
server::Security register_tokens() {
    return server::Security{"till-one-secret-token",
                            "0.0.0.0",
                            8771,
                            {"https://pos.example.com", "http://backoffice.example:8080"},
                            {{"till-one-secret-token", "till-1"}, {"till-two-secret-token", "till-2"}}};
}
const server::Security kSetups[] = {loopback(), one_token(), register_tokens()};
constexpr std::size_t kSetupCount = sizeof kSetups / sizeof kSetups[0];

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct World {
    FakeClock clock;
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com = factory.add_port("COM1");
    World() {
        Library::load(factory, clock, files);
        std::string error;
        cli::load_exports({}, error);
        InicializaSerial(1);
    }
};

World* g_world = nullptr;

// What the route named: set by the harness from the request's path.
struct Expect {
    int position = 0;           // the path's nozzle, or 0
    char mode = 0;              // the path's mode letter, or 0
    std::string register_name;  // the register the request's token names, or ""
};
Expect g_expect;
int g_jobs = 0;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Every frame the library wrote for one call job.
void check_frames(const std::string& name, const std::vector<std::string>& written) {
    for (const std::string& f : written) {
        check(!f.empty() && f[0] == '(', "a frame that does not start with '('", name + " " + f);
        const std::size_t close = f.find(')');
        check(f.find('(', 1) == std::string::npos, "a '(' inside a frame", name + " " + f);
        check(close == std::string::npos || close == f.size() - 1, "a ')' inside a frame", name + " " + f);
        check(f.compare(0, 3, "(&I") != 0, "an acknowledgement sent through call", name + " " + f);
        for (const char* head : {"(&M", "(&U", "(&P"}) {
            if (f.compare(0, 3, head) != 0 || f.size() < 5) continue;
            const std::string code = f.substr(3, 2);
            if (!is_hex(code[0]) || !is_hex(code[1])) continue;  // a nozzle text the library refuses itself
            const int position = static_cast<int>(std::strtol(code.c_str(), nullptr, 16));
            check(kForecourt.count(position) == 1, "a command for a nozzle not on the forecourt", name + " " + f);
        }
    }
}

class FakeController final : public server::Controller {
public:
    bool post(std::function<void()> run, std::function<void()> expired) override {
        if (posts_++ % 7 == 6) {  // now and then the job waited too long
            expired();
            return true;
        }
        run();
        return true;
    }
    bool has_nozzle(int position) const override { return kForecourt.count(position) == 1; }
    int price_decimals() const override { return 3; }
    std::string forecourt_json() override { return "{\"nozzles\":[]}"; }
    std::string health_json() override { return "{\"status\":\"ok\"}"; }
    server::SalesPage sales(std::int64_t after, std::size_t limit, const std::string& state) override {
        check(limit >= 1 && limit <= 1000, "a sales page of another size");
        check(state.empty() || state == "payable" || state == "locked" || state == "cleared", "a state unknown");
        return {{"{\"seq\":1}"}, after, false};
    }
    std::string sale(std::int64_t seq) override {
        check(seq >= 1, "a sale number below 1");
        return seq == 1 ? "{\"seq\":1}" : "";
    }
    server::Result change_state(std::int64_t seq, const std::string& kind, const std::string& name,
                                std::int64_t seconds, const std::string& payment) override {
        check(seq >= 1, "a state change of a sale number below 1");
        check(kind == "lock" || kind == "unlock" || kind == "clear", "a state change of another kind", kind);
        check(cli::valid_register_name(name), "a state change without a register's name", name);
        check(g_expect.register_name.empty() || name == g_expect.register_name,
              "a state change in the name of another register than its token's", name);
        check(seconds >= 0 && seconds <= cli::kLockSecondsMax, "a lock of another length");
        check(kind != "clear" || cli::valid_payment(payment), "a clear without a payment");
        return ok();
    }
    void note_command(const std::string&, const std::string&, const std::string&, unsigned) override {}
    std::string audit_json(std::int64_t, std::size_t limit) override {
        check(limit >= 1 && limit <= 1000, "an audit page of another size");
        return "{}";
    }
    std::optional<server::Result> unpaid_refusal(int position) override {
        check(kForecourt.count(position) == 1, "an unpaid check of a nozzle not on the forecourt");
        return std::nullopt;
    }

    server::Result authorize(int position, const std::string& name, const std::string& limit,
                             const std::function<server::Result()>& send) override {
        check(kForecourt.count(position) == 1, "an authorisation of a nozzle not on the forecourt");
        check(name.empty() || cli::valid_register_name(name), "an authorisation by no register's name", name);
        check(g_expect.register_name.empty() || name == g_expect.register_name,
              "an authorisation in the name of another register than its token's", name);
        check(limit.empty() || limit.rfind("amount:", 0) == 0 || limit.rfind("volume:", 0) == 0,
              "a limit kept in another form", limit);
        return send();
    }
    std::optional<server::Result> held_refusal(int position, const std::string& name, const char* what) override {
        // The routes' free and preset, or a call of an export that
        // authorises or frees (its row in call's rules says so).
        const std::string w = what;
        const server::CallRule* row = nullptr;
        for (const server::CallRule& r : server::kCallRules)
            if (w == r.name) row = &r;
        check(w == "free" || w == "preset" || (row && (row->pours == 'A' || row->pours == 'L' || row->pours == 'm')),
              "a holder check for another command", w);
        check(kForecourt.count(position) == 1, "a holder check of a nozzle not on the forecourt");
        check(name.empty() || cli::valid_register_name(name), "a holder check by no register's name", name);
        return std::nullopt;
    }
    std::string authorization(std::int64_t id) override {
        check(id >= 1 && id <= cli::kMaxSeq, "an authorisation asked by an id out of range");
        return id == 1 ? "{\"authorization\":1}" : "";
    }
    server::Result cancel_authorization(std::int64_t id, const std::string& name) override {
        ++g_jobs;
        check(id >= 1 && id <= cli::kMaxSeq, "a cancel of an id out of range");
        check(name.empty() || cli::valid_register_name(name), "a cancel by no register's name", name);
        check(g_expect.register_name.empty() || name == g_expect.register_name,
              "a cancel in the name of another register than its token's", name);
        return ok();
    }
    server::Result mode(int position, char m) override {
        nozzle_job(position);
        check(m == g_expect.mode, "a mode the path does not name");
        return ok();
    }
    server::Result price(int position, double value, int decimals) override {
        nozzle_job(position);
        check(decimals >= 0 && decimals <= 3, "price decimals outside 0-3");
        double scaled = value;
        for (int i = 0; i < decimals; ++i) scaled *= 10.0;
        check(value >= 0 && scaled < 9999.5, "a price its four digits do not carry");
        return ok();
    }
    server::Result preset(int position, double value) override {
        nozzle_job(position);
        check(value > 0 && value < 999999.5, "a preset of more than six characters");
        return ok();
    }
    server::Result totals(int position) override {
        nozzle_job(position);
        return ok();
    }
    server::Result read_price(int position) override {
        nozzle_job(position);
        return ok();
    }
    server::Result call(const std::vector<std::string>& args) override {
        ++g_jobs;
        check(!args.empty(), "a call without a name");
        const std::optional<cli::CallExport> e = cli::call_export(args[0]);
        check(e.has_value(), "a call of an export the table does not have", args[0]);
        bool served = false;
        for (const char* f : server::kCallFamilies) served = served || e->family == f;
        check(served, "a call of a family the server does not serve", args[0]);
        Wire& wire = *g_world->com;
        wire.arrivals.clear();
        wire.replies.clear();
        wire.written.clear();
        std::string out;
        cli::call_json(args, out);
        check_frames(args[0], wire.written);
        return {200, nullptr, "{\"export\":\"x\"}"};
    }

private:
    void nozzle_job(int position) {
        ++g_jobs;
        check(position == g_expect.position, "a job for another nozzle than the path's");
        check(kForecourt.count(position) == 1, "a job for a nozzle not on the forecourt");
    }
    static server::Result ok() { return {200, json{{"ok", true}}, {}}; }
    unsigned posts_ = 0;
};

// The nozzle and the mode the path names, as a client reads it.
Expect expect_of(const std::string& target) {
    Expect e;
    const std::string path = target.substr(0, target.find('?'));
    const std::string prefix = "/api/v1/nozzles/";
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() < prefix.size() + 3) return e;
    const std::string code = path.substr(prefix.size(), 2);
    if (is_hex(code[0]) && is_hex(code[1])) e.position = static_cast<int>(std::strtol(code.c_str(), nullptr, 16));
    const std::string verb = path.substr(prefix.size() + 2);
    if (verb == "/authorize") e.mode = 'A';
    if (verb == "/block") e.mode = 'B';
    if (verb == "/free") e.mode = 'L';
    if (verb == "/stop") e.mode = 'S';
    return e;
}

// The request's token, when it is one of the set-up's: the register it
// names ("" for a token alone), or nullopt.
std::optional<std::string> token_of(const server::Security& security, const server::Request& r) {
    const std::string* auth = r.header("authorization");
    if (security.token.empty() || !auth || auth->rfind("Bearer ", 0) != 0) return std::nullopt;
    const std::string given = auth->substr(7);
    if (security.tokens.empty()) return given == security.token ? std::optional<std::string>("") : std::nullopt;
    for (const server::TokenEntry& t : security.tokens)
        if (given == t.token) return t.name;
    return std::nullopt;
}

bool allowed_origin(const server::Security& security, const std::string& origin) {
    return !security.token.empty() && std::find(security.allowed_origins.begin(), security.allowed_origins.end(),
                                                origin) != security.allowed_origins.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static World* world = g_world = new World;
    static FakeController controller;
    static std::vector<std::unique_ptr<server::Api>> apis = [] {
        std::vector<std::unique_ptr<server::Api>> v;
        for (const server::Security& s : kSetups) v.push_back(std::make_unique<server::Api>(controller, s));
        return v;
    }();
    (void)world;

    std::size_t setup = 0;
    if (size > 0 && data[0] < 0x20) {
        setup = data[0] % kSetupCount;
        ++data;
        --size;
    }
    const server::Security& security = kSetups[setup];
    server::Api& api = *apis[setup];

    const std::string input(reinterpret_cast<const char*>(data), size);
    server::Request r;
    std::size_t at = input.find('\n');
    const std::string first = input.substr(0, at);
    const std::size_t space = first.find(' ');
    r.method = first.substr(0, space);
    r.target = space == std::string::npos ? "/" : first.substr(space + 1);
    while (at != std::string::npos) {
        const std::size_t from = at + 1;
        at = input.find('\n', from);
        const std::string line = input.substr(from, at == std::string::npos ? std::string::npos : at - from);
        if (line.empty()) {
            r.body = at == std::string::npos ? "" : input.substr(at + 1);
            break;
        }
        const std::size_t colon = line.find(':');
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = colon == std::string::npos ? "" : line.substr(std::min(line.size(), colon + 2));
    }
    r.headers.emplace("host", "127.0.0.1:8771");
    if (r.method == "POST") r.headers.emplace("content-type", "application/json");
    r.peer = "127.0.0.1:1";

    g_expect = expect_of(r.target);
    const std::optional<std::string> token = token_of(security, r);
    if (token) g_expect.register_name = *token;
    const bool api_request = r.target.rfind("/api/", 0) == 0;
    const std::string* origin = r.header("origin");
    const bool trusted = origin && api_request && allowed_origin(security, *origin);
    g_jobs = 0;
    int answers = 0;
    server::Response got;
    std::optional<std::int64_t> after;
    const server::Api::Kind kind = api.handle(
        r,
        [&](server::Response resp) {
            ++answers;
            got = std::move(resp);
        },
        after);
    const bool needs_token = !security.token.empty() && api_request;
    if (kind == server::Api::Kind::events) {
        check(answers == 0, "the event stream answered as well");
        check(!needs_token || token, "the event stream opened without the token");
        return 0;
    }
    check(answers == 1, "a request answered other than once");
    check(got.status >= 200 && got.status < 600, "a status outside 200-599");
    if (got.content_type == "application/json") {
        const json body = json::parse(got.body, nullptr, false);
        check(!body.is_discarded() && body.is_object(), "a JSON answer that is not one object", got.body);
        if (got.status >= 400) check(body.contains("error"), "an error without \"error\"", got.body);
    }
    if (got.status == 405) {
        bool allow = false;
        for (const auto& [k, v] : got.headers) allow = allow || (k == "Allow" && !v.empty());
        check(allow, "a 405 without Allow");
    }
    if (got.status >= 400 && got.status != 504) check(g_jobs == 0, "a refused request reached the controller");
    if (needs_token && !token) {
        check(g_jobs == 0, "a request without the token reached the controller", r.target);
        check(got.status >= 400 || (trusted && r.method == "OPTIONS" && got.status == 204),
              "a request without the token answered", r.target);
    }
    // Answers other sites' pages may read: an allowed origin's API answers only.
    std::string allow_origin, vary;
    for (const auto& [k, v] : got.headers) {
        if (k == "Access-Control-Allow-Origin") allow_origin = v;
        if (k == "Vary") vary = v;
    }
    if (!allow_origin.empty()) {
        check(trusted && allow_origin == *origin, "Access-Control-Allow-Origin for another origin", allow_origin);
        check(vary == "Origin", "Access-Control-Allow-Origin without Vary: Origin");
    }
    const std::string* host = r.header("host");
    const std::string* site = r.header("sec-fetch-site");
    const bool foreign = (origin && !trusted && (!host || lower(*origin) != "http://" + lower(*host))) ||
                         (site && !trusted && *site != "same-origin" && *site != "none");
    if (foreign) check(got.status == 400 || got.status == 403, "another site's request answered", r.target);
    return 0;
}
