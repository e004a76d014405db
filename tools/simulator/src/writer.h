// Writes the simulator's output on one link from a thread of its own, so
// that delays, gaps and wire pacing never hold up the event loop.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vsim {

class LinkWriter {
public:
    using Clock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;

    // One stretch of output: wait `gap` after the previous piece (after the
    // job's origin for the first piece), then write `data`, waiting `byte_gap`
    // between its bytes when that is not zero.
    struct Piece {
        Ms gap{0};
        std::string data;
        Ms byte_gap{0};
    };

    struct Job {
        std::uint64_t conn = 0;  // handed to the sink, which may refuse it
        Clock::time_point origin = Clock::now();
        std::vector<Piece> pieces;
    };

    // Writes bytes on the link; false ends the job (connection gone).
    using Sink = std::function<bool(std::uint64_t conn, const char* data, std::size_t n)>;
    // Told what a job wrote, once it is over.
    using Done = std::function<void(const std::string& written)>;

    // baud > 0 paces the bytes at the wire rate of 8N1 (10 bits per byte).
    LinkWriter(Sink sink, int baud, Done done);
    ~LinkWriter();

    LinkWriter(const LinkWriter&) = delete;
    LinkWriter& operator=(const LinkWriter&) = delete;

    void submit(Job job);
    // Abandons every queued job and the one being written.
    void cancel_all();
    void stop();

private:
    void run();
    // Sleeps until `t`; false when the job was cancelled or the writer stops.
    bool wait_until(std::unique_lock<std::mutex>& lk, Clock::time_point t, std::uint64_t epoch);

    Sink sink_;
    Done done_;
    Clock::duration byte_time_{0};
    Clock::time_point line_free_{};

    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::pair<std::uint64_t, Job>> queue_;
    std::uint64_t epoch_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace vsim
