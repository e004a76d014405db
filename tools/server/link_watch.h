// The controller link as the server keeps it: opening it, with a back-off
// of 1, 2, 4 ... 30 s after each failure; whether it is up (a change is
// logged and sent as a "link" event); and the last exchange, for /health.
//
// It opens and asks the library only on the controller thread; request
// handlers read its JSON. It does not wait out its own back-off (the
// schedule serves the queue meanwhile) and knows nothing of the forecourt.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "events.h"
#include "link.h"

namespace vn::server {

class LinkWatch {
public:
    // on_change: called with the new "link" object on every change (on
    // the controller thread), before the "link" event goes out.
    LinkWatch(cli::LinkTarget target, Events& events, std::function<void(const nlohmann::json&)> on_change);

    const cli::LinkTarget& target() const { return target_; }
    std::string name() const { return target_.name(); }

    // ---- controller thread ----
    // When the next open may be tried (monotonic microseconds; 0: now).
    std::int64_t next_attempt_us() const { return next_attempt_us_; }
    // Opens (or opens again) the link; a failure sets the next back-off.
    bool open();
    // Whether the link is up, as the library says; a drop is logged and
    // published.
    bool up();
    // The state last seen, with no call into the library.
    bool known_up() const;
    void note_exchange(const char* what, bool ok);
    // When the last exchange noted ended (monotonic microseconds).
    std::int64_t last_exchange_mono_us() const { return last_exchange_mono_us_; }

    // ---- any thread ----
    nlohmann::json json_object() const;  // the "link" object of /health, /forecourt and the "link" event
    nlohmann::json last_exchange_json() const;
    std::int64_t open_failures() const;

private:
    void set(bool up, const std::string& reason);

    const cli::LinkTarget target_;
    Events& events_;
    const std::function<void(const nlohmann::json&)> on_change_;

    mutable std::mutex mutex_;
    bool up_ = false;
    bool known_ = false;
    std::int64_t since_us_ = 0;
    std::string reason_ = "not opened yet";
    std::int64_t reconnects_ = 0;
    std::int64_t open_failures_ = 0;
    std::int64_t last_exchange_us_ = 0;
    std::string last_exchange_what_;
    bool last_exchange_ok_ = false;

    // Controller thread only.
    std::int64_t last_exchange_mono_us_ = 0;
    std::int64_t next_attempt_us_ = 0;
    int backoff_ms_ = 0;
    bool opened_once_ = false;
};

// A wall-clock time as the API shows it (UTC text), or null for 0.
nlohmann::json time_or_null(std::int64_t wall_us);

}  // namespace vn::server
