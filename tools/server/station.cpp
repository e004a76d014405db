/*
 * Joins the controller's link, the sale journal, the schedule, the authorizations, the alarms and
 * the event stream into one running station. A single thread runs the capture; polls and commands
 * go through the schedule, and what the capture reports comes back through capture_event, which
 * passes each stored sale on to the event stream and the forecourt. The journal has to be opened
 * before the thread is started, since the thread uses it at once. The capture's counters, its end
 * and the pending sale's number are shared with the health report under capture_mutex_.
 */
#include "station.h"

#include <nlohmann/json.hpp>

#include "build_id.h"
#include "capture_adapter.h"
#include "continuity.h"
#include "exports.h"
#include "journal_export.h"

namespace vn::server {

using nlohmann::json;

namespace {

// The library's quiet drain counts the time the line was quiet before a
// call as drained, up to its 200 ms: the schedule waits for that much
// quiet before the poll and the capture. Not with the quick drain beside
// it, whose drains end at once on a quiet line with nothing outstanding:
// waiting 200 ms there would only hold the capture to a few sales a second.
std::int64_t line_quiet_us(const DrainInUse& drain) { return drain.quiet && !drain.quick ? 200000 : 0; }

// An empty list stands for every position from 1 to VELTRANOVA_POSITIONS; a list that names some
// is kept as given.
StationOptions with_positions(StationOptions o) {
    if (o.positions.empty())
        for (int p = 1; p <= VELTRANOVA_POSITIONS; ++p) o.positions.push_back(p);
    return o;
}

}  // namespace

// The parameter is moved away into options_, so the other members must be built from options_ and
// not from options.
Station::Station(StationOptions options, Events& events)
    : options_(with_positions(std::move(options))),
      events_(events),
      alarms_(events),
      link_(options_.link, events, [this](const json& link) { link_changed(link); }),
      forecourt_(
          ForecourtOptions{options_.positions, options_.price_decimals, options_.poll_seconds, options_.presets_amount},
          events),
      commands_(link_, forecourt_),
      schedule_(
          ScheduleOptions{options_.poll_seconds, options_.queue_wait_ms, line_quiet_us(options_.drain)},
          [this] { poll(); }, [this] { return stopping(); }, [this] { return link_.last_exchange_mono_us(); }),
      book_(events, alarms_, options_.max_unpaid) {
    // link_changed passes on changes only, so the forecourt is given the link's first state here.
    forecourt_.set_link(link_.json_object());
    auth_.set_listener(
        [this](const cli::Authorization& a, const cli::Line& line) { book_.note_authorization(a, line); });
}

// The thread works on this object's members, and destroying a std::thread that is still joinable
// ends the process, so it is joined first.
Station::~Station() { stop(); }

// On failure the error is set and journal_ stays as it was; start() must not follow, because the
// controller thread dereferences journal_.
bool Station::open_journal(std::string& error) {
    cli::os::SystemJournalDisk disk;
    cli::OpenedJournal opened = cli::open_journal(disk, options_.journal_path);
    if (!opened) {
        error = opened.error;
        return false;
    }
    // Made before the loads below: the book and the authorizations are both handed this journal.
    journal_ = std::make_unique<SharedJournal>(std::move(opened.file));
    replayed_ = std::move(opened.read.state);
    events_.load(replayed_.sales);
    book_.load(opened.read.parsed, *journal_);
    auth_.load(opened.read.parsed, *journal_);
    // Needs the authorizations loaded: the holders come from them.
    for (int p : options_.positions) show_holder(nozzle_code(p));
    book_.update_alarm();
    // A sale the journal holds as pending is shown in the health report from the start; 0 means
    // there is none.
    if (replayed_.pending) pending_seq_ = replayed_.pending->seq;
    log_line("journal " + options_.journal_path + (opened.created ? " (new)" : "") + ": " +
             std::to_string(replayed_.sales.size()) + " sales, next " + std::to_string(replayed_.next_seq) +
             (opened.read.report.empty() ? "" : ", " + opened.read.report));
    return true;
}

void Station::start() {
    {
        // Set before the thread exists. Set afterwards, it could overwrite the false that a
        // capture ending at once has just stored, and the health report would show it running for
        // good.
        std::lock_guard<std::mutex> lock(capture_mutex_);
        capture_running_ = true;
    }
    thread_ = std::thread([this] { controller_thread(); });
}

// The flag goes up before the wake, so that a schedule woken by it already finds stopping() true.
// A second call, such as the destructor's after an explicit stop, finds nothing left to join.
void Station::stop() {
    stop_ = true;
    schedule_.wake();
    if (thread_.joinable()) thread_.join();
}

// Either this station's own stop or the request made for the whole process ends the work.
bool Station::stopping() const { return stop_.load() || cli::os::stop_requested(); }

void Station::controller_thread() {
    // Holds the thread until the capture ends and gives the reason as text. After a stop the loop
    // below is passed over; after any other end it goes on serving in slices of one second,
    // looking for a stop between them.
    const std::string end = run_capture(*this, replayed_, *journal_);
    capture_ended(end);
    // The journal failed: no sale is read any more, the rest goes on.
    while (!stopping()) schedule_.serve_until(cli::os::monotonic_us() + 1000000);
    // Jobs still waiting are answered, not run.
    schedule_.expire_all();
}

bool Station::open_link() {
    // The wait before a new attempt is spent serving the schedule, so its jobs are not held up by
    // a link that is down. A stop may come meanwhile, hence the check that follows.
    if (cli::os::monotonic_us() < link_.next_attempt_us()) schedule_.serve_until(link_.next_attempt_us());
    if (stopping()) return false;
    if (!link_.open()) return false;
    // The first opening is no reconnect. Each later one adds to the count, which returns to 0 only
    // after kSettledPolls good polls with no failed one between them.
    if (opened_before_) {
        settled_polls_ = 0;
        if (++reconnects_in_a_row_ >= kOwnerReconnects)
            alarms_.raise(AlarmKind::another_owner,
                          "the link was opened again " + std::to_string(reconnects_in_a_row_) +
                              " times in a row without settling: another program may be using the controller");
    }
    opened_before_ = true;
    schedule_.poll_now();        // the states at once
    forecourt_.forget_prices();  // and the prices again
    return true;
}

void Station::poll() {
    const Forecourt::PollNext next = forecourt_.poll(link_);
    after_poll(next);
    // The extra reads are queued as follow-ups instead of being made inside the poll. The link may
    // have dropped by the time they run, so each looks at it again.
    if (next.display)
        schedule_.follow_up([this] {
            if (link_.up()) forecourt_.read_display(link_);
        });
    // Holds a position, with 0 for none. It is copied into the job because next is gone when the
    // job runs.
    if (next.unknown_price)
        schedule_.follow_up([this, position = next.unknown_price] {
            if (link_.up()) commands_.read_price(position);
        });
}

Result Station::authorize(int position, const std::string& name, const std::string& limit,
                          const std::function<Result()>& send) {
    const char letter = forecourt_.letter(position);
    Result r = auth_.authorize(nozzle_code(position), name, limit, letter == 'A' || letter == 'C', send);
    // Done whatever the result, so that the forecourt shows the holder auth_ now has, also after a
    // refusal.
    show_holder(nozzle_code(position));
    return r;
}

void Station::show_holder(const std::string& nozzle) {
    // A nozzle code that gives position 0 belongs to no position and is passed over.
    if (const int position = nozzle_position(nozzle)) forecourt_.set_holder(position, auth_.holder_json(nozzle));
}

Result Station::cancel_authorization(std::int64_t id, const std::string& name) {
    const nlohmann::json a = auth_.json_of(id);
    // Without an object for this id the position is 0: nothing is polled, the letter is '?' and
    // auth_ still gives the answer.
    const int position = a.is_object() ? nozzle_position(a["nozzle"].get<std::string>()) : 0;
    // The nozzle's state decides what the cancel sends: read now (one
    // status exchange) for one that still holds its nozzle, so that a
    // customer who lifted it since the last poll gets the stop, not a
    // block; as last polled when the read fails.
    if (position && a.value("state", "") != "ended") after_poll(forecourt_.poll(link_));
    const char letter = position ? forecourt_.letter(position) : '?';
    Result r = auth_.cancel(id, name, letter, [this, position](char m) { return commands_.mode(position, m); });
    if (position) show_holder(nozzle_code(position));
    return r;
}

Result Station::price(int position, double value, int decimals) {
    Result r = commands_.price(position, value, decimals);
    // One read-back for changes back to back.
    if (r.status == 200 && readback_.insert(position).second)
        schedule_.follow_up([this, position] {
            // Taken out before the read, so that a change made from here on queues a read-back of
            // its own.
            readback_.erase(position);
            commands_.read_price(position);
        });
    return r;
}

void Station::link_changed(const json& link) {
    forecourt_.set_link(link);
    if (link["up"].get<bool>()) {
        alarms_.clear(AlarmKind::link_down);
    } else {
        alarms_.raise(AlarmKind::link_down,
                      "the link " + link["link"].get<std::string>() + " is down: " + link["reason"].get<std::string>());
        alarms_.clear(AlarmKind::controller_silent);  // the link says it
    }
}

void Station::after_poll(const Forecourt::PollNext& o) {
    using Kind = Forecourt::PollNext::Kind;
    // A skipped poll says nothing about the controller: alarms and counts stay as they are.
    if (o.kind == Kind::skipped) return;
    if (o.kind == Kind::failed) {
        settled_polls_ = 0;
        // A frame, but not the status reply: the answer to a frame this
        // server did not send.
        const bool foreign = o.reply.size() >= 2 && o.reply.front() == '(' && o.reply.back() == ')';
        // The size test comes first because front() and back() are undefined on an empty reply; a
        // lone parenthesis is not taken as a frame either.
        if (foreign) {
            alarms_.raise(AlarmKind::another_owner, "the controller answered the status poll with " + o.reply +
                                                        ": another program may be using the controller");
        } else {
            alarms_.raise(AlarmKind::controller_silent,
                          "the controller does not answer the status poll (last answer: " +
                              (o.last_answer_us ? cli::utc_text(o.last_answer_us) : std::string("none")) + ")");
        }
        return;
    }
    alarms_.clear(AlarmKind::controller_silent);
    // One failed poll sets this count back to 0, so the good polls must come in a row before the
    // other-owner alarm is cleared.
    if (++settled_polls_ >= kSettledPolls) {
        reconnects_in_a_row_ = 0;
        alarms_.clear(AlarmKind::another_owner);
    }
}

std::string Station::link_json() { return link_.json_object().dump(); }

std::string Station::forecourt_json() { return *forecourt_snapshot(); }

std::string Station::health_json() {
    // Taken once, so that the status, the reason and the link printed in one report agree with
    // each other.
    const json link = link_.json_object();
    const bool up = link["up"].get<bool>();
    const std::size_t clients = events_.clients();
    const std::size_t sales = events_.sale_count();
    const std::int64_t last_seq = events_.last_seq();
    const std::size_t waiting = schedule_.waiting();
    json j{{"build", VN_BUILD_ID},  // the build's id (build_id.h)
           {"link", link},
           {"last_exchange", link_.last_exchange_json()},
           {"poller", forecourt_.poller_json()},
           {"queue", {{"waiting", waiting}, {"served", schedule_.served()}, {"expired", schedule_.expired()}}},
           {"events", {{"clients", clients}}},
           {"open_failures", link_.open_failures()},
           {"drain", options_.drain.json_object()}};
    {
        std::lock_guard<std::mutex> lock(capture_mutex_);
        const bool ok = up && capture_running_ && !alarms_.any();
        j["status"] = ok ? "ok" : "degraded";
        // The first alarm's text comes first, then the capture's end, then the link. With no
        // alarm, a capture that ended and a link that is down, the reason names the capture.
        std::string reason = alarms_.first_text();
        if (reason.empty() && !capture_running_) reason = "the capture ended: " + capture_end_;
        if (reason.empty() && !up) reason = "the link is down: " + link["reason"].get<std::string>();
        j["reason"] = ok ? json(nullptr) : json(reason);
        j["alarms"] = alarms_.json_list();
        j["journal"] = {{"path", options_.journal_path},
                        {"sales", sales},
                        {"last_seq", last_seq},
                        {"damaged_lines", replayed_.damaged},
                        {"pending", pending_seq_ ? json(pending_seq_) : json(nullptr)}};
        j["capture"] = {{"running", capture_running_},
                        {"stored", stored_},
                        {"acknowledged", acknowledged_},
                        {"end", capture_end_.empty() ? json(nullptr) : json(capture_end_)},
                        {"message", capture_message_}};
    }
    return j.dump();
}

// ---- what the capture did ----

void Station::capture_event(const cli::CaptureEvent& e) {
    using Kind = cli::CaptureEvent::Kind;
    switch (e.kind) {
    case Kind::stored: {
        {
            // Held for the counters only, and released before the calls below into the other
            // parts.
            std::lock_guard<std::mutex> lock(capture_mutex_);
            ++stored_;
            pending_seq_ = e.sale.seq;
        }
        // Comes before show_holder, so that the holder shown already takes this sale into account.
        auth_.stored(e.sale);
        if (e.sale.authorization) show_holder(e.sale.nozzle);
        events_.publish_sale(e.sale);
        book_.update_alarm();
        forecourt_.show_sale(e.sale);
        // Each stands until a later sale is read whole and in order.
        const std::string seq = std::to_string(e.sale.seq);
        if (cli::continuity_flagged(e.sale.continuity))
            alarms_.raise(AlarmKind::continuity_gap,
                          "sale " + seq + ": " + e.sale.continuity +
                              (e.sale.continuity_detail.empty() ? "" : " (" + e.sale.continuity_detail + ")"));
        else
            alarms_.clear(AlarmKind::continuity_gap);
        if (!e.sale.checksum_ok)
            alarms_.raise(AlarmKind::wrong_checksum, "sale " + seq + " was read with a wrong checksum");
        else
            alarms_.clear(AlarmKind::wrong_checksum);
        break;
    }
    case Kind::acknowledged: {
        events_.acknowledged(e.seq, e.how, e.time_us);
        std::lock_guard<std::mutex> lock(capture_mutex_);
        ++acknowledged_;
        // Cleared only by its own number: with 42 pending, an acknowledgement of 41 leaves 42
        // standing.
        if (pending_seq_ == e.seq) pending_seq_ = 0;
        break;
    }
    case Kind::unsure: {
        events_.unsure(e.seq);
        std::lock_guard<std::mutex> lock(capture_mutex_);
        // The sale stays pending and is not counted as acknowledged; a later acknowledged event
        // with the same number clears it.
        pending_seq_ = e.seq;
        break;
    }
    case Kind::note:
    case Kind::shown:
        capture_message(e.text);
        break;
    case Kind::stale:
    case Kind::unreadable:
    case Kind::ended:
        break;  // the notes beside them say it; the end is run_capture's
    }
}

void Station::capture_ended(const std::string& end) {
    {
        // The flag and the reason change under one lock, so the health report cannot show an ended
        // capture without its reason.
        std::lock_guard<std::mutex> lock(capture_mutex_);
        capture_running_ = false;
        capture_end_ = end;
    }
    if (end != "stopped") log_line("capture ended: " + end + "; no sale is read any more");
    // run_capture hands back only text, so the journal's failure is recognised by comparing with
    // the text for that end.
    if (end == cli::end_text(cli::CaptureEnd::journal_failed))
        alarms_.raise(AlarmKind::journal_not_writable,
                      "the journal " + options_.journal_path + " cannot be written: no sale is read any more");
}

void Station::capture_message(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(capture_mutex_);
        capture_message_ = text;
    }
    // Tests for a text that starts with these words. Such a message is left out of the log, but
    // the health report has it already.
    if (text.rfind("capture: cannot open", 0) == 0) return;  // the station's own link lines say it
    log_line(text);
}

}  // namespace vn::server
