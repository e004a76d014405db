// The station as the server keeps it: the one queue in front of the
// controller link, the forecourt model it polls, and the capture of sales.
//
// One thread, the controller thread, is the only caller of the library's
// exports. It runs the client's capture loop (capture_adapter.h); whenever
// that loop waits (between sale reads, during a back-off) or is about to
// read a sale, the thread runs the jobs that request handlers posted, and
// polls the nozzle states and the live display when the poll is due. A
// request therefore waits at most for the exchange in progress (or the sale
// being stored and acknowledged), and the library's lock is never
// contended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events.h"
#include "journal.h"
#include "link.h"
#include "os.h"

namespace vn::server {

// One line on standard output with the time in front, flushed.
void log_line(const std::string& text);

struct StationOptions {
    cli::LinkTarget link;
    std::string journal_path = "sales.journal";
    int poll_seconds = 1;
    std::vector<int> positions;  // the nozzle positions shown (1-48)
    int price_decimals = 3;      // how the four price digits read as a price
    int queue_wait_ms = 10000;   // a job that waited longer is answered 504, not run
};

// A response body and its HTTP status, made on the controller thread.
struct Result {
    unsigned status = 200;
    std::string body;  // JSON
};

Result error_result(unsigned status, const std::string& error, const std::string& detail);

// The nozzle code of a position: two uppercase hexadecimal digits (10: "0A").
std::string nozzle_code(int position);
// The position of a code ("0a" and "0A" alike); 0 when it is not two
// hexadecimal digits of a position 1-48.
int nozzle_position(const std::string& code);
// The state letter's name: "free" for L, "fuelling" for A, ...
const char* state_name(char letter);

class Station {
public:
    Station(StationOptions options, Events& events);
    ~Station();

    // Opens the journal (for this process alone) and replays it: before start.
    bool open_journal(std::string& error);
    void start();
    void stop();

    // The one queue. run is called on the controller thread; expired
    // instead when the job waited longer than queue_wait_ms. false when
    // the queue is full or stopping (neither is called then).
    bool post(std::function<void()> run, std::function<void()> expired);

    bool has_nozzle(int position) const;
    const StationOptions& options() const { return options_; }
    // From memory, no exchange.
    std::string forecourt_json();
    std::string health_json();
    std::string link_json();

    // ---- on the controller thread only (jobs) ----
    Result mode(int position, char mode);
    Result price(int position, double price, int decimals);
    Result preset(int position, double value);
    Result totals(int position);
    Result read_price(int position);
    Result call(const std::vector<std::string>& args);

    // ---- the capture adapter's side (controller thread) ----
    bool stopping() const;
    // Jobs and polls until the deadline (monotonic microseconds) or a stop.
    void serve_until(std::int64_t deadline_us);
    // The jobs waiting now, and the poll when it is due.
    void serve_pending();
    // Opens the link, after the back-off since the last failure.
    bool open_link();
    // Whether the link is up; a change is logged and sent as a "link" event.
    bool link_up();
    void note_exchange(const char* what, bool ok);
    // Journal lines written by the capture.
    void journal_line(const cli::Line& line);
    void capture_ended(const std::string& end);
    void capture_message(const std::string& text);

private:
    struct Nozzle {
        int position = 0;
        std::string code;
        char letter = '?';
        std::string display = "0.00";
        std::string price_digits;
        std::int64_t read_us = 0;
        std::int64_t price_read_us = 0;
    };
    struct Job {
        std::int64_t queued_us;
        std::function<void()> run, expired;
    };

    void controller_thread();
    bool run_one_job();
    void poll();
    void set_link(bool up, const std::string& reason);
    Nozzle* nozzle(int position);
    std::string nozzle_json(const Nozzle& n) const;
    void publish_nozzle(const Nozzle& n);
    bool read_price_locked_out(int position, std::string& digits, double& raw);
    Result judge(const char* what, int position, unsigned code);
    std::string price_text(const std::string& digits) const;

    StationOptions options_;
    Events& events_;

    std::unique_ptr<cli::os::JournalFile> journal_;
    cli::JournalState replayed_;

    std::thread thread_;
    std::atomic<bool> stop_{false};

    std::mutex queue_mutex_;
    std::condition_variable queue_cv_;
    std::deque<Job> jobs_;

    // The model and the figures of health: written on the controller
    // thread, read by request handlers.
    mutable std::mutex state_mutex_;
    std::vector<Nozzle> nozzles_;
    bool link_up_ = false;
    bool link_known_ = false;
    std::int64_t link_since_us_ = 0;
    std::string link_reason_ = "not opened yet";
    std::int64_t reconnects_ = 0;
    std::int64_t open_failures_ = 0;
    std::int64_t last_exchange_us_ = 0;
    std::string last_exchange_what_;
    bool last_exchange_ok_ = false;
    std::int64_t polls_ = 0, failed_polls_ = 0, last_poll_us_ = 0;
    std::string last_poll_error_;
    std::int64_t served_ = 0, expired_ = 0;
    std::int64_t stored_ = 0, acknowledged_ = 0;
    bool capture_running_ = false;
    std::string capture_end_;
    std::string capture_message_;
    std::int64_t pending_seq_ = 0;

    // Controller thread only.
    std::int64_t next_poll_us_ = 0;
    std::int64_t next_attempt_us_ = 0;
    int backoff_ms_ = 0;
    bool opened_once_ = false;
};

}  // namespace vn::server
