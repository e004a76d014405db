// The HTTP API and the page, as plain functions from a request to a
// response: the security checks, the routes under /api/v1, the JSON
// bodies and their validation, and the page's files. No sockets here
// (http.cpp has them); requests that need the controller are posted to the
// station's queue and answered from the controller thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "events.h"
#include "station.h"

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

struct Security {
    std::string token;        // empty: no token (the loopback address only)
    std::string listen_host;  // as listened on: "127.0.0.1", "0.0.0.0", ...
    unsigned short port = 0;
};

// A page file built into the program.
struct PageFile {
    const char* path;  // "/index.html"
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};
const PageFile* page_files(std::size_t& count);

class Api {
public:
    Api(Station& station, Events& events, Security security);

    enum class Kind { response, events };
    // Either respond is (or will be) called, or the result is events: the
    // caller turns the connection into the event stream for `after`.
    Kind handle(const Request& request, const Respond& respond, std::optional<std::int64_t>& after);

    // A refusal: logged with its status and reason, as a JSON error.
    static Response refuse(const Request& request, unsigned status, const std::string& error,
                           const std::string& detail);
    void set_port(unsigned short port) { security_.port = port; }

private:
    std::optional<Response> check(const Request& request) const;
    Kind route(const Request& request, const std::string& path, const std::string& query, const Respond& respond,
               std::optional<std::int64_t>& after);
    void queue(const Request& request, const Respond& respond, std::function<Result()> job);
    void nozzle_route(const Request& request, const std::vector<std::string>& parts, const Respond& respond);
    void call_route(const Request& request, const std::string& name, const Respond& respond);

    Station& station_;
    Events& events_;
    Security security_;
};

}  // namespace vn::server
