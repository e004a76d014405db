// The capture loop's fakes: a controller whose buffer reads present and
// acknowledgements take, with faults armed on cue; a durable file in
// memory; a process whose clock moves only when the loop looks at it or
// sleeps. Everything that happens is logged in one order.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "journal.h"

namespace vn::cli::test {

// What happened, in order, across the controller and the file.
using Events = std::vector<std::string>;

inline StoredSale decoded(const std::string& reply, const std::string& nozzle = "01",
                          const std::string& volume = "10.00", const std::string& totalizer = "") {
    StoredSale s;
    s.nozzle = nozzle;
    s.volume = volume;
    s.price = "4.001";
    s.amount = "40.01";
    s.date = "23/12/2024";
    s.time = "05:53";
    s.duration = "00:03:00";
    s.totalizer = totalizer;
    s.checksum_ok = true;
    s.status_zero = true;
    s.reply = reply;
    return s;
}

// The controller's buffer: reads present the oldest sale, an
// acknowledgement takes it away. Faults are armed for the next read or ack.
class FakeController final : public Controller {
public:
    explicit FakeController(Events& events) : events_(events) {}

    std::deque<StoredSale> buffer;
    bool up = false;
    int opens = 0;
    int failing_opens = 0;              // the next opens fail
    bool drop_at_ack = false;           // the link goes down and the acknowledgement is lost
    bool drop_after_ack = false;        // the acknowledgement arrives, then the link goes
    bool lose_ack_quietly = false;      // the acknowledgement does not arrive; the link stays up for now
    int silent_reads_before_next = 0;   // reads that get no answer first
    bool silent = false;                // no read gets an answer
    std::deque<std::string> not_sales;  // answers that are no sale, one per read, first
    // Late copies of earlier replies on their way: the next read gets the
    // front one instead of the presentation, unless the line settles first.
    std::deque<StoredSale> copies;
    bool ignore_acks = false;  // acknowledgements arrive and do not take the sale
    int acks = 0;
    int settles = 0;
    std::function<void()> on_read;

    std::string link_name() const override { return "fake"; }
    bool open() override {
        ++opens;
        if (failing_opens > 0) {
            --failing_opens;
            events_.push_back("open failed");
            return false;
        }
        events_.push_back("open");
        up = true;
        return true;
    }
    bool link_up() override { return up; }
    SaleRead read() override {
        if (on_read) on_read();
        SaleRead r;
        if (!up) {
            events_.push_back("read: no link");
            return r;
        }
        if (lost_ack_pending_) {  // the connection the lost ack went on is gone
            lost_ack_pending_ = false;
            up = false;
            events_.push_back("read: link dropped");
            return r;
        }
        if (silent || silent_reads_before_next > 0) {
            if (silent_reads_before_next > 0) --silent_reads_before_next;
            events_.push_back("read: no answer");
            return r;
        }
        if (!not_sales.empty()) {
            r.outcome = ReadOutcome::not_a_sale;
            r.reply = not_sales.front();
            not_sales.pop_front();
            events_.push_back("read: not a sale " + r.reply);
            return r;
        }
        if (!copies.empty()) {
            r.outcome = ReadOutcome::sale;
            r.sale = copies.front();
            copies.pop_front();
            events_.push_back("read copy " + r.sale.reply);
            return r;
        }
        if (buffer.empty()) {
            r.outcome = ReadOutcome::empty;
            events_.push_back("read: empty");
            return r;
        }
        r.outcome = ReadOutcome::sale;
        r.sale = buffer.front();
        events_.push_back("read " + r.sale.reply);
        return r;
    }
    void settle() override {
        ++settles;
        copies.clear();  // they arrive and are drained
        events_.push_back("settle");
    }
    void acknowledge() override {
        if (drop_at_ack) {
            drop_at_ack = false;
            up = false;
            events_.push_back("ack lost, link down");
            return;
        }
        if (lose_ack_quietly) {
            lose_ack_quietly = false;
            lost_ack_pending_ = true;
            events_.push_back("ack lost");
            return;
        }
        ++acks;
        events_.push_back("ack " + (buffer.empty() ? std::string("(nothing)") : buffer.front().reply));
        if (!buffer.empty() && !ignore_acks) buffer.pop_front();
        if (drop_after_ack) {
            drop_after_ack = false;
            up = false;
            events_.push_back("link down");
        }
    }

private:
    Events& events_;
    bool lost_ack_pending_ = false;
};

class FakeFile final : public DurableFile {
public:
    explicit FakeFile(Events& events) : events_(events) {}
    std::string bytes;
    int fail_from_write = -1;  // this write and all after it fail
    std::string why;           // the system's words for the failure
    int writes = 0;
    std::string error() const override { return why; }
    std::function<void(const Line&)> on_write;

    bool append_durable(std::string_view data) override {
        const int n = writes++;
        if (fail_from_write >= 0 && n >= fail_from_write) {
            events_.push_back("write failed");
            return false;
        }
        bytes.append(data);
        const std::optional<Line> line = parse_line(data.substr(0, data.size() - 1));
        events_.push_back("durable " + (line ? line->kind + (line->get("seq") ? " #" + *line->get("seq") : "") +
                                                   (line->get("how") ? " " + *line->get("how") : "")
                                             : std::string("?")));
        if (on_write && line) on_write(*line);
        return true;
    }

private:
    Events& events_;
};

class FakeEnv final : public Environment {
public:
    std::int64_t now = 1734950000000000;
    bool stop = false;
    std::vector<int> sleeps;
    std::vector<std::string> lines;
    std::function<void()> on_sleep;

    std::int64_t wall_us() override { return now += 10; }
    std::int64_t monotonic_us() override { return now += 10; }
    bool stop_requested() override { return stop; }
    void sleep_ms(int ms) override {
        sleeps.push_back(ms);
        now += std::int64_t{ms} * 1000;
        if (on_sleep) on_sleep();
    }
    bool live() override { return false; }
    void line(const std::string& text) override { lines.push_back(text); }
    void status(const std::string&) override {}
};

}  // namespace vn::cli::test
