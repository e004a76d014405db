#include "schedule.h"

#include <algorithm>
#include <chrono>

#include "os.h"

namespace vn::server {

namespace {

std::int64_t mono_us() { return cli::os::monotonic_us(); }

constexpr std::size_t kQueueLimit = 256;
constexpr std::int64_t kPollAfterCommandUs = 50000;

}  // namespace

Schedule::Schedule(ScheduleOptions options, std::function<void()> poll, std::function<bool()> stopping)
    : options_(options), poll_(std::move(poll)), stopping_(std::move(stopping)) {}

bool Schedule::post(std::function<void()> run, std::function<void()> expired) {
    std::lock_guard<std::mutex> lock(mutex_);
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

bool Schedule::run_one_job() {
    Job job;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    if (mono_us() - job.queued_us > static_cast<std::int64_t>(options_.queue_wait_ms) * 1000) {
        ++expired_;
        job.expired();
    } else {
        ++served_;
        job.run();
    }
    return true;
}

void Schedule::poll() {
    next_poll_us_ = mono_us() + static_cast<std::int64_t>(options_.poll_seconds) * 1000000;
    poll_();
}

void Schedule::poll_soon() { next_poll_us_ = std::min(next_poll_us_, mono_us() + kPollAfterCommandUs); }

void Schedule::serve_pending() {
    while (!stopping_() && run_one_job()) {
    }
    if (!stopping_() && mono_us() >= next_poll_us_) poll();
}

void Schedule::serve_until(std::int64_t deadline_us) {
    for (;;) {
        if (stopping_()) return;
        if (run_one_job()) continue;
        const std::int64_t now = mono_us();
        if (now >= next_poll_us_) {
            poll();
            continue;
        }
        if (now >= deadline_us) return;
        const std::int64_t until = std::min(deadline_us, next_poll_us_);
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::microseconds(std::min<std::int64_t>(until - now, 200000)),
                     [this] { return !jobs_.empty() || woken_; });
    }
}

void Schedule::expire_all() {
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        left.swap(jobs_);
    }
    for (Job& j : left) j.expired();
}

}  // namespace vn::server
