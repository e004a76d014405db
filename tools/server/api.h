// The HTTP API and the page, as plain functions from a request to a
// response: the security checks, the route table (method, path pattern,
// query parameters, body schema, handler) that enforces the API's own
// rules, the handlers, and the page's files. No sockets here (http.cpp has
// them) and no station: requests that need the controller are posted to
// the controller's queue (controller.h) and answered from its thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "controller.h"

namespace vn::server {

struct Request {
    std::string method;                          // "GET", "POST", ...
    std::string target;                          // as sent: path and query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string peer;  // the client's address

    const std::string* header(const std::string& lower_name) const;
};

struct Response {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// Called exactly once, possibly from the controller thread.
using Respond = std::function<void(Response)>;

// A token of the token file and the register it names ("" none: the
// request names its register with X-Register).
struct TokenEntry {
    std::string token;
    std::string name;
};

struct Security {
    std::string token;        // empty: no token (the loopback address only)
    std::string listen_host;  // as listened on: "127.0.0.1", "0.0.0.0", ...
    unsigned short port = 0;
    // The origins of other sites' pages answered (CORS), as origin_of_url
    // gives them; only with a token.
    std::vector<std::string> allowed_origins;
    std::vector<TokenEntry> tokens;  // every token taken (token is the first); empty: token alone
};

// The origin a browser sends for the pages of URL (--allow-origin):
// "http" or "https", "://", the host, a port unless it is the scheme's
// own; scheme and host in lower case. nullopt when URL is not of that form
// (a path, a query, user information, another scheme).
std::optional<std::string> origin_of_url(const std::string& url);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A page file built into the program.
struct PageFile {
    const char* path;  // "/index.html"
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};
const PageFile* page_files(std::size_t& count);

struct Route;

class Api {
public:
    Api(Controller& controller, Security security);

    enum class Kind { response, events };
    // Either respond is (or will be) called, or the result is events: the
    // caller turns the connection into the event stream for `after`.
    Kind handle(const Request& request, const Respond& respond, std::optional<std::int64_t>& after);

    // A refusal: logged with its status and reason, as a JSON error.
    static Response refuse(const Request& request, unsigned status, const std::string& error,
                           const std::string& detail);
    void set_port(unsigned short port) { security_.port = port; }
    // The CORS headers of every answer to a request from an allowed origin
    // (none for any other request): the event stream's head too.
    HeaderList cors_headers(const Request& request) const;

    // The route table as data (method, path, query parameters, body
    // fields with their types), for the API's description and its test.
    static nlohmann::json route_table();

    // What a matched request carries to its handler.
    struct Call {
        const Request& request;
        const Route& route;
        std::string path;
        std::vector<std::string> captures;  // the path's {...} segments, in order
        std::map<std::string, std::string> query;
        nlohmann::json body;
        int position = 0;  // the nozzle of {code}, checked
        const Respond& respond;
        std::optional<std::int64_t>& after;
        std::string name = {};  // the register the request names ("" none)
    };

    // The handlers, one per route (api.cpp's table names them).
    Kind page(Call& c);
    Kind health(Call& c);
    Kind forecourt(Call& c);
    Kind sales(Call& c);
    Kind events(Call& c);
    Kind mode(Call& c);
    Kind authorize(Call& c);
    Kind cancel_authorization(Call& c);
    Kind authorization(Call& c);
    Kind price_read(Call& c);
    Kind price_change(Call& c);
    Kind preset(Call& c);
    Kind totals(Call& c);
    Kind call(Call& c);
    Kind sale(Call& c);
    Kind sale_state(Call& c);
    Kind register_info(Call& c);
    Kind audit(Call& c);

private:
    // The page a list route is asked for: ?after= (0 to after_max; the
    // refusal says it takes `after_takes`) and ?limit= (1 to the most a page
    // holds); false once it has answered the refusal.
    bool page_asked(Call& c, std::int64_t after_max, const char* after_takes, std::int64_t& from, std::int64_t& limit);
    // The id of /authorizations/{id}; false once it has answered the refusal.
    bool authorization_asked(Call& c, std::int64_t& id);
    std::optional<Response> check(const Request& request, const std::string& path) const;
    // Whether the request comes from a page of an allowed origin.
    bool trusted_origin(const Request& request) const;
    // The register a request's token names ("" none, or no token).
    std::string token_register(const Request& request) const;
    // The register a request names: its token's, else X-Register; a
    // refusal when the header is no register's name or contradicts the token.
    std::optional<Response> register_of(const Request& request, std::string& name) const;
    // A job for the controller thread; a POST's answer is noted with its
    // register (the log and the audit).
    void queue(const Call& c, std::function<Result()> job);

    Controller& controller_;
    Security security_;
};

}  // namespace vn::server
