/*
 * Turns each queued job into bytes with a completion time apiece and hands them to the sink as
 * those times pass, on one worker thread. The mutex guards the queue, epoch and stop flag, and is
 * released around both callbacks so that submit and cancel_all need not wait for them.
 */
#include "writer.h"

#include <algorithm>

namespace vsim {

LinkWriter::LinkWriter(Sink sink, int baud, Done done) : sink_(std::move(sink)), done_(std::move(done)) {
    // 9600 baud gives 1041666 ns per byte; zero or less leaves the byte time at 0, so nothing is
    // paced.
    if (baud > 0)
        byte_time_ = std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(10'000'000'000LL / baud));
    thread_ = std::thread([this] { run(); });
}

LinkWriter::~LinkWriter() { stop(); }

void LinkWriter::submit(Job job) {
    std::lock_guard<std::mutex> lk(m_);
    queue_.emplace_back(epoch_, std::move(job));
    cv_.notify_all();
}

void LinkWriter::cancel_all() {
    std::lock_guard<std::mutex> lk(m_);
    // Clearing the queue misses the job already taken from it; that one sees its epoch is stale at
    // its next wait.
    ++epoch_;
    queue_.clear();
    cv_.notify_all();
}

void LinkWriter::stop() {
    {
        std::lock_guard<std::mutex> lk(m_);
        stop_ = true;
        cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

bool LinkWriter::wait_until(std::unique_lock<std::mutex>& lk, Clock::time_point t, std::uint64_t epoch) {
    return !cv_.wait_until(lk, t, [&] { return stop_ || epoch_ != epoch; });
}

void LinkWriter::run() {
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
        cv_.wait(lk, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return;
        auto [epoch, job] = std::move(queue_.front());
        queue_.pop_front();

        // When each byte is complete on the line. A byte is due after the
        // gap of its piece (or its byte gap); on a paced line it also has to
        // wait for the line and then takes one byte time to go out.
        std::string bytes;
        std::vector<Clock::time_point> done;
        Clock::time_point prev = line_free_;
        bool first = true;
        for (const Piece& piece : job.pieces) {
            for (std::size_t k = 0; k < piece.data.size(); ++k) {
                Clock::time_point due;
                if (first)
                    due = job.origin + piece.gap;
                else if (k == 0)
                    due = prev + piece.gap;
                else
                    due = prev + piece.byte_gap;
                first = false;
                // With a 1 ms byte time and a 5 ms byte gap, three bytes complete 1, 7 and 13 ms
                // after an origin on an idle line.
                prev = std::max(due, prev) + byte_time_;
                bytes += piece.data[k];
                done.push_back(prev);
            }
        }
        if (bytes.empty()) continue;

        std::size_t i = 0;
        while (i < bytes.size()) {
            if (!wait_until(lk, done[i], epoch)) break;
            const Clock::time_point now = Clock::now();
            // Bytes that fell due during the sleep or the last sink call go out together.
            std::size_t j = i + 1;
            while (j < bytes.size() && done[j] <= now) ++j;
            lk.unlock();
            const bool ok = sink_(job.conn, bytes.data() + i, j - i);
            lk.lock();
            if (!ok) break;
            i = j;
        }
        // A job cut short frees the line now, not at its planned end.
        line_free_ = i == bytes.size() ? done.back() : Clock::now();
        if (i > 0 && done_) {
            lk.unlock();
            done_(bytes.substr(0, i));
            lk.lock();
        }
    }
}

}  // namespace vsim
