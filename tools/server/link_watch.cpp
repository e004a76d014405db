/*
 * Opens the controller link, notices its loss, and turns both into a state that other threads can
 * read as JSON. open and up ask the library and hand what they find to set, which stores a change,
 * calls the owner's callback and then publishes the event. Fields shared with request handlers sit
 * behind mutex_; the back-off fields belong to the controller thread and go without it.
 */
#include "link_watch.h"

#include <algorithm>

#include "journal_export.h"
#include "log.h"
#include "os.h"

namespace vn::server {

using nlohmann::json;

namespace {

constexpr int kBackoffFirstMs = 1000;
constexpr int kBackoffMaxMs = 30000;

}  // namespace

json time_or_null(std::int64_t us) { return us ? json(cli::utc_text(us)) : json(nullptr); }

LinkWatch::LinkWatch(cli::LinkTarget target, Events& events, std::function<void(const nlohmann::json&)> on_change)
    : target_(std::move(target)), events_(events), on_change_(std::move(on_change)) {}

void LinkWatch::set(bool up, const std::string& reason) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first report counts as a change even when it says down, since up_ starts out false.
        changed = !known_ || up != up_;
        known_ = true;
        if (changed) {
            up_ = up;
            since_us_ = cli::os::wall_us();
            reason_ = reason;
        }
    }
    if (!changed) return;
    log_line("link " + name() + (up ? " up" : " down") + ": " + reason);
    // json_object takes mutex_ itself, so set must have released it by now; std::mutex is not
    // recursive.
    const nlohmann::json now = json_object();
    on_change_(now);
    events_.publish("link", now.dump());
}

bool LinkWatch::known_up() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return up_;
}

bool LinkWatch::up() {
    const bool up = cli::link_up(target_);
    bool was;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        was = up_ && known_;
    }
    // Only a fall from up is reported here; a link that comes back is announced by open.
    if (was && !up) set(false, "the connection dropped");
    return up;
}

bool LinkWatch::open() {
    const bool ok = cli::open_link(target_);
    note_exchange(target_.kind == cli::LinkTarget::Kind::tcp ? "InicializaSocket2" : "InicializaSerial", ok);
    if (ok) {
        backoff_ms_ = 0;
        next_attempt_us_ = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The first open is no reconnect.
            if (opened_once_) ++reconnects_;
        }
        set(true, opened_once_ ? "reconnected" : "opened");
        opened_once_ = true;
        return true;
    }
    // Failures in a row wait 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as 32000 is cut to
    // the limit.
    backoff_ms_ = backoff_ms_ ? std::min(backoff_ms_ * 2, kBackoffMaxMs) : kBackoffFirstMs;
    next_attempt_us_ = cli::os::monotonic_us() + static_cast<std::int64_t>(backoff_ms_) * 1000;
    bool first_failure;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++open_failures_;
        // Read before set changes the state: later failures of the same outage are only logged,
        // with no event.
        first_failure = !known_ || up_;
    }
    const std::string why = "cannot open; next attempt in " + std::to_string(backoff_ms_ / 1000) + " s";
    if (first_failure)
        set(false, why);
    else
        log_line("link " + name() + ": " + why);
    return false;
}

void LinkWatch::note_exchange(const char* what, bool ok) {
    last_exchange_mono_us_ = cli::os::monotonic_us();
    std::lock_guard<std::mutex> lock(mutex_);
    last_exchange_us_ = cli::os::wall_us();
    last_exchange_what_ = what;
    last_exchange_ok_ = ok;
}

json LinkWatch::json_object() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nlohmann::json{{"link", name()},
                          {"up", up_},
                          {"since", time_or_null(since_us_)},
                          {"reason", reason_},
                          {"reconnects", reconnects_}};
}

json LinkWatch::last_exchange_json() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nlohmann::json{
        {"at", time_or_null(last_exchange_us_)}, {"what", last_exchange_what_}, {"ok", last_exchange_ok_}};
}

std::int64_t LinkWatch::open_failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_failures_;
}

}  // namespace vn::server
