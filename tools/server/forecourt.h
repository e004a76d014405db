// The forecourt as the server shows it: each nozzle's state letter,
// running display and price as last read, and the poll that reads them
// (LeStStatus2; LeVisualizacao while a nozzle fuels; one price not yet
// known). A change is published as a "nozzle" or "price" event.
//
// The model is written on the controller thread and read by request
// handlers. The poll is the poller's exchanges only: when it runs, and
// when the reads it asks for follow, is the schedule's (schedule.h); the
// price read is the commands' (commands.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "controller.h"
#include "events.h"
#include "journal.h"
#include "link_watch.h"

namespace vn::server {

// The state letter's name: "free" for L, "fuelling" for A, ...
const char* state_name(char letter);

struct ForecourtOptions {
    std::vector<int> positions;  // the nozzle positions shown (1-48)
    int price_decimals = 3;      // how the four price digits read as a price
    int poll_seconds = 1;
    bool presets_amount = false;  // --preset-unit amount: shown as the forecourt's preset_unit
};

class Forecourt {
public:
    Forecourt(ForecourtOptions options, Events& events);

    bool has_nozzle(int position) const;
    // The nozzle's state letter as last polled; '?' when it is not known
    // or the reading is stale.
    char letter(int position) const;
    // The four price digits as a price ("5799" with 3 decimals: "5.799").
    std::string price_text(const std::string& digits) const;

    // ---- any thread ----
    // The body of /api/v1/forecourt (and of the "forecourt" event), made
    // once per change: the link object, the poll's settings, the nozzles.
    std::shared_ptr<const std::string> snapshot() const;
    nlohmann::json poller_json() const;  // the "poller" object of /health
    // The link changed (the link watch's object).
    void set_link(nlohmann::json link);

    // ---- controller thread ----
    // The poll: the states (LeStStatus2), one exchange. What it found to
    // read next, each an exchange of its own that the schedule runs as a
    // follow-up: the display while a nozzle fuels, and one price not yet
    // known (the commands read it). And what the poll found, for the
    // station's alarms. A poll that is not answered (or not made, the link
    // down) marks every nozzle stale, with the age of its last reading,
    // and asks for nothing more; the next answered one makes them fresh.
    struct PollNext {
        bool display = false;
        int unknown_price = 0;                          // a position, or 0
        enum class Kind { skipped, answered, failed };  // skipped: the link is down
        Kind kind = Kind::skipped;
        std::string reply;                // the status reply as it came ("" for none)
        int failed_in_a_row = 0;          // polls that failed since the last answered one
        std::int64_t last_answer_us = 0;  // when a status poll was last answered (wall; 0: never)
    };
    PollNext poll(LinkWatch& link);
    void read_display(LinkWatch& link);
    // A price read from the controller: published when it differs.
    void record_price(int position, const std::string& digits);
    // A sale stored: its volume is the nozzle's final display.
    void show_sale(const cli::StoredSale& sale);
    // After the link opened again: every price is read again.
    void forget_prices();
    // The authorisation that holds the nozzle (auth_desk.h: id, register,
    // state) or null; published as a "nozzle" event when it changed.
    void set_holder(int position, nlohmann::json holder);

private:
    struct Nozzle {
        int position = 0;
        std::string code;
        char letter = '?';
        std::string display = "0.00";
        std::string price_digits;
        std::int64_t read_us = 0;
        std::int64_t price_read_us = 0;
        bool stale = false;
        std::int64_t age_s = 0;  // of the last reading, when stale (as of the last poll)
        nlohmann::json holder;   // the authorisation that holds it, or null
    };
    // Marks every nozzle stale (under mutex_); the nozzles that became so.
    std::vector<std::string> mark_stale(std::int64_t now_us);
    Nozzle* nozzle(int position);
    std::string nozzle_json(const Nozzle& n) const;
    // A new snapshot from the model (under mutex_).
    void remake_snapshot();

    const ForecourtOptions options_;
    Events& events_;

    mutable std::mutex mutex_;
    std::vector<Nozzle> nozzles_;
    std::int64_t polls_ = 0, failed_polls_ = 0, last_poll_us_ = 0;
    std::string last_poll_error_;
    int failed_in_a_row_ = 0;
    std::int64_t last_answer_us_ = 0;
    nlohmann::json link_;

    // The snapshot, swapped whole: readers take the pointer and nothing
    // else under this lock.
    mutable std::mutex snapshot_mutex_;
    std::shared_ptr<const std::string> snapshot_;
};

}  // namespace vn::server
