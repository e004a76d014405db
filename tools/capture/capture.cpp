/*
 * Moves sales from the controller into the journal, with a sale's line on the disk before its
 * acknowledgement goes out. A sale passes through three slots: in_hand_ once read() believes it,
 * pending_ once its line is durable, unconfirmed_ once its ack line is written. A later read that
 * leaves the link up clears the last slot, while a dropped link puts the sale back in pending_.
 * The caller must follow StepResult::next, and a failed journal write ends the run. Capture::run()
 * drives these phases for the console client, sleeping and printing between them.
 */
#include "capture.h"

#include <cstdio>

namespace vn::cli {

// finish() writes these words into the stop line's "end" field, so changing one changes what the
// journal holds.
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

namespace {

// The kinds the capture writes itself: append() takes none of them.
bool capture_kind(std::string_view kind) {
    // A new kind written by this class has to be added here too, or append() would let a caller
    // write lines that pass for the capture's own.
    for (std::string_view k : {"start", "stop", "sale", "ack", "unsure", "stale", "unreadable"})
        if (kind == k) return true;
    return false;
}

// The other fields keep their defaults, so each caller fills in just what its kind carries.
CaptureEvent event(CaptureEvent::Kind kind) {
    CaptureEvent e;
    e.kind = kind;
    return e;
}

// A sale number repeats once the controller's counter wraps: only a recent
// one makes a presentation doubtful.
constexpr std::int64_t kNumberWindow = 5000;

}  // namespace

// Only references to the file, controller and clock are kept, so all three must outlive the step.
// No link is opened here: opened_ starts false, which makes the first read() open it.
CaptureStep::CaptureStep(const JournalState& state, DurableFile& file, Controller& controller, CaptureClock& clock,
                         CaptureOptions options)
    : file_(file), controller_(controller), clock_(clock), options_(std::move(options)) {
    // Replaying the stored sales lets a copy of a sale from an earlier run be recognised, and
    // gives the continuity check its history.
    for (const StoredSale& s : state.sales) {
        continuity_.remember(s);
        index_.add(s);
    }
    pending_ = state.pending;
    next_seq_ = state.next_seq;
}

// A later sale overwrites an earlier one with the same key, so both maps give the latest seq. The
// number is indexed only when it is not 0 and the sale is "paf" or has a totalizer; match()
// applies the same test and the two must stay alike.
void CaptureStep::Index::add(const StoredSale& s) {
    by_reply[s.reply] = s.seq;
    if (s.number != 0 && (s.layout == "paf" || !s.totalizer.empty())) by_number[s.number] = s.seq;
}

// An equal reply text matches however old the stored sale is. The number is tried only after that,
// and only within the window.
std::int64_t CaptureStep::Index::match(const StoredSale& s, std::int64_t next_seq) const {
    if (const auto it = by_reply.find(s.reply); it != by_reply.end()) return it->second;
    if (s.number == 0 || (s.layout != "paf" && s.totalizer.empty())) return 0;
    // With next_seq 6001, a number last stored as seq 1001 is 5000 back and still matches; one
    // stored as seq 1000 is 5001 back and counts as a new sale.
    if (const auto it = by_number.find(s.number); it != by_number.end() && next_seq - it->second <= kNumberWindow)
        return it->second;
    return 0;
}

// Every journal line of the step goes through here, and callers change their state only after it
// returns true.
bool CaptureStep::write(const Line& line) { return file_.append_durable(format_line(line)); }

bool CaptureStep::append(const Line& line) {
    if (capture_kind(line.kind)) return false;
    return write(line);
}

// The listener runs before the event is moved into the result; the other way round it would be
// handed an emptied event.
void CaptureStep::emit(StepResult& r, CaptureEvent e) {
    if (listener_) listener_(e);
    r.events.push_back(std::move(e));
}

void CaptureStep::note(StepResult& r, std::string text) {
    CaptureEvent e = event(CaptureEvent::Kind::note);
    e.text = std::move(text);
    emit(r, std::move(e));
}

// Takes the result by value and hands it back, so the events gathered before the end still reach
// the caller.
StepResult CaptureStep::ended(StepResult r, CaptureEnd end) {
    r.next = StepResult::Next::end;
    r.end = end;
    return r;
}

// A text beginning with "sale" marks a sale line that failed: pending_ is not set yet at that
// point, so the wording passed by store_and_acknowledge() is what selects the middle part of the
// message.
void CaptureStep::write_failed(StepResult& r, const std::string& what) {
    const std::string why = file_.error();
    note(r, "capture: cannot write " + what + " to the journal" + (why.empty() ? "" : ": " + why) +
                (pending_ || what.rfind("sale", 0) == 0
                     ? "; the sale in hand was not acknowledged and stays in the controller"
                     : "") +
                "; nothing more is acknowledged");
}

StepResult CaptureStep::begin() {
    StepResult r;
    Line start;
    start.kind = "start";
    start.add("format", kJournalFormat).add("t", clock_.wall_us());
    start.add("link", controller_.link_name()).add("layout", options_.layout);
    // Polling every 5 seconds is written as "poll-5".
    start.add("mode",
              options_.until_empty ? std::string("until-empty") : "poll-" + std::to_string(options_.poll_seconds));
    if (pending_) start.add("pending", pending_->seq);
    if (!write(start)) {
        write_failed(r, "its start line");
        return ended(std::move(r), CaptureEnd::journal_failed);
    }
    if (pending_)
        note(r, "sale #" + std::to_string(pending_->seq) +
                    " was stored but its acknowledgement is not recorded: if the controller presents it again it "
                    "is acknowledged without being stored twice");
    return r;
}

// Called by read() when the link is down or was never opened. It does not read the sale itself:
// after a successful open the result says read, and the next turn does it.
StepResult CaptureStep::open_link() {
    StepResult r;
    if (unconfirmed_) {
        // The connection went before an exchange after the
        // acknowledgement: it may not have arrived.
        Line unsure;
        unsure.kind = "unsure";
        const std::int64_t t = clock_.wall_us();
        unsure.add("seq", unconfirmed_->seq).add("t", t);
        if (!write(unsure)) {
            write_failed(r, "an unsure line");
            return ended(std::move(r), CaptureEnd::journal_failed);
        }
        CaptureEvent e = event(CaptureEvent::Kind::unsure);
        e.seq = unconfirmed_->seq;
        e.time_us = t;
        emit(r, std::move(e));
        // Back in pending_, the sale is acknowledged without a second store if the controller
        // presents it again. Clearing unconfirmed_ keeps further failed opens from writing another
        // unsure line for the same drop.
        pending_ = unconfirmed_;
        unconfirmed_.reset();
    }
    if (controller_.open()) {
        // The first successful open of the run is not counted as a reopen.
        if (opened_) ++stats_.reopens;
        opened_ = true;
        failed_opens_ = 0;
        return r;  // read at once
    }
    ++failed_opens_;
    // With the default of 5 attempts, four failures in a row each wait a second and the fifth ends
    // the run. A polling run has no such limit and keeps trying.
    if (options_.until_empty && failed_opens_ >= options_.reopen_attempts)
        return ended(std::move(r), CaptureEnd::link_failed);
    note(r, "capture: cannot open " + controller_.link_name() + "; trying again");
    r.next = StepResult::Next::wait;
    r.wait_ms = options_.until_empty ? 1000 : options_.poll_seconds * 1000;
    return r;
}

// No answer, or an answer that is no sale. The same answer that is no
// sale, read after read: the controller presents a sale the read cannot
// decode. It is kept in the journal, never acknowledged.
StepResult CaptureStep::not_a_sale(const SaleRead& read) {
    StepResult r;
    ++stats_.unanswered;
    ++unanswered_;
    // Only an identical answer extends the count. Answers X, X, Y, Y, Y give 1, 2, 1, 2, 3, so
    // with the default of 3 it is Y that gets written; a read with no answer in between sets the
    // count to 0.
    if (read.outcome == ReadOutcome::not_a_sale && read.reply == unreadable_reply_) {
        ++same_unreadable_;
    } else {
        same_unreadable_ = read.outcome == ReadOutcome::not_a_sale ? 1 : 0;
        unreadable_reply_ = read.reply;
        unreadable_written_ = false;
    }
    if (same_unreadable_ >= options_.unreadable_reads) {
        // Later reads of the same answer come through here too; the flag keeps a polling run from
        // adding a line at each poll.
        if (!unreadable_written_) {
            Line l;
            l.kind = "unreadable";
            l.add("t", clock_.wall_us()).add("link", controller_.link_name()).add("layout", options_.layout);
            l.add("reply", read.reply);
            if (!write(l)) {
                write_failed(r, "an unreadable presentation");
                return ended(std::move(r), CaptureEnd::journal_failed);
            }
            unreadable_written_ = true;
            CaptureEvent e = event(CaptureEvent::Kind::unreadable);
            e.text = read.reply;
            emit(r, std::move(e));
            note(r,
                 "capture: the controller presents a sale that cannot be read (kept in the journal, not "
                 "acknowledged): " +
                     read.reply);
        }
        if (options_.until_empty) return ended(std::move(r), CaptureEnd::unreadable);
        r.next = StepResult::Next::wait;
        r.wait_ms = options_.poll_seconds * 1000;
        return r;
    }
    // Counts reads without an answer and undecodable ones together. The unreadable test comes
    // first: silence followed by X, X, X reaches both default limits on the fourth read, and the
    // run ends as unreadable, not silent.
    if (options_.until_empty && unanswered_ >= options_.silent_reads) return ended(std::move(r), CaptureEnd::silent);
    r.next = StepResult::Next::wait;
    r.wait_ms = options_.until_empty ? 200 : options_.poll_seconds * 1000;
    return r;
}

// Returns false both when the presentation is not believed and when the journal fails; `failed`
// tells the two apart. When it is merely not believed, the result still says read, so the
// controller is asked again at once.
bool CaptureStep::confirm(StepResult& r, const StoredSale& s, std::int64_t earlier, bool& failed) {
    ++stats_.rereads;
    // Settling has to come before the second read, or another late copy could pass for the
    // controller's own answer.
    controller_.settle();
    const SaleRead again = controller_.read();
    ++stats_.reads;
    if (!controller_.link_up()) return false;  // presented again once the link is back
    if (again.valid() && again.sale.reply == s.reply) return true;
    if (!again.valid() && again.outcome != ReadOutcome::empty) return false;  // no answer: read again later
    // Another sale, or none: the first reply was a late copy.
    Line stale;
    // What the second read returned is not used, even if it was a sale: nothing was acknowledged,
    // so the next read() asks for it afresh.
    stale.kind = "stale";
    stale.add("t", clock_.wall_us()).add("of", earlier).add("reply", s.reply);
    if (!write(stale)) {
        failed = true;
        write_failed(r, "a stale-copy line");
        return false;
    }
    ++stats_.stale;
    CaptureEvent e = event(CaptureEvent::Kind::stale);
    e.seq = earlier;
    e.text = s.reply;
    emit(r, std::move(e));
    note(r, "a late copy of sale #" + std::to_string(earlier) +
                "'s reply came in place of the presented sale: dropped, nothing acknowledged");
    return false;
}

// One turn of the loop: opens the link or reads once, and acknowledges nothing.
StepResult CaptureStep::read() {
    // A sale the caller chose not to store is forgotten here. It was not acknowledged, so it is
    // still the controller's to present.
    in_hand_.reset();
    if (!opened_ || !controller_.link_up()) return open_link();

    StepResult r;
    SaleRead read = controller_.read();
    ++stats_.reads;
    // A read that ended with the link gone is not used: the sale, if it
    // was one, is presented again once the link is back.
    if (!controller_.link_up()) {
        // A link that opens and then drops on each read resets failed_opens_ every time, so
        // open_link() alone would never end the run. This counter does, and goes back to 0 after a
        // read that leaves the link up.
        if (options_.until_empty && ++dropped_reads_ >= options_.reopen_attempts)
            return ended(std::move(r), CaptureEnd::link_failed);
        r.next = StepResult::Next::wait;
        r.wait_ms = 200;
        return r;
    }
    dropped_reads_ = 0;
    unconfirmed_.reset();  // an exchange went through after the last acknowledgement

    if (read.outcome == ReadOutcome::empty) {
        // The remembered unreadable answer and its written flag are kept: if the same answer
        // returns after an empty buffer it is counted from 1 again, but not written a second time.
        unanswered_ = same_unreadable_ = 0;
        if (options_.until_empty) return ended(std::move(r), CaptureEnd::empty);
        r.next = StepResult::Next::wait;
        r.wait_ms = options_.poll_seconds * 1000;
        return r;
    }
    if (read.outcome != ReadOutcome::sale) return not_a_sale(read);
    unanswered_ = same_unreadable_ = 0;

    // A presentation equal to a sale already in the journal is believed
    // only when a second read, after the line has settled, gives the same
    // text.
    StoredSale& s = read.sale;
    // Set before the match, which looks at the layout to decide whether the sale number may be
    // compared.
    s.layout = options_.layout;
    if (const std::int64_t earlier = index_.match(s, next_seq_)) {
        bool failed = false;
        if (!confirm(r, s, earlier, failed)) return failed ? ended(std::move(r), CaptureEnd::journal_failed) : r;
    }
    in_hand_ = std::move(s);
    r.next = StepResult::Next::store;
    return r;
}

// Writes the ack line for pending_, which must be set, and sends nothing to the controller. On a
// failed write pending_ stays as it was.
bool CaptureStep::acknowledge_pending(StepResult& r, std::string_view how) {
    Line ack;
    ack.kind = "ack";
    const std::int64_t t = clock_.wall_us();
    ack.add("seq", pending_->seq).add("t", t).add("how", std::string(how));
    if (!write(ack)) return false;
    CaptureEvent e = event(CaptureEvent::Kind::acknowledged);
    e.seq = pending_->seq;
    e.how = std::string(how);
    e.time_us = t;
    emit(r, std::move(e));
    pending_.reset();
    return true;
}

// One presented sale: acknowledged again when it is the pending one,
// otherwise stored, made durable, then acknowledged.
StepResult CaptureStep::store_and_acknowledge() {
    StepResult r;
    if (!in_hand_) return r;
    // Emptied before anything else, so a second call without a new read() finds no sale and does
    // nothing.
    StoredSale s = std::move(*in_hand_);
    in_hand_.reset();
    if (pending_) {
        if (s.reply == pending_->reply) {
            const std::int64_t seq = pending_->seq;
            controller_.acknowledge();
            // pending_ is left in place and no ack line is written; once the link is back, the
            // same reply leads to this branch again.
            if (!controller_.link_up()) return r;  // it may not have arrived: still pending
            // Copied because acknowledge_pending() clears pending_, and the sale is still needed
            // for unconfirmed_.
            const StoredSale again = *pending_;
            if (!acknowledge_pending(r, kAckAgain)) {
                write_failed(r, "an acknowledgement");
                return ended(std::move(r), CaptureEnd::journal_failed);
            }
            unconfirmed_ = again;
            ++stats_.again;
            note(r, "sale #" + std::to_string(seq) +
                        " (stored before the restart) presented again: acknowledged, not stored twice");
            return r;
        }
        // Another sale: the controller took the pending one, so the
        // acknowledgement sent before reached it.
        if (!acknowledge_pending(r, kAckPresumed)) {
            write_failed(r, "an acknowledgement");
            return ended(std::move(r), CaptureEnd::journal_failed);
        }
        ++stats_.presumed;
    }

    // The controller presents again a sale stored and acknowledged before
    // (its acknowledgement did not take): stored again, flagged with the
    // earlier one. A double that says so can be undone; a lost sale cannot.
    if (const auto it = index_.by_reply.find(s.reply); it != index_.by_reply.end()) s.again_of = it->second;
    // The number, link, continuity verdict, time and annotation all go on the sale's line, so they
    // must be set before sale_line() formats it.
    s.seq = next_seq_++;
    s.link = controller_.link_name();
    continuity_.judge(s);
    s.time_us = clock_.wall_us();
    if (options_.annotate && !s.again_of) options_.annotate(s);
    if (!write(sale_line(s))) {  // not stored: never acknowledged
        write_failed(r, "sale #" + std::to_string(s.seq));
        return ended(std::move(r), CaptureEnd::journal_failed);
    }
    // Taken after the write, so it is too late for the sale's own line; it is recorded as "stored"
    // on the ack line instead.
    const std::int64_t stored_us = clock_.wall_us();
    // Must follow the again_of lookup, or the sale would find itself. A reply stored as #12 and
    // presented again becomes #13 with again_of 12; a third time it becomes #14 with again_of 13.
    index_.add(s);
    // Set before the acknowledgement goes out, so that a link lost during it leaves the sale
    // pending.
    pending_ = s;
    ++stats_.stored;
    CaptureEvent stored = event(CaptureEvent::Kind::stored);
    stored.sale = s;
    stored.seq = s.seq;
    stored.time_us = stored_us;
    emit(r, std::move(stored));
    if (s.again_of) {
        ++stats_.restored;
        note(r, "sale #" + std::to_string(s.seq) + " is sale #" + std::to_string(s.again_of) +
                    " presented again after its acknowledgement: stored again, flagged");
    }
    stats_.last = Capture::describe(s);
    stats_.last_brief = "#" + std::to_string(s.seq) + " nozzle " + s.nozzle + " " + s.volume + " l = " + s.amount +
                        " " + s.time + (s.checksum_ok ? "" : " checksum WRONG") +
                        (continuity_flagged(s.continuity) ? " " + s.continuity : "");
    if (!s.checksum_ok) ++stats_.wrong_checksum;

    controller_.acknowledge();
    if (controller_.link_up()) {
        Line ack;
        ack.kind = "ack";
        const std::int64_t t = clock_.wall_us();
        // Written here and not through acknowledge_pending(), because this line also carries the
        // time the sale was stored.
        ack.add("seq", s.seq).add("t", t).add("how", std::string(kAckSent)).add("stored", stored_us);
        if (!write(ack)) {
            write_failed(r, "the acknowledgement of sale #" + std::to_string(s.seq));
            return ended(std::move(r), CaptureEnd::journal_failed);
        }
        CaptureEvent e = event(CaptureEvent::Kind::acknowledged);
        e.seq = s.seq;
        e.how = std::string(kAckSent);
        e.time_us = t;
        emit(r, std::move(e));
        unconfirmed_ = *pending_;
        pending_.reset();
    } else {
        note(r, "sale #" + std::to_string(s.seq) +
                    ": the link dropped while acknowledging it; it stays pending until the controller is asked "
                    "again");
    }

    CaptureEvent shown = event(CaptureEvent::Kind::shown);
    shown.text = "sale " + stats_.last;
    emit(r, std::move(shown));
    if (continuity_flagged(s.continuity)) {
        ++stats_.flagged;
        note(r, "continuity " + s.continuity + " at sale #" + std::to_string(s.seq) + ": " + s.continuity_detail);
    }
    if (!s.checksum_ok)
        note(r, "sale #" + std::to_string(s.seq) + ": wrong checksum; stored with its verdict and acknowledged");
    return r;
}

// After a journal failure no stop line is attempted, but the ended event is still emitted.
StepResult CaptureStep::finish(CaptureEnd end) {
    StepResult r;
    if (end != CaptureEnd::journal_failed) {
        Line stop;
        stop.kind = "stop";
        stop.add("t", clock_.wall_us()).add("end", std::string(end_text(end))).add("stored", stats_.stored);
        stop.add("again", stats_.again).add("flagged", stats_.flagged);
        // These fields appear only when they apply; a stop line without "stale" means the count
        // was 0.
        if (stats_.stale) stop.add("stale", stats_.stale);
        if (stats_.restored) stop.add("restored", stats_.restored);
        if (pending_) stop.add("pending", pending_->seq);
        write(stop);
    }
    CaptureEvent e = event(CaptureEvent::Kind::ended);
    e.end = end;
    emit(r, std::move(e));
    return ended(std::move(r), end);
}

// ---- the client's loop ----

Capture::Capture(const JournalState& state, DurableFile& file, Controller& controller, Environment& env,
                 CaptureOptions options)
    : env_(env), controller_(controller), step_(state, file, controller, env, std::move(options)) {}

std::string Capture::describe(const StoredSale& s) {
    std::string text = "#" + std::to_string(s.seq) + " nozzle " + s.nozzle + "  " + s.volume + " l x " + s.price +
                       " = " + s.amount + "  " + s.date + " " + s.time + "  checksum " +
                       (s.checksum_ok ? "ok" : "WRONG") + "  continuity " + s.continuity;
    if (s.layout == "paf") text += "  fiscal " + std::to_string(s.number);
    return text;
}

void Capture::show(const StepResult& r) {
    for (const CaptureEvent& e : r.events) {
        // A live console leaves out the plain sale text, since the progress line already shows the
        // last sale; notes are printed on both.
        if (e.kind == CaptureEvent::Kind::note || (e.kind == CaptureEvent::Kind::shown && !env_.live()))
            env_.line(e.text);
    }
}

void Capture::show_progress() {
    if (!env_.live()) return;
    const CaptureStats& st = step_.stats();
    const double secs = static_cast<double>(env_.monotonic_us() - started_us_) / 1e6;
    // Sales acknowledged again count toward the rate: 30 stored and 2 again in 16 seconds show as
    // "2.00/s". No elapsed time gives 0.00 and avoids a division by zero.
    const std::int64_t done = st.stored + st.again;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.2f/s", secs > 0 ? static_cast<double>(done) / secs : 0.0);
    std::string text =
        "capture " + controller_.link_name() + ": " + std::to_string(st.stored) + (st.stored == 1 ? " sale" : " sales");
    if (st.again) text += " (+" + std::to_string(st.again) + " again)";
    text += ", " + std::string(rate);
    if (st.flagged) text += ", " + std::to_string(st.flagged) + " continuity flag" + (st.flagged == 1 ? "" : "s");
    if (!st.last_brief.empty()) text += " | last " + st.last_brief;
    env_.status(text);
}

CaptureEnd Capture::run() {
    started_us_ = env_.monotonic_us();
    StepResult r = step_.begin();
    show(r);
    // The start line could not be written, so the run returns without finish(): no stop line and
    // no ended event.
    if (r.next == StepResult::Next::end) {
        stats_ = step_.stats();
        return r.end;
    }
    CaptureEnd end = CaptureEnd::stopped;
    for (;;) {
        // The only place a stop is looked at, between one sale and the next.
        if (env_.stop_requested()) {
            end = CaptureEnd::stopped;
            break;
        }
        r = step_.read();
        show(r);
        if (r.next == StepResult::Next::store) {
            r = step_.store_and_acknowledge();  // the sale in hand is finished, stop request or not
            show(r);
        }
        if (r.next == StepResult::Next::end) {
            end = r.end;
            break;
        }
        show_progress();
        if (r.next == StepResult::Next::wait) env_.sleep_ms(r.wait_ms);
    }
    // Capture's own stats_ are filled only when the run ends; until then the live figures are
    // those of step_.
    stats_ = step_.stats();
    stats_.seconds = static_cast<double>(env_.monotonic_us() - started_us_) / 1e6;
    show(step_.finish(end));
    return end;
}

}  // namespace vn::cli
