#include "capture.h"

#include <cstdio>

namespace vn::cli {

std::string_view end_text(CaptureEnd end) {
    switch (end) {
    case CaptureEnd::empty:
        return "empty";
    case CaptureEnd::stopped:
        return "stopped";
    case CaptureEnd::link_failed:
        return "link-failed";
    case CaptureEnd::journal_failed:
        return "journal-failed";
    }
    return "?";
}

Capture::Capture(const JournalState& state, DurableFile& file, Controller& controller, Environment& env,
                 CaptureOptions options)
    : file_(file), controller_(controller), env_(env), options_(std::move(options)) {
    for (const StoredSale& s : state.sales) continuity_.remember(s);
    pending_ = state.pending;
    next_seq_ = state.next_seq;
}

std::string Capture::describe(const StoredSale& s) {
    std::string text = "#" + std::to_string(s.seq) + " nozzle " + s.nozzle + "  " + s.volume + " l x " + s.price +
                       " = " + s.amount + "  " + s.date + " " + s.time + "  checksum " +
                       (s.checksum_ok ? "ok" : "WRONG") + "  continuity " + s.continuity;
    if (s.layout == "paf") text += "  fiscal " + std::to_string(s.number);
    return text;
}

bool Capture::write(const Line& line) { return file_.append_durable(format_line(line)); }

bool Capture::acknowledge_pending(std::string_view how) {
    Line ack;
    ack.kind = "ack";
    ack.add("seq", pending_->seq).add("t", env_.wall_us()).add("how", std::string(how));
    if (!write(ack)) return false;
    pending_.reset();
    return true;
}

void Capture::show_progress() {
    if (!env_.live()) return;
    const double secs = static_cast<double>(env_.monotonic_us() - started_us_) / 1e6;
    const std::int64_t done = stats_.stored + stats_.again;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f/s", secs > 0 ? static_cast<double>(done) / secs : 0.0);
    std::string text = "capture " + controller_.link_name() + ": " + std::to_string(stats_.stored) +
                       (stats_.stored == 1 ? " sale" : " sales");
    if (stats_.again) text += " (+" + std::to_string(stats_.again) + " again)";
    text += ", " + std::string(rate);
    if (stats_.flagged)
        text += ", " + std::to_string(stats_.flagged) + " continuity flag" + (stats_.flagged == 1 ? "" : "s");
    if (!stats_.last_brief.empty()) text += " | last " + stats_.last_brief;
    env_.status(text);
}

// One presented sale: acknowledged again when it is the pending one,
// otherwise stored, made durable, then acknowledged. false: the journal
// cannot be written, and nothing more may be acknowledged.
bool Capture::handle(SaleRead& read) {
    StoredSale& s = read.sale;
    if (pending_) {
        if (s.reply == pending_->reply) {
            const std::int64_t seq = pending_->seq;
            controller_.acknowledge();
            if (!controller_.link_up()) return true;  // it may not have arrived: still pending
            const StoredSale again = *pending_;
            if (!acknowledge_pending(kAckAgain)) return false;
            unconfirmed_ = again;
            ++stats_.again;
            env_.line("sale #" + std::to_string(seq) +
                      " (stored before the restart) presented again: acknowledged, not stored twice");
            return true;
        }
        // Another sale: the controller took the pending one, so the
        // acknowledgement sent before reached it.
        if (!acknowledge_pending(kAckPresumed)) return false;
        ++stats_.presumed;
    }

    s.seq = next_seq_++;
    s.link = controller_.link_name();
    s.layout = options_.layout;
    continuity_.judge(s);
    s.time_us = env_.wall_us();
    if (!write(sale_line(s))) return false;  // not stored: never acknowledged
    const std::int64_t stored_us = env_.wall_us();
    pending_ = s;
    ++stats_.stored;
    stats_.last = describe(s);
    stats_.last_brief = "#" + std::to_string(s.seq) + " nozzle " + s.nozzle + " " + s.volume + " l = " + s.amount +
                        " " + s.time + (s.checksum_ok ? "" : " checksum WRONG") +
                        (continuity_flagged(s.continuity) ? " " + s.continuity : "");
    if (!s.checksum_ok) ++stats_.wrong_checksum;

    controller_.acknowledge();
    if (controller_.link_up()) {
        Line ack;
        ack.kind = "ack";
        ack.add("seq", s.seq).add("t", env_.wall_us()).add("how", std::string(kAckSent)).add("stored", stored_us);
        if (!write(ack)) return false;
        unconfirmed_ = *pending_;
        pending_.reset();
    } else {
        env_.line("sale #" + std::to_string(s.seq) +
                  ": the link dropped while acknowledging it; it stays pending until the controller is asked again");
    }

    if (!env_.live()) env_.line("sale " + stats_.last);
    if (continuity_flagged(s.continuity)) {
        ++stats_.flagged;
        env_.line("continuity " + s.continuity + " at sale #" + std::to_string(s.seq) + ": " + s.continuity_detail);
    }
    if (!s.checksum_ok)
        env_.line("sale #" + std::to_string(s.seq) + ": wrong checksum; stored with its verdict and acknowledged");
    return true;
}

CaptureEnd Capture::run() {
    started_us_ = env_.monotonic_us();
    Line start;
    start.kind = "start";
    start.add("t", env_.wall_us()).add("link", controller_.link_name()).add("layout", options_.layout);
    start.add("mode",
              options_.until_empty ? std::string("until-empty") : "poll-" + std::to_string(options_.poll_seconds));
    if (pending_) start.add("pending", pending_->seq);
    if (!write(start)) return CaptureEnd::journal_failed;
    if (pending_)
        env_.line("sale #" + std::to_string(pending_->seq) +
                  " was stored but its acknowledgement is not recorded: if the controller presents it again it is "
                  "acknowledged without being stored twice");

    CaptureEnd end = CaptureEnd::stopped;
    int empty_reads = 0, failed_opens = 0, dropped_reads = 0;
    bool opened = false;
    for (;;) {
        if (env_.stop_requested()) {
            end = CaptureEnd::stopped;
            break;
        }
        if (!opened || !controller_.link_up()) {
            if (unconfirmed_) {
                // The connection went before an exchange after the
                // acknowledgement: it may not have arrived.
                Line unsure;
                unsure.kind = "unsure";
                unsure.add("seq", unconfirmed_->seq).add("t", env_.wall_us());
                if (!write(unsure)) {
                    end = CaptureEnd::journal_failed;
                    break;
                }
                pending_ = unconfirmed_;
                unconfirmed_.reset();
            }
            if (controller_.open()) {
                if (opened) ++stats_.reopens;
                opened = true;
                failed_opens = 0;
                continue;
            }
            ++failed_opens;
            if (options_.until_empty && failed_opens >= options_.reopen_attempts) {
                end = CaptureEnd::link_failed;
                break;
            }
            env_.line("capture: cannot open " + controller_.link_name() + "; trying again");
            env_.sleep_ms(options_.until_empty ? 1000 : options_.poll_seconds * 1000);
            continue;
        }

        SaleRead read = controller_.read();
        ++stats_.reads;
        // A read that ended with the link gone is not used: the sale, if
        // it was one, is presented again once the link is back.
        if (!controller_.link_up()) {
            if (options_.until_empty && ++dropped_reads >= options_.reopen_attempts) {
                end = CaptureEnd::link_failed;
                break;
            }
            env_.sleep_ms(200);
            continue;
        }
        dropped_reads = 0;
        unconfirmed_.reset();  // an exchange went through after the last acknowledgement

        if (!read.valid) {
            ++empty_reads;
            show_progress();
            // The empty record twice in a row: a zero sale, which the read
            // takes out by itself, also reads as the empty record once.
            if (options_.until_empty) {
                if (empty_reads >= 2) {
                    end = CaptureEnd::empty;
                    break;
                }
                continue;
            }
            env_.sleep_ms(options_.poll_seconds * 1000);
            continue;
        }
        empty_reads = 0;
        if (!handle(read)) {
            end = CaptureEnd::journal_failed;
            break;
        }
        show_progress();
    }

    stats_.seconds = static_cast<double>(env_.monotonic_us() - started_us_) / 1e6;
    Line stop;
    stop.kind = "stop";
    stop.add("t", env_.wall_us()).add("end", std::string(end_text(end))).add("stored", stats_.stored);
    stop.add("again", stats_.again).add("flagged", stats_.flagged);
    if (pending_) stop.add("pending", pending_->seq);
    if (end != CaptureEnd::journal_failed) write(stop);
    return end;
}

}  // namespace vn::cli
