// The station as the server keeps it: the parts (the link watch, the
// forecourt and its poll, the commands, the schedule of the line) put
// together around the one controller thread, the journal and the capture
// of sales.
//
// One thread, the controller thread, is the only caller of the library's
// exports. It drives the capture library's step (capture_adapter.h);
// whenever the step waits (between sale reads, during a back-off), is
// about to read a sale or to store one it read, the schedule (schedule.h)
// runs the jobs that request handlers posted and the poll when it is due,
// by rules it states. A request therefore waits for the exchange in
// progress, the acknowledgement of a sale being stored, and at worst a
// poll or a capture turn that waited behind a few commands; the library's
// lock is never contended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "alarms.h"
#include "auth_desk.h"
#include "capture.h"
#include "commands.h"
#include "controller.h"
#include "events.h"
#include "forecourt.h"
#include "journal.h"
#include "link.h"
#include "link_watch.h"
#include "log.h"
#include "os.h"
#include "sale_book.h"
#include "schedule.h"

namespace vn::server {

// The library's drain the server runs, as main.cpp chose it before the
// library loaded (docs/server.md "The drain"): the quiet drain unless the
// operator chose the standard one; the quick drain as the environment has it.
struct DrainInUse {
    bool quiet = true;
    bool quick = false;
    std::string set_by = "default";  // default, option (--drain or the config file) or environment
    nlohmann::json json_object() const {
        return {{"mode", quiet ? "quiet" : "standard"}, {"quick", quick}, {"set_by", set_by}};
    }
};

struct StationOptions {
    cli::LinkTarget link;
    std::string journal_path = "sales.journal";
    int poll_seconds = 1;
    std::vector<int> positions;   // the nozzle positions shown (1-48)
    int price_decimals = 3;       // how the four price digits read as a price
    int queue_wait_ms = 10000;    // a job that waited longer is answered 504, not run
    int max_unpaid = 0;           // payable sales a nozzle may have before an authorisation is refused (0: no limit)
    bool presets_amount = false;  // --preset-unit amount: the controller's presets are amounts
    DrainInUse drain;
};

class Station final : public Controller {
public:
    Station(StationOptions options, Events& events);
    ~Station();

    // Opens the journal (for this process alone) and replays it: before start.
    bool open_journal(std::string& error);
    void start();
    void stop();

    // The one queue (schedule.h).
    bool post(std::function<void()> run, std::function<void()> expired) override {
        return schedule_.post(std::move(run), std::move(expired));
    }

    bool has_nozzle(int position) const override { return forecourt_.has_nozzle(position); }
    const StationOptions& options() const { return options_; }
    int price_decimals() const override { return options_.price_decimals; }
    bool presets_amount() const override { return options_.presets_amount; }
    // From memory, no exchange.
    std::string forecourt_json() override;
    // The forecourt's body as made at its last change (forecourt.h).
    std::shared_ptr<const std::string> forecourt_snapshot() const { return forecourt_.snapshot(); }
    std::string health_json() override;
    std::string link_json();
    // The station's alarms (alarms.h): raised and cleared here, and by
    // whoever else watches a condition of the station.
    Alarms& alarms() { return alarms_; }
    SalesPage sales(std::int64_t after, std::size_t limit, const std::string& state) override {
        return events_.sales(after, limit, state);
    }

    // ---- sale states and registers (sale_book.h) ----
    std::string sale(std::int64_t seq) override { return events_.sale_text(seq); }
    Result change_state(std::int64_t seq, const std::string& kind, const std::string& name, std::int64_t seconds,
                        const std::string& payment) override {
        return book_.change(seq, kind, name, seconds, payment);
    }
    void note_command(const std::string& name, const std::string& what, const std::string& detail,
                      unsigned status) override {
        book_.note_command(name, what, detail, status);
    }
    std::string audit_json(std::int64_t after, std::size_t limit) override { return book_.audit_json(after, limit); }
    std::optional<Result> unpaid_refusal(int position) override { return book_.unpaid_refusal(position); }
    Result authorize(int position, const std::string& name, const std::string& limit,
                     const std::function<Result()>& send) override;
    Result cancel_authorization(std::int64_t id, const std::string& name) override;
    std::optional<Result> held_refusal(int position, const std::string& name, const char* what) override {
        return auth_.held_refusal(nozzle_code(position), name, what);
    }
    std::string authorization(std::int64_t id) override {
        const nlohmann::json a = auth_.json_of(id);
        return a.is_null() ? std::string() : a.dump();
    }
    // The capture's side of the authorisations (controller thread).
    AuthDesk& auth_desk() { return auth_; }

    // ---- on the controller thread only (jobs) ----
    Result mode(int position, char mode) override { return commands_.mode(position, mode); }
    // Answered once the controller acknowledged the change; the price is
    // then read back by a follow-up of its own (schedule.h: after the
    // commands that come back to back, once for all of them), which
    // updates the forecourt (and sends a "price" event when it changed).
    Result price(int position, double price, int decimals) override;
    Result preset(int position, double value) override { return commands_.preset(position, value); }
    Result totals(int position) override { return commands_.totals(position); }
    Result read_price(int position) override { return commands_.read_price(position); }
    Result call(const std::vector<std::string>& args) override { return commands_.call(args); }

    // ---- the capture adapter's side (controller thread) ----
    bool stopping() const;
    // Jobs and polls until the deadline (monotonic microseconds) or a stop.
    void serve_until(std::int64_t deadline_us) { schedule_.serve_until(deadline_us); }
    // Before a sale read, and between a read and the store of its sale:
    // what the schedule puts first (schedule.h).
    void before_read() { schedule_.before_read(); }
    void before_store() { schedule_.before_store(); }
    // Opens the link, after the back-off since the last failure.
    bool open_link();
    // Whether the link is up; a change is logged and sent as a "link" event.
    bool link_up() { return link_.up(); }
    void note_exchange(const char* what, bool ok) { link_.note_exchange(what, ok); }
    // What the capture did (stored, acknowledged, unsure, lines for
    // people), once its journal lines are durable.
    void capture_event(const cli::CaptureEvent& event);
    void capture_ended(const std::string& end);
    void capture_message(const std::string& text);

    // Reconnects in a row that make the "another owner" alarm, and the
    // answered polls in a row after which the line counts as settled.
    static constexpr int kOwnerReconnects = 3;
    static constexpr int kSettledPolls = 5;

private:
    void controller_thread();
    // The alarms a poll raises or clears (controller thread).
    void after_poll(const Forecourt::PollNext& outcome);
    void link_changed(const nlohmann::json& link);
    // The forecourt's word of who holds the nozzle, after an authorisation
    // changed.
    void show_holder(const std::string& nozzle);
    // The forecourt's poll, its display and price reads as follow-ups.
    void poll();

    StationOptions options_;
    Events& events_;
    std::atomic<bool> stop_{false};
    Alarms alarms_;

    LinkWatch link_;
    Forecourt forecourt_;
    Commands commands_;
    Schedule schedule_;

    // The capture's step and the sale states write through it, each line whole.
    std::unique_ptr<SharedJournal> journal_;
    SaleBook book_;
    AuthDesk auth_;
    cli::JournalState replayed_;

    std::thread thread_;
    std::set<int> readback_;
    // The line's settling (controller thread): reconnects since it last
    // settled, answered polls since the last reconnect or odd answer.
    bool opened_before_ = false;
    int reconnects_in_a_row_ = 0;
    int settled_polls_ = 0;  // positions whose price read-back is waiting (controller thread)

    // The capture's figures for /health: written on the controller
    // thread, read by request handlers.
    mutable std::mutex capture_mutex_;
    std::int64_t stored_ = 0, acknowledged_ = 0;
    bool capture_running_ = false;
    std::string capture_end_;
    std::string capture_message_;
    std::int64_t pending_seq_ = 0;
};

}  // namespace vn::server
