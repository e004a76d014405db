/*
 * Reads sales from the controller one at a time, appends each to a durable journal and only then
 * acknowledges it, so a crash can leave a sale unacknowledged but not lost. The constructor
 * rebuilds the duplicate index, the continuity tracker and the pending sale from the replayed
 * journal; run then loops over open, read and handle until it is stopped or meets an end
 * condition. Two slots follow the last sale: pending_ is stored without a recorded
 * acknowledgement, and unconfirmed_ is acknowledged with no later exchange to show that it
 * arrived. A failed journal write ends the run.
 */
#include "capture.h"

#include <cstdio>

namespace vn::cli {

// These words go into the stop line's end field and the console summary. The switch has no
// default, so "?" is reached only by a value outside the enumeration.
std::string_view end_text(CaptureEnd end) {
    switch (end) {
    case CaptureEnd::empty:
        return "empty";
    case CaptureEnd::stopped:
        return "stopped";
    case CaptureEnd::link_failed:
        return "link-failed";
    case CaptureEnd::silent:
        return "silent";
    case CaptureEnd::unreadable:
        return "unreadable";
    case CaptureEnd::journal_failed:
        return "journal-failed";
    }
    return "?";
}

// Sales are replayed in journal order because Index::add overwrites: of two sales with the same
// reply, the later one is the one found.
Capture::Capture(const JournalState& state, DurableFile& file, Controller& controller, Environment& env,
                 CaptureOptions options)
    : file_(file), controller_(controller), env_(env), options_(std::move(options)) {
    for (const StoredSale& s : state.sales) {
        continuity_.remember(s);
        index_.add(s);
    }
    pending_ = state.pending;
    next_seq_ = state.next_seq;
}

// A sale number repeats once the controller's counter wraps: only a recent
// one makes a presentation doubtful.
constexpr std::int64_t kNumberWindow = 5000;

// A number is indexed only if it is not 0 and the sale is of the paf layout or carries a
// totalizer; match applies the same test, so the two must change together.
void Capture::Index::add(const StoredSale& s) {
    by_reply[s.reply] = s.seq;
    if (s.number != 0 && (s.layout == "paf" || !s.totalizer.empty())) by_number[s.number] = s.seq;
}

// Returns the earlier sale's seq, or 0 for no match. An equal reply matches at any distance, a
// number only within the window: with next_seq 6000, a sale at seq 1000 matches (6000 - 1000 =
// 5000), while one at 999 does not.
std::int64_t Capture::Index::match(const StoredSale& s, std::int64_t next_seq) const {
    if (const auto it = by_reply.find(s.reply); it != by_reply.end()) return it->second;
    if (s.number == 0 || (s.layout != "paf" && s.totalizer.empty())) return 0;
    if (const auto it = by_number.find(s.number); it != by_number.end() && next_seq - it->second <= kNumberWindow)
        return it->second;
    return 0;
}

std::string Capture::describe(const StoredSale& s) {
    std::string text = "#" + std::to_string(s.seq) + " nozzle " + s.nozzle + "  " + s.volume + " l x " + s.price +
                       " = " + s.amount + "  " + s.date + " " + s.time + "  checksum " +
                       (s.checksum_ok ? "ok" : "WRONG") + "  continuity " + s.continuity;
    if (s.layout == "paf") text += "  fiscal " + std::to_string(s.number);
    return text;
}

// All journal lines of this class pass through here, and true means the append was reported
// durable. Callers must not move pending_ or acknowledge a new sale on false.
bool Capture::write(const Line& line) { return file_.append_durable(format_line(line)); }

void Capture::write_failed(const std::string& what) {
    const std::string why = file_.error();
    env_.line("capture: cannot write " + what + " to the journal" + (why.empty() ? "" : ": " + why) +
              (pending_ || what.rfind("sale", 0) == 0
                   ? "; the sale in hand was not acknowledged and stays in the controller"
                   : "") +
              "; nothing more is acknowledged");
}

// Returns true only when the second read gives the same reply text. On false, failed tells the two
// cases apart: unset means drop this presentation and let run read again, set means the stale line
// could not be written and the run must end.
bool Capture::confirm(const StoredSale& s, std::int64_t earlier, bool& failed) {
    ++stats_.rereads;
    controller_.settle();
    const SaleRead again = controller_.read();
    ++stats_.reads;
    if (!controller_.link_up()) return false;  // presented again once the link is back
    if (again.valid() && again.sale.reply == s.reply) return true;
    if (!again.valid() && again.outcome != ReadOutcome::empty) return false;  // no answer: read again later
    // Another sale, or none: the first reply was a late copy.
    Line stale;
    stale.kind = "stale";
    // The second read may have brought a new sale. It is not handled here: it has not been
    // acknowledged, so the controller still has it to present to the next read.
    stale.add("t", env_.wall_us()).add("of", earlier).add("reply", s.reply);
    if (!write(stale)) {
        failed = true;
        write_failed("a stale-copy line");
        return false;
    }
    ++stats_.stale;
    env_.line("a late copy of sale #" + std::to_string(earlier) +
              "'s reply came in place of the presented sale: dropped, nothing acknowledged");
    return false;
}

// Records the acknowledgement in the journal only; sending it to the controller is the caller's
// part. It needs pending_ to be set, and leaves it set when the write fails.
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
    // Sales acknowledged again count towards the rate as well as new ones, since each took an
    // exchange with the controller.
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
// otherwise stored, made durable, then acknowledged. A presentation equal
// to a sale already in the journal is believed only when a second read,
// after the line has settled, gives the same text. false: the journal
// cannot be written, and nothing more may be acknowledged.
bool Capture::handle(SaleRead& read) {
    StoredSale& s = read.sale;
    s.layout = options_.layout;
    const std::int64_t earlier = index_.match(s, next_seq_);
    if (earlier) {
        bool failed = false;
        // An unconfirmed copy returns true, which sends run to its next read with nothing stored
        // or acknowledged; only a failed stale line returns false.
        if (!confirm(s, earlier, failed)) return !failed;
    }
    // A pending sale stored in this run is in index_ too, so a repeat of it has already passed
    // confirm when it gets here.
    if (pending_) {
        if (s.reply == pending_->reply) {
            const std::int64_t seq = pending_->seq;
            controller_.acknowledge();
            if (!controller_.link_up()) return true;  // it may not have arrived: still pending
            // Copied first because acknowledge_pending empties pending_, and the sale is still
            // needed for unconfirmed_.
            const StoredSale again = *pending_;
            if (!acknowledge_pending(kAckAgain)) {
                write_failed("an acknowledgement");
                return false;
            }
            unconfirmed_ = again;
            ++stats_.again;
            env_.line("sale #" + std::to_string(seq) +
                      " (stored before the restart) presented again: acknowledged, not stored twice");
            return true;
        }
        // Another sale: the controller took the pending one, so the
        // acknowledgement sent before reached it.
        if (!acknowledge_pending(kAckPresumed)) {
            write_failed("an acknowledgement");
            return false;
        }
        ++stats_.presumed;
    }

    // The controller presents again a sale stored and acknowledged before
    // (its acknowledgement did not take): stored again, flagged with the
    // earlier one. A double that says so can be undone; a lost sale cannot.
    if (const auto it = index_.by_reply.find(s.reply); it != index_.by_reply.end()) s.again_of = it->second;
    s.seq = next_seq_++;
    s.link = controller_.link_name();
    continuity_.judge(s);
    s.time_us = env_.wall_us();
    if (!write(sale_line(s))) {  // not stored: never acknowledged
        write_failed("sale #" + std::to_string(s.seq));
        return false;
    }
    // Taken once the append has returned. The ack line carries it beside its own t, so
    // stored=1000000 and t=1040000 show 40 ms between the durable sale and its recorded
    // acknowledgement.
    const std::int64_t stored_us = env_.wall_us();
    index_.add(s);
    // Set before acknowledging, so that a link lost during the acknowledgement leaves the sale
    // pending, and a repeat after reconnection is acknowledged without a second sale line.
    pending_ = s;
    ++stats_.stored;
    if (s.again_of) {
        ++stats_.restored;
        env_.line("sale #" + std::to_string(s.seq) + " is sale #" + std::to_string(s.again_of) +
                  " presented again after its acknowledgement: stored again, flagged");
    }
    stats_.last = describe(s);
    stats_.last_brief = "#" + std::to_string(s.seq) + " nozzle " + s.nozzle + " " + s.volume + " l = " + s.amount +
                        " " + s.time + (s.checksum_ok ? "" : " checksum WRONG") +
                        (continuity_flagged(s.continuity) ? " " + s.continuity : "");
    if (!s.checksum_ok) ++stats_.wrong_checksum;

    // Must stay after the durable write: an acknowledged sale is one the controller need not
    // present again, so the journal has to hold it by then.
    controller_.acknowledge();
    if (controller_.link_up()) {
        Line ack;
        ack.kind = "ack";
        ack.add("seq", s.seq).add("t", env_.wall_us()).add("how", std::string(kAckSent)).add("stored", stored_us);
        if (!write(ack)) {
            write_failed("the acknowledgement of sale #" + std::to_string(s.seq));
            return false;
        }
        // A link still up does not prove arrival. The sale waits here until a later read
        // completes, or until run turns it back into a pending one.
        unconfirmed_ = *pending_;
        pending_.reset();
    } else {
        env_.line("sale #" + std::to_string(s.seq) +
                  ": the link dropped while acknowledging it; it stays pending until the controller is asked again");
    }

    // On a live terminal the progress line already shows the last sale in brief, so the full line
    // is written only when output is not live.
    if (!env_.live()) env_.line("sale " + stats_.last);
    if (continuity_flagged(s.continuity)) {
        ++stats_.flagged;
        env_.line("continuity " + s.continuity + " at sale #" + std::to_string(s.seq) + ": " + s.continuity_detail);
    }
    if (!s.checksum_ok)
        env_.line("sale #" + std::to_string(s.seq) + ": wrong checksum; stored with its verdict and acknowledged");
    return true;
}

// Each pass checks for a stop request, makes sure of the link, then reads once and acts on the
// outcome. With until_empty, an empty buffer or repeated failures end the run; in poll mode the
// same conditions only wait and try again. A journal failure ends both modes.
CaptureEnd Capture::run() {
    started_us_ = env_.monotonic_us();
    Line start;
    start.kind = "start";
    start.add("format", kJournalFormat)
        .add("t", env_.wall_us())
        .add("link", controller_.link_name())
        .add("layout", options_.layout);
    start.add("mode",
              options_.until_empty ? std::string("until-empty") : "poll-" + std::to_string(options_.poll_seconds));
    if (pending_) start.add("pending", pending_->seq);
    if (!write(start)) {
        write_failed("its start line");
        return CaptureEnd::journal_failed;
    }
    if (pending_)
        env_.line("sale #" + std::to_string(pending_->seq) +
                  " was stored but its acknowledgement is not recorded: if the controller presents it again it is "
                  "acknowledged without being stored twice");

    CaptureEnd end = CaptureEnd::stopped;
    // Each counter measures failures in a row and has its own reset point; the totals for the
    // summary are kept in stats_.
    int failed_opens = 0, dropped_reads = 0, unanswered = 0, same_unreadable = 0;
    std::string unreadable_reply;
    bool unreadable_written = false;
    bool opened = false;
    for (;;) {
        if (env_.stop_requested()) {
            end = CaptureEnd::stopped;
            break;
        }
        // The opened flag forces one open on the first pass, whatever link_up says, and keeps that
        // first open out of the reopens count.
        if (!opened || !controller_.link_up()) {
            if (unconfirmed_) {
                // The connection went before an exchange after the
                // acknowledgement: it may not have arrived.
                Line unsure;
                unsure.kind = "unsure";
                unsure.add("seq", unconfirmed_->seq).add("t", env_.wall_us());
                if (!write(unsure)) {
                    write_failed("an unsure line");
                    end = CaptureEnd::journal_failed;
                    break;
                }
                // Nothing is overwritten here: unconfirmed_ is set only as pending_ is emptied,
                // and the read that leads to a new pending sale clears unconfirmed_ first.
                pending_ = unconfirmed_;
                unconfirmed_.reset();
            }
            if (controller_.open()) {
                if (opened) ++stats_.reopens;
                opened = true;
                failed_opens = 0;
                // Goes back to the top rather than on to the read, so a stop requested during the
                // open is seen before a sale is taken.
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
            // A successful reopen does not reset this count; only a read that ends with the link
            // up does. A link that opens but drops on each read therefore still ends an
            // until_empty run.
            if (options_.until_empty && ++dropped_reads >= options_.reopen_attempts) {
                end = CaptureEnd::link_failed;
                break;
            }
            env_.sleep_ms(200);
            continue;
        }
        dropped_reads = 0;
        unconfirmed_.reset();  // an exchange went through after the last acknowledgement

        if (read.outcome == ReadOutcome::empty) {
            // The remembered unreadable reply and its written flag are kept, so the same reply
            // coming back after an empty buffer is not journaled a second time.
            unanswered = same_unreadable = 0;
            show_progress();
            if (options_.until_empty) {
                end = CaptureEnd::empty;
                break;
            }
            env_.sleep_ms(options_.poll_seconds * 1000);
            continue;
        }
        if (read.outcome == ReadOutcome::no_answer || read.outcome == ReadOutcome::not_a_sale) {
            ++stats_.unanswered;
            ++unanswered;
            // The same answer that is no sale, read after read: the
            // controller presents a sale the read cannot decode. It is kept
            // in the journal, never acknowledged.
            if (read.outcome == ReadOutcome::not_a_sale && read.reply == unreadable_reply) {
                ++same_unreadable;
            } else {
                same_unreadable = read.outcome == ReadOutcome::not_a_sale ? 1 : 0;
                unreadable_reply = read.reply;
                unreadable_written = false;
            }
            // Tested before the silent limit, so when both are reached on one read the run ends as
            // unreadable, the more exact verdict.
            if (same_unreadable >= options_.unreadable_reads) {
                if (!unreadable_written) {
                    Line l;
                    l.kind = "unreadable";
                    l.add("t", env_.wall_us()).add("link", controller_.link_name()).add("layout", options_.layout);
                    l.add("reply", read.reply);
                    if (!write(l)) {
                        write_failed("an unreadable presentation");
                        end = CaptureEnd::journal_failed;
                        break;
                    }
                    unreadable_written = true;
                    env_.line(
                        "capture: the controller presents a sale that cannot be read (kept in the journal, "
                        "not acknowledged): " +
                        read.reply);
                }
                if (options_.until_empty) {
                    end = CaptureEnd::unreadable;
                    break;
                }
                env_.sleep_ms(options_.poll_seconds * 1000);
                continue;
            }
            if (options_.until_empty && unanswered >= options_.silent_reads) {
                end = CaptureEnd::silent;
                break;
            }
            show_progress();
            env_.sleep_ms(options_.until_empty ? 200 : options_.poll_seconds * 1000);
            continue;
        }
        unanswered = same_unreadable = 0;
        // There is no sleep after a handled sale: the next read follows at once, so a backlog is
        // drained at the speed of the link.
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
    if (stats_.stale) stop.add("stale", stats_.stale);
    if (stats_.restored) stop.add("restored", stats_.restored);
    if (pending_) stop.add("pending", pending_->seq);
    // After a journal failure no stop line is attempted, which keeps the promise that nothing more
    // is written or acknowledged.
    if (end != CaptureEnd::journal_failed) write(stop);
    return end;
}

}  // namespace vn::cli
