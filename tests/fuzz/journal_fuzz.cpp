// libFuzzer target: the capture journal's reader and its restart rules
// (tools/capture).
//
// Input: byte 0 picks the shape.
// - Even: the rest is a journal as it stands: checked, read, replayed, its
//   damage reported and exported in every format, its sales' states
//   (lock, unlock and clear lines) checked for one state at a time held by
//   a named register, its authorisations ("auth" lines and the sales that
//   name one) checked for one holder per nozzle and ids below the next,
//   then opened and restarted on against a controller that presents two
//   sales, each new one given its nozzle's authorisation as the server
//   does. Any bytes: no crash and no undefined behaviour, and a restart
//   never gives a number or an authorisation id a line of the file may
//   already hold, nor one authorisation to two sales.
// - Odd: byte 1 says how many sales (1-8) a capture stores into a fresh
//   journal (byte 2's bits: the controller ignores that sale's
//   acknowledgement once, as a lost one); bytes 3-4 where the journal is
//   cut, byte 5 how (cut; cut and the rest of the sector zeros; cut with
//   the input's remaining bytes after it), the rest those bytes. A restart
//   on that journal against a controller that presents every sale of the
//   capture again must start, and never store again unflagged a sale the
//   cut journal records as acknowledged.
// A broken invariant stops the target (abort) with the case on stderr.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <set>
#include <string>

#include "authorizations.h"
#include "capture.h"
#include "capture_fakes.h"
#include "journal.h"
#include "journal_export.h"
#include "journal_open.h"
#include "memory_disk.h"
#include "sale_states.h"

using namespace vn::cli;

namespace {

[[noreturn]] void broken(const char* what, const std::string& journal) {
    std::fprintf(stderr, "journal_fuzz: %s\n--- journal (%zu bytes) ---\n", what, journal.size());
    std::fwrite(journal.data(), 1, journal.size(), stderr);
    std::fprintf(stderr, "\n---\n");
    std::abort();
}

// A controller's buffer; an acknowledgement takes the oldest sale, unless
// it is the one whose acknowledgement is to be lost (once).
class Buffer final : public Controller {
public:
    std::deque<std::string> sales;
    std::string lose_ack_of;
    int reads = 0;

    std::string link_name() const override { return "fuzz"; }
    bool open() override { return true; }
    bool link_up() override { return true; }
    SaleRead read() override {
        ++reads;
        SaleRead r;
        if (sales.empty() || reads > 200) {
            r.outcome = ReadOutcome::empty;
            return r;
        }
        r.outcome = ReadOutcome::sale;
        r.sale = test::decoded(sales.front(), "0" + std::to_string(1 + sales.front().size() % 4));
        return r;
    }
    void acknowledge() override {
        if (sales.empty()) return;
        if (!lose_ack_of.empty() && sales.front() == lose_ack_of) {
            lose_ack_of.clear();
            return;
        }
        sales.pop_front();
    }
    void settle() override {}
};

class Clock final : public Environment {
public:
    std::int64_t now = 1734950000000000;
    std::int64_t wall_us() override { return now += 10; }
    std::int64_t monotonic_us() override { return now += 10; }
    bool stop_requested() override { return false; }
    void sleep_ms(int ms) override { now += std::int64_t{ms} * 1000; }
    bool live() override { return false; }
    void line(const std::string&) override {}
    void status(const std::string&) override {}
};

// One capture until the buffer is empty on the disk's journal; false when
// the journal does not open. Each new sale takes its nozzle's
// authorisation, as the server's hook gives it.
bool capture(test::MemoryDisk& disk, Buffer& controller) {
    OpenedJournal j = open_journal(disk, "j");
    if (!j) return false;
    Clock env;
    CaptureOptions options;
    options.until_empty = true;
    Authorizations book = Authorizations::replay(j.read.parsed);
    options.annotate = [&book](StoredSale& s) {
        book.attach(s);
        if (s.authorization) book.apply(sale_line(s));
    };
    Capture c(j.read.state, *j.file, controller, env, options);
    c.run();
    return true;
}

void any_bytes(const std::string& bytes) {
    const JournalRead read = read_journal(bytes);
    if (read.problem != JournalProblem::none) return;
    for (ExportFormat f : {ExportFormat::csv, ExportFormat::json, ExportFormat::table})
        (void)export_sales(read.state, f);
    if (read.state.next_seq < 1) broken("a next number below 1", bytes);
    for (const StoredSale& s : read.state.sales)
        if (s.seq >= read.state.next_seq) broken("a stored sale's number at or above the next one", bytes);
    // A sale's state lines ("lock", "unlock", "clear"), replayed by the
    // rules: one state at a time, each held by a register of a valid name.
    for (const StoredSale& s : read.state.sales) {
        if (!s.locked_by.empty() && !s.cleared_by.empty()) broken("a sale both locked and cleared", bytes);
        if (s.locked_by.empty() != (s.lock_expires_us == 0)) broken("a lock without its end, or an end alone", bytes);
        if (!s.locked_by.empty() && !valid_register_name(s.locked_by)) broken("a lock by no register", bytes);
        if (!s.cleared_by.empty() && (!valid_register_name(s.cleared_by) || !valid_payment(s.payment)))
            broken("a clear by no register or without its payment", bytes);
        for (std::int64_t at : {std::int64_t{0}, s.lock_expires_us - 1, s.lock_expires_us}) {
            const std::string_view st = state_at(s, at);
            if (st == "locked" && at >= s.lock_expires_us) broken("a lock held past its end", bytes);
            if ((st == "cleared") != !s.cleared_by.empty()) broken("a state that its fields do not say", bytes);
        }
    }
    (void)export_sales(read.state, ExportFormat::json, 1734950000000000);

    // Authorisations: every id a legible line names lies below the next
    // one; a nozzle has one holder at most; one ended by its sale names a
    // sale that names it.
    const Authorizations auths = Authorizations::replay(read.parsed);
    std::int64_t named = 0;
    for (const Line& l : read.parsed.lines) {
        std::int64_t id = 0;
        if (l.kind == kAuthKind) id = l.number("id");
        if (l.kind == "sale") id = l.number("authorization");
        if (id >= 1 && id <= kMaxSeq) named = std::max(named, id);
    }
    if (auths.next_id() <= named) broken("an authorisation id at or above the next one", bytes);
    std::set<std::string> held;
    for (const Authorization& a : auths.all()) {
        if (a.id >= auths.next_id()) broken("an authorisation at or above the next id", bytes);
        if (a.state == Authorization::State::asked) broken("an authorisation left asked after a replay", bytes);
        const bool holds = a.state == Authorization::State::open || a.state == Authorization::State::due;
        if (holds && !held.insert(a.nozzle).second) broken("two authorisations holding one nozzle", bytes);
        if (holds && auths.holder(a.nozzle)->id != a.id) broken("a holder the nozzle does not name", bytes);
        if (a.end == "sale") {
            bool found = false;
            for (const StoredSale& s : read.state.sales)
                found = found || (s.seq == a.sale_seq && s.authorization == a.id && s.nozzle == a.nozzle);
            if (!found) broken("an authorisation ended by a sale that does not name it", bytes);
        }
    }

    test::MemoryDisk disk;
    disk.files["j"] = bytes;
    Buffer controller;
    controller.sales = {"(fuzz-a)", "(fuzz-b)"};
    if (!capture(disk, controller)) return;  // a newer format: refused
    const std::string& after = disk.files["j"];
    if (after.compare(0, bytes.size(), bytes) != 0) broken("the restart rewrote what was there", bytes);
    // The restart's sales take numbers above every one the file held, and
    // an authorisation goes to one new sale at most, and only one that
    // held its nozzle.
    const ParsedJournal p = parse_journal(after.substr(bytes.size()));
    std::set<std::int64_t> given;
    for (const Line& l : p.lines) {
        if (l.kind == "sale" && l.number("seq") < read.state.next_seq) broken("a number given again", bytes);
        const std::int64_t id = l.kind == "sale" ? l.number("authorization") : 0;
        if (!id) continue;
        if (!given.insert(id).second) broken("one authorisation on two new sales", bytes);
        const Authorization* a = auths.find(id);
        if (!a || a->nozzle != l.value("nozzle") ||
            (a->state != Authorization::State::open && a->state != Authorization::State::due))
            broken("a new sale given an authorisation that did not hold its nozzle", bytes);
    }
}

void cut_journal(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return;
    const int sales = 1 + data[1] % 8;
    std::deque<std::string> replies;
    for (int i = 0; i < sales; ++i) replies.push_back("(fuzz-sale-" + std::to_string(i) + "-0123456789)");
    test::MemoryDisk disk;
    Buffer controller;
    controller.sales = replies;
    for (int i = 0; i < sales; ++i)
        if (data[2] & (1u << i)) {
            controller.lose_ack_of = replies[static_cast<std::size_t>(i)];
            break;
        }
    if (!capture(disk, controller)) broken("a fresh journal did not open", "");
    const std::string whole = disk.files["j"];

    const std::size_t cut = (static_cast<std::size_t>(data[3]) << 8 | data[4]) % (whole.size() + 1);
    std::string bytes = whole.substr(0, cut);
    switch (data[5] % 3) {
    case 1:
        bytes.append((512 - cut % 512) % 512, '\0');
        break;
    case 2:
        bytes.append(reinterpret_cast<const char*>(data + 6), size - 6);
        break;
    default:
        break;
    }
    // What the cut journal records as acknowledged.
    const JournalRead before = read_journal(bytes);
    if (before.problem != JournalProblem::none) {
        if (data[5] % 3 != 2) broken("a cut journal is no journal", bytes);
        return;  // the input's bytes made the first line something else
    }
    std::set<std::string> acknowledged;
    for (const StoredSale& s : before.state.sales)
        if (!s.ack.empty() && !s.unsure) acknowledged.insert(s.reply);

    disk.files["j"] = bytes;
    Buffer again;
    again.sales = replies;  // the controller presents every sale again
    if (!capture(disk, again)) broken("a cut journal did not open", bytes);
    const std::string& after = disk.files["j"];
    const ParsedJournal added = parse_journal(after.substr(bytes.size()));
    for (const Line& l : added.lines)
        if (l.kind == "sale" && acknowledged.count(l.value("reply")) && !l.get("again_of"))
            broken("an acknowledged sale stored again unflagged", bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] % 2 == 0)
        any_bytes(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    else
        cut_journal(data, size);
    return 0;
}
