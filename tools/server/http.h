// The HTTP side, the way Boost.Beast's own servers do it: one io_context,
// a session per connection with its own buffer and deadline, limits on the
// parser, the routes as plain functions (api.h). An event client becomes
// a long-lived response written event by event, with a bound on what may
// wait for it and a deadline on every write.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "api.h"
#include "events.h"

namespace vn::server {

struct HttpOptions {
    std::string address = "127.0.0.1";
    unsigned short port = 8771;
    int deadline_seconds = 10;   // a request's arrival, a response's or event's write
    int idle_seconds = 30;       // a kept-alive connection between requests
    int heartbeat_seconds = 15;  // a comment line to every event client
    std::size_t body_limit = 16 * 1024;
    std::size_t header_limit = 8 * 1024;
    std::size_t event_backlog = 256 * 1024;  // bytes waiting for one event client
    std::size_t max_event_clients = 200;
    int threads = 2;
};

class HttpServer {
public:
    HttpServer(HttpOptions options, Api& api, Events& events, Controller& station);
    ~HttpServer();
    // Binds and listens; false with a reason.
    bool listen(std::string& error);
    unsigned short port() const;
    void run();   // starts the threads
    void stop();  // stops them and closes every connection

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vn::server
