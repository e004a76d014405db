/*
 * Shares one controller thread between queued commands, the poll with its follow-ups, and the
 * capture. Other threads only add to jobs_ under mutex_ and signal cv_; the thread that calls
 * serve takes jobs out and runs them outside the lock. serve loops, reading the clock and the
 * counters afresh after each piece of work or wait, and returns when the capture may go, the
 * deadline has passed or a stop is asked. The counters and times that steer it have no lock, so
 * they belong to that thread alone.
 */
#include "schedule.h"

#include <algorithm>
#include <chrono>

#include "os.h"

namespace vn::server {

namespace {

std::int64_t mono_us() { return cli::os::monotonic_us(); }

constexpr std::size_t kQueueLimit = 256;

}  // namespace

Schedule::Schedule(ScheduleOptions options, std::function<void()> poll, std::function<bool()> stopping,
                   std::function<std::int64_t()> last_exchange_us)
    : options_(options),
      poll_(std::move(poll)),
      stopping_(std::move(stopping)),
      last_exchange_us_(std::move(last_exchange_us)) {}

// Zero when the quiet wait is off, so that a comparison with the current time never waits.
std::int64_t Schedule::quiet_at() const { return options_.quiet_us ? last_exchange_us_() + options_.quiet_us : 0; }

bool Schedule::post(std::function<void()> run, std::function<void()> expired) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The stop is tested under the same lock that expire_all takes. Once stopping holds, no job
    // can slip in after the queue was emptied and stay unanswered.
    if (stopping_() || jobs_.size() >= kQueueLimit) return false;
    jobs_.push_back(Job{mono_us(), std::move(run), std::move(expired)});
    cv_.notify_all();
    return true;
}

void Schedule::wake() {
    std::lock_guard<std::mutex> lock(mutex_);
    woken_ = true;
    cv_.notify_all();
}

std::size_t Schedule::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size();
}

Schedule::Ran Schedule::run_one_job() {
    Job job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.empty()) return Ran::none;
        job = std::move(jobs_.front());
        // The job leaves the queue before it runs, and the lock is released, so handlers can post
        // while a slow command is on the line.
        jobs_.pop_front();
    }
    // Milliseconds against microseconds: 10000 ms become 10000000 us, and a job that waited
    // exactly that long still runs.
    if (mono_us() - job.queued_us > static_cast<std::int64_t>(options_.queue_wait_ms) * 1000) {
        ++expired_;
        job.expired();
        return Ran::expired;
    }
    ++served_;
    job.run();
    return Ran::command;
}

void Schedule::wait_for_job(std::int64_t until_us) {
    const std::int64_t now = mono_us();
    if (until_us <= now) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // At most 200 ms at a time: a stop request by signal wakes nobody.
    cv_.wait_for(lock, std::chrono::microseconds(std::min<std::int64_t>(until_us - now, 200000)),
                 [this] { return !jobs_.empty() || woken_; });
}

void Schedule::poll() {
    // The count starts again with each poll, and the next due time is taken from the poll's end,
    // so a slow poll does not make the next one due at once.
    poll_waited_ = 0;
    poll_();
    next_poll_us_ = mono_us() + static_cast<std::int64_t>(options_.poll_seconds) * 1000000;
}

void Schedule::before_read() { serve(Asking::read, 0); }

void Schedule::before_store() { serve(Asking::store, 0); }

void Schedule::serve_until(std::int64_t deadline_us) { serve(Asking::nothing, deadline_us); }

void Schedule::serve(Asking asking, std::int64_t deadline_us) {
    // Reset only for a read, so the store shares its turn's allowance: after three commands before
    // the read, one more may go before the store.
    if (asking == Asking::read) turn_commands_ = 0;
    const bool capture_asks = asking != Asking::nothing;
    for (;;) {
        if (stopping_()) return;
        const std::int64_t now = mono_us();
        const bool poll_due = now >= next_poll_us_ || !follow_ups_.empty();
        // Before a store the poll may not go, even when due, yet commands run meanwhile still
        // count towards its being owed.
        const bool poll_may = poll_due && asking != Asking::store;
        const bool poll_owed = poll_may && poll_waited_ >= kFairCommands;
        const bool capture_owed = capture_asks && turn_commands_ >= kFairCommands;
        if (!poll_owed && !capture_owed) {
            const Ran ran = run_one_job();
            // An expired job used no line time, so it neither starts a grace nor counts for
            // fairness.
            if (ran == Ran::expired) continue;
            if (ran == Ran::command) {
                last_command_us_ = mono_us();
                // poll_due was taken before the command ran, so a command during which the poll
                // came due is not counted.
                if (poll_due) ++poll_waited_;
                if (capture_asks) ++turn_commands_;
                continue;
            }
            // No command waits: the poll and the capture give the grace
            // after the last command to the next one.
            const std::int64_t grace_end = last_command_us_ + kGraceUs;
            if ((poll_may || capture_asks) && now < grace_end) {
                wait_for_job(capture_asks ? grace_end : std::min(grace_end, deadline_us));
                if (!capture_asks && mono_us() >= deadline_us && !poll_due) return;
                continue;
            }
        }
        // The poll before the capture's step when both may go, unless the
        // capture is owed and the poll is not.
        if (poll_may && (poll_owed || !capture_owed)) {
            // An owed poll skips the quiet wait, as an owed capture does below; otherwise a steady
            // run of commands could keep putting it off.
            if (!poll_owed && now < quiet_at()) {
                wait_for_job(quiet_at());
                continue;
            }
            if (!follow_ups_.empty()) {
                // Taken off the list before it runs, so work that adds another follow-up does not
                // disturb the one in hand.
                std::function<void()> work = std::move(follow_ups_.front());
                follow_ups_.pop_front();
                poll_waited_ = 0;
                work();
            } else {
                poll();
            }
            continue;
        }
        if (capture_asks) {
            if (!capture_owed && now < quiet_at()) {
                wait_for_job(quiet_at());
                continue;
            }
            return;
        }
        if (now >= deadline_us) return;
        // Nothing is due: sleep to the deadline or the next poll, whichever is sooner. A posted
        // job ends the sleep early.
        wait_for_job(std::min(deadline_us, next_poll_us_));
    }
}

void Schedule::expire_all() {
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(jobs_);
    }
    // Called outside the lock, so an expired callback may use the queue without deadlock.
    for (Job& j : left) j.expired();
}

}  // namespace vn::server
