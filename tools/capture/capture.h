// The sale loop done the safe way: every sale the controller presents is
// read without acknowledging it, written to the journal and made durable,
// and only then acknowledged, and the acknowledgement is written too. A
// sale is never acknowledged before it is stored; a sale stored but whose
// acknowledgement is not known to have arrived ("pending") is recognised
// when the controller presents it again and acknowledged without being
// stored twice.
//
// Platform-neutral: the controller link, the durable file and the
// process's clock, console and stop request come in through the small
// interfaces below (the client fills them from the library's exports and
// the system; the tests from fakes). The loop is a step (CaptureStep) that
// the client's loop (Capture) and the server drive alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "continuity.h"
#include "durable_file.h"
#include "journal.h"

namespace vn::cli {

// What one read of the presented sale gave. Only "(0)" means that the
// buffer is empty (a zero sale, which the read takes out by itself, ends
// there too): silence is the line's fault, never an empty buffer.
enum class ReadOutcome {
    sale,        // a sale, decoded
    empty,       // "(0)": nothing presented
    no_answer,   // no answer at all, or a reply word ("SEM RESPOSTA", ...)
    not_a_sale,  // an answer that is no sale the read can decode (in `reply`)
};

struct SaleRead {
    ReadOutcome outcome = ReadOutcome::no_answer;
    StoredSale sale;    // outcome sale: the decoded fields; seq, times, link and verdicts are the loop's
    std::string reply;  // outcome not_a_sale: the answer as it came
    bool valid() const { return outcome == ReadOutcome::sale; }
};

// The controller as the loop sees it.
class Controller {
public:
    virtual ~Controller() = default;
    virtual std::string link_name() const = 0;
    // Opens (or opens again) the link; false when it cannot.
    virtual bool open() = 0;
    // Whether the link is still connected (TCP) or open (serial).
    virtual bool link_up() = 0;
    // Reads the presented sale without acknowledging it.
    virtual SaleRead read() = 0;
    // Takes the presented sale out of the controller's buffer.
    virtual void acknowledge() = 0;
    // Listens the full standard drain time, again and again until the line
    // has stayed quiet for a whole one: whatever late copy was on its way
    // has arrived and is gone. Before a read that must be believed.
    virtual void settle() = 0;
};

// The wall clock the journal's times come from, and the monotonic one.
class CaptureClock {
public:
    virtual ~CaptureClock() = default;
    virtual std::int64_t wall_us() = 0;  // CLOCK_REALTIME, microseconds since 1970
    virtual std::int64_t monotonic_us() = 0;
};

// What the client's loop (Capture::run) needs of the process besides the
// clocks: the stop request, sleep and the console.
class Environment : public CaptureClock {
public:
    virtual bool stop_requested() = 0;                 // Ctrl-C, SIGINT, SIGTERM
    virtual void sleep_ms(int ms) = 0;                 // returns early when a stop is requested
    virtual bool live() = 0;                           // a terminal: one progress line, rewritten
    virtual void line(const std::string& text) = 0;    // a line that stays
    virtual void status(const std::string& text) = 0;  // the progress line (live consoles only)
};

struct CaptureOptions {
    std::string layout = "std";  // "std": LeAbFix; "paf": LeAbastecimentoPAF1Fix
    bool until_empty = false;    // stop once the buffer is empty
    int poll_seconds = 5;        // otherwise: read again after this long, until stopped
    int reopen_attempts = 5;     // --until-empty: a link that stays down ends the run
    // --until-empty: reads in a row without an answer (or with an answer
    // that is no sale) before the run ends as a silent controller.
    int silent_reads = 4;
    // The same undecodable answer this many times in a row: the controller
    // presents a sale the read cannot decode.
    int unreadable_reads = 3;
    // What the caller adds to a new sale before its line is written (the
    // server: the authorisation the sale ends, authorizations.h), so that
    // it is on the sale's own line. Not called for a sale presented again
    // after its acknowledgement, nor for the pending one acknowledged
    // again. Nothing in it may go over the line.
    std::function<void(StoredSale&)> annotate;
};

struct CaptureStats {
    std::int64_t stored = 0;      // new sales stored and acknowledged (or left pending)
    std::int64_t again = 0;       // pending sales presented again: acknowledged, not stored
    std::int64_t presumed = 0;    // pending sales the controller no longer presented
    std::int64_t rereads = 0;     // presentations equal to a stored sale, read again before anything was acknowledged
    std::int64_t stale = 0;       // ... that turned out to be late copies: dropped
    std::int64_t restored = 0;    // ... that the controller really presented again: stored again, flagged
    std::int64_t unanswered = 0;  // reads without an answer, or with one that is no sale
    std::int64_t flagged = 0;     // continuity gaps and repeats
    std::int64_t wrong_checksum = 0;
    std::int64_t reads = 0;
    std::int64_t reopens = 0;
    double seconds = 0;      // from the first read to the end
    std::string last;        // the last sale, as shown
    std::string last_brief;  // the same, shorter, for the progress line
};

enum class CaptureEnd { empty, stopped, link_failed, silent, unreadable, journal_failed };

// What a step did, as typed values: a program shows them, the server sends
// them to its clients; nobody reads the journal's bytes back for it. Each
// is reported once its journal line is durable.
struct CaptureEvent {
    enum class Kind {
        stored,        // sale: stored (a new sale, or one presented again after its acknowledgement, flagged)
        acknowledged,  // seq, how (kAckSent, kAckAgain, kAckPresumed), time_us
        unsure,        // seq: the link went before an exchange confirmed its acknowledgement
        stale,         // seq: the earlier sale a late copy repeated; text: the copy's reply
        unreadable,    // text: a presentation the read cannot decode, kept, not acknowledged
        shown,         // text: the sale as a plain console shows it after its acknowledgement
        note,          // text: a line for people (a restart's pending sale, a flag, a failed write)
        ended,         // end: the run is over
    };
    Kind kind = Kind::note;
    StoredSale sale;
    std::int64_t seq = 0;
    std::string how;
    std::int64_t time_us = 0;
    std::string text;
    CaptureEnd end = CaptureEnd::stopped;
};

// What a phase did, and what the caller does next.
struct StepResult {
    enum class Next {
        read,   // read() again (the caller may serve other exchanges first)
        store,  // a sale is in hand: store_and_acknowledge() (or nothing: it stays in the controller)
        wait,   // read() again after wait_ms (the caller waits, serving what it will)
        end,    // the run is over (end): finish()
    };
    std::vector<CaptureEvent> events;
    Next next = Next::read;
    int wait_ms = 0;
    CaptureEnd end = CaptureEnd::stopped;
};

// The capture as a step its caller drives, in phases that each return
// their events: begin(); then turns of read() and, when it says so,
// store_and_acknowledge(); then finish(). The caller may send other
// commands to the controller between a read and its store, and between an
// acknowledgement and the next read, never inside a phase: a store and its
// acknowledgement are one phase, and so are a settle and the read it
// prepares. One thread drives a step.
class CaptureStep {
public:
    // state: the journal as replayed at start (its pending sale, its sales
    // for the continuity check, its next sequence number).
    CaptureStep(const JournalState& state, DurableFile& file, Controller& controller, CaptureClock& clock,
                CaptureOptions options);

    // Writes the start line (with the journal's format). Next read, or end
    // (journal_failed).
    StepResult begin();
    // Opens the link when it is down (reads again at once once it opens),
    // else one read of the presented sale; a presentation equal to a sale
    // already stored is read again after the line settled before it is
    // believed. Next store when a sale is in hand.
    StepResult read();
    // The sale in hand: acknowledged again when it is the pending one,
    // otherwise stored and made durable, then acknowledged, and the
    // acknowledgement written. Next read, or end (journal_failed).
    StepResult store_and_acknowledge();
    // Writes the stop line (not after journal_failed) and reports ended.
    StepResult finish(CaptureEnd end);

    // Hands each event to the listener too, the moment it happens (a stored
    // sale once its line is durable, before its acknowledgement goes),
    // instead of only when the phase returns. The server publishes a sale
    // so; nothing in the listener may go over the line.
    void set_listener(std::function<void(const CaptureEvent&)> listener) { listener_ = std::move(listener); }

    // A line of another kind than the capture's own (a sale's state, say),
    // appended and made durable between phases. false for the capture's
    // own kinds, or when the journal cannot be written.
    bool append(const Line& line);

    const CaptureStats& stats() const { return stats_; }
    bool sale_in_hand() const { return in_hand_.has_value(); }

    // The sales already in the journal, by reply text and by sale number:
    // what a presentation is compared with before it is believed.
    struct Index {
        std::unordered_map<std::string, std::int64_t> by_reply;    // reply -> the last seq that stored it
        std::unordered_map<std::int64_t, std::int64_t> by_number;  // long form / fiscal number -> last seq
        void add(const StoredSale& s);
        // The seq of a stored sale this presentation may be a copy of, or 0.
        std::int64_t match(const StoredSale& s, std::int64_t next_seq) const;
    };

private:
    bool write(const Line& line);
    // A journal write that failed: says why, and that the sale in hand was
    // not acknowledged.
    void write_failed(StepResult& r, const std::string& what);
    void note(StepResult& r, std::string text);
    void emit(StepResult& r, CaptureEvent e);
    static StepResult ended(StepResult r, CaptureEnd end);
    StepResult open_link();
    StepResult not_a_sale(const SaleRead& read);
    // A presentation equal to a stored sale: the line settled, then read
    // again. true: the same text again (the controller presents it);
    // false: not believed (another sale, a copy dropped; or no answer).
    bool confirm(StepResult& r, const StoredSale& s, std::int64_t earlier, bool& failed);
    bool acknowledge_pending(StepResult& r, std::string_view how);

    DurableFile& file_;
    Controller& controller_;
    CaptureClock& clock_;
    CaptureOptions options_;
    Continuity continuity_;
    std::optional<StoredSale> pending_;
    // The sale acknowledged last, until an exchange on the same connection
    // shows the acknowledgement went through.
    std::optional<StoredSale> unconfirmed_;
    std::optional<StoredSale> in_hand_;  // read, believed, not stored yet
    Index index_;
    std::int64_t next_seq_ = 1;
    CaptureStats stats_;
    bool opened_ = false;
    int failed_opens_ = 0, dropped_reads_ = 0, unanswered_ = 0, same_unreadable_ = 0;
    std::string unreadable_reply_;
    bool unreadable_written_ = false;
    std::function<void(const CaptureEvent&)> listener_;
};

// The client's loop on a step: phases one after the other, the waits
// slept, stop requests looked at before each read, the events shown on the
// console.
class Capture {
public:
    Capture(const JournalState& state, DurableFile& file, Controller& controller, Environment& env,
            CaptureOptions options);

    // Writes a "start" line, then reads, stores and acknowledges until the
    // end the options say (or a stop request), and writes a "stop" line.
    CaptureEnd run();
    const CaptureStats& stats() const { return stats_; }

    // One sale as the progress line and the plain lines show it.
    static std::string describe(const StoredSale& sale);

private:
    void show(const StepResult& r);
    void show_progress();

    Environment& env_;
    Controller& controller_;
    CaptureStep step_;
    std::int64_t started_us_ = 0;
    CaptureStats stats_;
};

std::string_view end_text(CaptureEnd end);

}  // namespace vn::cli
