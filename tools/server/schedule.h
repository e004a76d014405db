// The one queue in front of the controller and the schedule of the line.
// Request handlers post jobs (commands) from any thread; the controller
// thread, the only caller of the library, runs them, the forecourt's poll
// and the capture's steps in this order:
//
// - Commands first: a command waiting goes before the poll and before the
//   capture's next step.
// - A grace after each command (kGraceUs): the poll and the capture's next
//   step wait that long for another command, so that commands sent back to
//   back follow each other with nothing between them.
// - A poll that comes due while commands go waits for the grace after the
//   last of them: the next poll is counted from the last command.
// - Follow-ups (a price's read-back after its change; the display and an
//   unknown price that a poll found to read) go where the poll goes,
//   before it, one exchange at a time: after the grace, when no command
//   waits. A poll is then one exchange, and so is each follow-up.
// - Fairness (kFairCommands): neither the poll (with the follow-ups) nor
//   the capture waits behind more than that many commands. A due poll or
//   follow-up that has seen them go goes before the next command; so does
//   a capture turn (its read, and for a sale its store and
//   acknowledgement), whose commands are counted from its read's request
//   to its acknowledgement.
// - With the library's quiet drain, the poll, a follow-up and the
//   capture's next step first wait (serving commands) until the line has
//   been quiet for the drain's time, unless owed (ScheduleOptions).
// - The capture's turn is split where commands may enter: between a read
//   and the store of its sale, and between an acknowledgement and the next
//   read. Never between a store and its acknowledgement (the adapter asks
//   for no schedule there), and never between a settle and the read it
//   prepares.
//
// It decides when, not what: a job is a closure, the poll is the
// forecourt's, the capture's steps are the adapter's (capture_adapter.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace vn::server {

struct ScheduleOptions {
    int poll_seconds = 1;
    int queue_wait_ms = 10000;  // a job that waited longer is answered, not run
    // With the library's quiet drain (the server's default), the time
    // its drains listen for since the line was last used (200 ms): the
    // poll, a follow-up and the capture's next step wait until the line has
    // been quiet that long, serving the commands that come meanwhile, so
    // that their exchange goes out at once and a command never waits behind
    // their drain. 0: off (the drains listen inside the exchange anyway;
    // and with the quick drain, whose drains end at once on a quiet line).
    std::int64_t quiet_us = 0;
};

class Schedule {
public:
    static constexpr std::int64_t kGraceUs = 50000;
    static constexpr int kFairCommands = 4;

    // poll: the forecourt's poll; stopping: whether the server stops;
    // last_exchange_us: when the last exchange ended (monotonic).
    Schedule(ScheduleOptions options, std::function<void()> poll, std::function<bool()> stopping,
             std::function<std::int64_t()> last_exchange_us);

    // ---- any thread ----
    // run is called on the controller thread; expired instead when the
    // job waited longer than queue_wait_ms. false when the queue is full
    // or stopping (neither is called then).
    bool post(std::function<void()> run, std::function<void()> expired);
    // Wakes the controller thread (a stop).
    void wake();
    std::size_t waiting();
    std::int64_t served() const { return served_.load(); }
    std::int64_t expired() const { return expired_.load(); }

    // ---- controller thread ----
    // The capture waits (between reads, a back-off): commands and polls
    // until the deadline (monotonic microseconds) or a stop.
    void serve_until(std::int64_t deadline_us);
    // The capture is about to read (a new turn): returns when the read
    // may go.
    void before_read();
    // The capture has read a sale and is about to store it: the commands
    // that may go first (no poll: the sale in hand waits for commands
    // only).
    void before_store();
    // The poll as soon as the line is free (the link opened).
    void poll_now() { next_poll_us_ = 0; }
    // Work that follows a command and need not hold up the next one: run
    // as the poll is, before it.
    void follow_up(std::function<void()> work) { follow_ups_.push_back(std::move(work)); }
    // At the end: every job still waiting is answered, not run.
    void expire_all();

private:
    enum class Asking { nothing, read, store };
    enum class Ran { none, command, expired };
    void serve(Asking asking, std::int64_t deadline_us);
    Ran run_one_job();
    void poll();
    // Until a job is posted, a wake or `until_us`.
    void wait_for_job(std::int64_t until_us);
    // With quiet_us: when the line will have been quiet long enough.
    std::int64_t quiet_at() const;

    const ScheduleOptions options_;
    const std::function<void()> poll_;
    const std::function<bool()> stopping_;
    const std::function<std::int64_t()> last_exchange_us_;

    struct Job {
        std::int64_t queued_us;
        std::function<void()> run, expired;
    };
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Job> jobs_;
    bool woken_ = false;
    std::atomic<std::int64_t> served_{0}, expired_{0};

    // Controller thread only.
    std::int64_t next_poll_us_ = 0;
    std::deque<std::function<void()>> follow_ups_;
    std::int64_t last_command_us_ = 0;  // when the last command ended
    int poll_waited_ = 0;               // commands run since the poll (or a follow-up) came due
    int turn_commands_ = 0;             // commands run in the capture's turn
};

}  // namespace vn::server
