// The one queue in front of the controller and the schedule of the line:
// request handlers post jobs from any thread; the controller thread, the
// only caller of the library, runs them and the poll when it is due,
// whenever the capture lets it (before a sale read, while it waits).
//
// It decides when, not what: a job is a closure, the poll is the
// forecourt's, and the capture is the adapter's (capture_adapter.h).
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
};

class Schedule {
public:
    // poll: the forecourt's poll; stopping: whether the server stops.
    Schedule(ScheduleOptions options, std::function<void()> poll, std::function<bool()> stopping);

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
    // Jobs and polls until the deadline (monotonic microseconds) or a stop.
    void serve_until(std::int64_t deadline_us);
    // The jobs waiting now, and the poll when it is due.
    void serve_pending();
    // The poll as soon as the line is free (the link opened).
    void poll_now() { next_poll_us_ = 0; }
    // A command changed a nozzle's state: the poll soon, but after a
    // command that follows at once.
    void poll_soon();
    // At the end: every job still waiting is answered, not run.
    void expire_all();

private:
    bool run_one_job();
    void poll();

    const ScheduleOptions options_;
    const std::function<void()> poll_;
    const std::function<bool()> stopping_;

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
};

}  // namespace vn::server
