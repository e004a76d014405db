// The journal as a power loss leaves it. A machine that loses power keeps
// only what an fsync made durable: every append of the journal is written
// and synced before it returns (DurableFile), so at any moment at most one
// append is on its way to the disk, and of that one any part may have
// reached it. The test records a capture's appends and the controller's
// acknowledgements in order (through the DurableFile and Controller
// seams), builds the crash state at every boundary between them (every
// prefix of the append on its way, alone or with the rest of the append
// zeros, the append torn at each sector and page boundary with the part
// before it left as zeros, the file grown but its new sector all zeros, an acknowledgement that arrived while its line
// did not, one that was lost although its line was written), and restarts on each against a controller holding exactly
// the sales it was not told were taken. Each restart must start, store every sale exactly once (one presented again
// after an acknowledgement that was lost is stored again, flagged), never give a number twice, and leave a journal the
// export reads, its damage reported at the right line and byte. A third recording holds an authorisation's lines
// (asked, open) and the sale that ends it: no restart gives its id again, and exactly one sale carries it once its
// open line is durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "authorizations.h"
#include "capture.h"
#include "capture_fakes.h"
#include "journal.h"
#include "journal_export.h"
#include "journal_open.h"
#include "memory_disk.h"

namespace {

using namespace vn::cli;
using namespace vn::cli::test;

constexpr std::size_t kSector = 512;
constexpr std::size_t kPage = 4096;

// What reached the disk or the controller, in order.
struct Op {
    enum class Kind { write, ack } kind;
    std::size_t offset = 0;  // write: where in the file its bytes begin
    std::string bytes;       // write: the bytes appended and synced
    std::string reply;       // ack: the sale the controller took
};

// The controller's buffer: a read presents the oldest sale, an
// acknowledgement takes it. The recording one logs what it was told.
class Buffer final : public Controller {
public:
    std::deque<std::string> sales;
    std::vector<Op>* ops = nullptr;

    std::string link_name() const override { return "tcp:127.0.0.1:1771"; }
    bool open() override { return true; }
    bool link_up() override { return true; }
    SaleRead read() override {
        SaleRead r;
        if (sales.empty()) {
            r.outcome = ReadOutcome::empty;
            return r;
        }
        r.outcome = ReadOutcome::sale;
        r.sale = decoded(sales.front(), "0" + std::to_string(1 + sales.front().size() % 4), "12.34");
        return r;
    }
    void acknowledge() override {
        if (sales.empty()) return;
        if (ops) ops->push_back({Op::Kind::ack, 0, "", sales.front()});
        sales.pop_front();
    }
    void settle() override {}
};

class RecordingFile final : public DurableFile {
public:
    RecordingFile(std::string& bytes, std::vector<Op>& ops) : bytes_(bytes), ops_(ops) {}
    bool append_durable(std::string_view data) override {
        ops_.push_back({Op::Kind::write, bytes_.size(), std::string(data), ""});
        bytes_.append(data);
        return true;
    }

private:
    std::string& bytes_;
    std::vector<Op>& ops_;
};

std::string reply_of(int n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "(%02d%048d)", n % 100, n * 7919);
    return buf;
}

// A capture recorded: the journal it started from, the sales the
// controller held, every append and acknowledgement in order.
struct Recording {
    std::string before;
    std::vector<std::string> sales;
    std::vector<Op> ops;
};

// The journal's disk as open_journal sees it, each append recorded: the
// newline that mends a cut tail is an append like any other.
class RecordingDisk final : public JournalDisk {
public:
    RecordingDisk(std::string& bytes, std::vector<Op>& ops) : bytes_(bytes), ops_(ops) {}
    std::unique_ptr<DurableFile> open_locked(const std::string&, bool& created, std::string&) override {
        created = bytes_.empty();
        return std::make_unique<RecordingFile>(bytes_, ops_);
    }
    bool read(const std::string&, std::string& bytes, bool& exists) override {
        exists = true;
        bytes = bytes_;
        return true;
    }

private:
    std::string& bytes_;
    std::vector<Op>& ops_;
};

// The server's way with authorisations, for a capture on a journal: those
// the journal holds, each new sale given its nozzle's (as the server's
// hook does) and that one ended by it (the server applies the sale's line
// once it is durable; these journals never fail a write).
struct AuthHooks {
    Authorizations book;
    explicit AuthHooks(const ParsedJournal& parsed) : book(Authorizations::replay(parsed)) {}
    void install(CaptureOptions& options) {
        options.annotate = [this](StoredSale& s) {
            book.attach(s);
            if (s.authorization) book.apply(sale_line(s));
        };
    }
};

// After `prelude` (lines appended through the journal first, as the
// server's authorisations are), a capture of the sales.
Recording record(const std::string& before, const std::vector<std::string>& sales,
                 const std::vector<Line>& prelude = {}) {
    Recording rec;
    rec.before = before;
    rec.sales = sales;
    std::string bytes = before;
    RecordingDisk disk(bytes, rec.ops);
    OpenedJournal j = open_journal(disk, "sales.journal");
    EXPECT_TRUE(j) << j.error;
    if (!j) return rec;
    AuthHooks hooks(j.read.parsed);
    for (const Line& l : prelude) {
        EXPECT_TRUE(j.file->append_durable(format_line(l)));
        hooks.book.apply(l);
    }
    Buffer controller;
    controller.sales.assign(sales.begin(), sales.end());
    controller.ops = &rec.ops;
    FakeEnv env;
    CaptureOptions options;
    options.until_empty = true;
    hooks.install(options);
    Capture capture(j.read.state, *j.file, controller, env, options);
    EXPECT_EQ(capture.run(), CaptureEnd::empty);
    EXPECT_TRUE(controller.sales.empty());
    return rec;
}

// One crash state: the journal's bytes on the disk, and the sales the
// controller still holds.
struct CrashState {
    std::string what;
    std::string bytes;
    std::deque<std::string> held;
    std::size_t torn_offset = 0;    // where the append on its way began
    std::string torn;               // what of it reached the disk
    std::int64_t highest_seq = 0;   // the highest number any append up to the crash carried
    std::int64_t highest_auth = 0;  // the highest authorisation id any append up to the crash carried
};

// The authorisation id an append's line took ("auth ... step=asked").
std::int64_t auth_id_in(const std::string& line) {
    const std::optional<Line> l = parse_line(line.substr(0, line.size() - 1));
    return l && l->kind == kAuthKind && l->value("step") == "asked" ? l->number("id") : 0;
}

std::int64_t seq_in(const std::string& line) {
    const std::optional<Line> l = parse_line(line.substr(0, line.size() - 1));
    return l && l->kind == "sale" ? l->number("seq") : 0;
}

// highest: the highest number the journal before the recording may hold
// (a number on its way when an earlier crash came).
std::vector<CrashState> crash_states(const Recording& rec, std::int64_t highest = 0) {
    std::vector<CrashState> out;
    std::string durable = rec.before;
    std::deque<std::string> held(rec.sales.begin(), rec.sales.end());
    std::int64_t highest_auth = 0, auth_on_way = 0;
    for (const Line& l : parse_journal(rec.before).lines)
        if (l.kind == "sale") highest = std::max(highest, l.number("seq"));
    auto add = [&](std::string what, const std::string& torn, std::size_t offset, std::int64_t seq_on_way,
                   const std::deque<std::string>& still_held) {
        CrashState s;
        s.what = std::move(what);
        s.bytes = durable + torn;
        s.held = still_held;
        s.torn_offset = offset;
        s.torn = torn;
        s.highest_seq = std::max(highest, seq_on_way);
        s.highest_auth = std::max(highest_auth, torn.empty() ? 0 : auth_on_way);
        out.push_back(std::move(s));
    };
    for (std::size_t i = 0; i <= rec.ops.size(); ++i) {
        const std::string at = "op " + std::to_string(i);
        add(at + ": nothing on its way", "", durable.size(), 0, held);
        if (i == rec.ops.size()) break;
        const Op& op = rec.ops[i];
        if (op.kind == Op::Kind::ack) {
            held.pop_front();
            continue;
        }
        const std::size_t n = op.bytes.size();
        const std::int64_t seq = seq_in(op.bytes);
        auth_on_way = auth_id_in(op.bytes);
        // Every prefix of the append on its way, and each with the file
        // grown to the append's end, the rest zeros (its size reached the
        // disk, the tail of its data did not).
        for (std::size_t k = 1; k < n; ++k) {
            add(at + ": " + std::to_string(k) + " bytes", op.bytes.substr(0, k), op.offset, seq, held);
            add(at + ": " + std::to_string(k) + " bytes, then zeros", op.bytes.substr(0, k) + std::string(n - k, '\0'),
                op.offset, seq, held);
        }
        // Torn at a sector or page boundary: the part after it on the disk,
        // the part before it zeros (its sector never written).
        for (std::size_t b = (op.offset / kSector + 1) * kSector; b < op.offset + n; b += kSector) {
            const std::size_t cut = b - op.offset;
            add(at + (b % kPage ? ": torn at a sector" : ": torn at a page"),
                std::string(cut, '\0') + op.bytes.substr(cut), op.offset, seq, held);
            add(at + ": the first sector only", op.bytes.substr(0, cut), op.offset, seq, held);
        }
        // The file grown, its new bytes zeros: all of them, or up to the
        // end of the sector they begin in.
        add(at + ": zeros", std::string(n, '\0'), op.offset, seq, held);
        const std::size_t to_sector_end = kSector - op.offset % kSector;
        if (to_sector_end < n) add(at + ": a sector of zeros", std::string(to_sector_end, '\0'), op.offset, seq, held);
        durable += op.bytes;
        highest = std::max(highest, seq);
        highest_auth = std::max(highest_auth, auth_on_way);
        // An acknowledgement lost on the way: its line written (the link
        // stayed up), the controller never took the sale; the power went
        // before the next exchange.
        const std::optional<Line> line = parse_line(op.bytes.substr(0, n - 1));
        if (line && line->kind == "ack" && line->value("how") == kAckSent && i > 0 &&
            rec.ops[i - 1].kind == Op::Kind::ack) {
            std::deque<std::string> not_taken = held;
            not_taken.push_front(rec.ops[i - 1].reply);
            add(at + ": its acknowledgement lost", "", durable.size(), 0, not_taken);
        }
    }
    return out;
}

struct Figures {
    std::size_t states = 0, torn = 0, damaged_reports = 0, restored = 0, again = 0, presumed = 0;
};

// Restarts on one crash state and checks what the issue's rules say.
void restart_and_check(const Recording& rec, const CrashState& s, Figures& fig) {
    SCOPED_TRACE(s.what);
    ++fig.states;
    if (!s.torn.empty()) ++fig.torn;
    MemoryDisk disk;
    disk.files["sales.journal"] = s.bytes;
    OpenedJournal j = open_journal(disk, "sales.journal");
    ASSERT_TRUE(j) << j.error;  // the program starts
    Buffer controller;
    controller.sales = s.held;
    FakeEnv env;
    CaptureOptions options;
    options.until_empty = true;
    // As the server restarts: the journal's authorisations, ids above every
    // one an append up to the crash took (the one on its way included).
    AuthHooks hooks(j.read.parsed);
    EXPECT_GT(hooks.book.next_id(), s.highest_auth);
    hooks.install(options);
    Capture capture(j.read.state, *j.file, controller, env, options);
    ASSERT_EQ(capture.run(), CaptureEnd::empty);
    EXPECT_TRUE(controller.sales.empty());
    fig.again += static_cast<std::size_t>(capture.stats().again);
    fig.presumed += static_cast<std::size_t>(capture.stats().presumed);
    fig.restored += static_cast<std::size_t>(capture.stats().restored);
    j.file.reset();

    const std::string& after = disk.files["sales.journal"];
    ASSERT_EQ(after.substr(0, s.bytes.size()), s.bytes) << "nothing on the disk is rewritten";
    const JournalRead read = read_journal(after);
    ASSERT_EQ(read.problem, JournalProblem::none);

    // Every sale stored exactly once unflagged, acknowledged; a copy only
    // flagged.
    std::map<std::string, int> unflagged;
    std::set<std::int64_t> seqs;
    for (const Line& l : read.parsed.lines) {
        if (l.kind != "sale") continue;
        EXPECT_TRUE(seqs.insert(l.number("seq")).second) << "number " << l.number("seq") << " given twice";
        if (!l.get("again_of")) ++unflagged[l.value("reply")];
    }
    for (const std::string& sale : rec.sales) EXPECT_EQ(unflagged[sale], 1) << sale;
    EXPECT_EQ(unflagged.size(), rec.sales.size());
    // An authorisation whose open line is durable ends in exactly one sale,
    // the first of its nozzle stored after it, unflagged; one left asked
    // ends in none.
    const Authorizations before_restart = Authorizations::replay(parse_journal(s.bytes));
    const Authorizations after_restart = Authorizations::replay(read.parsed);
    for (const Authorization& a : before_restart.all()) {
        std::vector<std::int64_t> carrying;
        std::int64_t first_of_nozzle = 0;
        bool after_open = false;
        for (const Line& l : read.parsed.lines) {
            if (l.kind == kAuthKind && l.number("id") == a.id && l.value("step") == "open") after_open = true;
            if (l.kind != "sale") continue;
            if (l.number("authorization") == a.id) carrying.push_back(l.number("seq"));
            if (after_open && !first_of_nozzle && l.value("nozzle") == a.nozzle && !l.get("again_of"))
                first_of_nozzle = l.number("seq");
        }
        if (a.state == Authorization::State::ended && a.end == "unanswered") {
            EXPECT_TRUE(carrying.empty()) << "an unanswered authorisation's id on a sale";
            continue;
        }
        ASSERT_EQ(carrying.size(), 1u) << "authorisation " << a.id;
        EXPECT_EQ(carrying[0], first_of_nozzle);
        EXPECT_EQ(after_restart.find(a.id)->sale_seq, carrying[0]);
    }
    // Acknowledged, all but a last one whose acknowledgement arrived while
    // its line did not: the controller, empty now, no longer presents it,
    // and it stays pending (stored once all the same).
    for (const StoredSale& sale : read.state.sales)
        if (!read.state.pending || sale.seq != read.state.pending->seq) {
            EXPECT_FALSE(sale.ack.empty()) << "#" << sale.seq;
        }
    // The numbers the restart gave lie above every number the journal
    // could have held, the one on its way included.
    const ParsedJournal before = parse_journal(s.bytes);
    for (const StoredSale& sale : read.state.sales) {
        const bool new_one = std::none_of(before.lines.begin(), before.lines.end(), [&](const Line& l) {
            return l.kind == "sale" && l.number("seq") == sale.seq;
        });
        if (new_one) {
            EXPECT_GT(sale.seq, s.highest_seq);
        }
    }

    // The export reads it and names the damage where it is: the damage the
    // crash left, line for line, and nothing the restart added.
    const std::string csv = export_sales(read.state, ExportFormat::csv);
    EXPECT_EQ(static_cast<std::size_t>(std::count(csv.begin(), csv.end(), '\n')), read.state.sales.size() + 1);
    const ParsedJournal left = parse_journal(s.bytes);
    ASSERT_EQ(read.parsed.damage.size(), left.damage.size()) << read.report;
    for (std::size_t i = 0; i < left.damage.size(); ++i) {
        EXPECT_EQ(read.parsed.damage[i].line, left.damage[i].line);
        EXPECT_EQ(read.parsed.damage[i].offset, left.damage[i].offset);
    }
    if (!parse_journal(rec.before).damage.empty()) return;  // a second crash: no single line on its way to name
    const bool whole_line =
        !s.torn.empty() && parse_line(s.torn.back() == '\n' ? s.torn.substr(0, s.torn.size() - 1) : s.torn);
    if (s.torn.empty() || whole_line) {
        EXPECT_EQ(read.report, "");
    } else {
        ++fig.damaged_reports;
        ASSERT_EQ(read.parsed.damage.size(), 1u) << read.report;
        EXPECT_EQ(read.parsed.damage[0].offset, s.torn_offset);
        EXPECT_EQ(read.parsed.damage[0].line,
                  static_cast<std::size_t>(
                      std::count(s.bytes.begin(), s.bytes.begin() + static_cast<long>(s.torn_offset), '\n')) +
                      1);
        EXPECT_NE(read.report.find("at byte " + std::to_string(s.torn_offset)), std::string::npos) << read.report;
    }

    // And the next restart starts too.
    EXPECT_TRUE(open_journal(disk, "sales.journal"));
}

// The two captures recorded: seven sales into a fresh journal; then five
// more into that journal, the first of them stored and its acknowledgement
// never taken (the controller presents it again).
struct Recordings {
    std::vector<std::string> first, all;
    Recording fresh, later, authorized;
};

Recordings recordings() {
    Recordings r;
    std::vector<std::string> second;
    for (int n = 1; n <= 7; ++n) r.first.push_back(reply_of(n));
    for (int n = 8; n <= 12; ++n) second.push_back(reply_of(n));
    r.fresh = record("", r.first);
    std::string pending = r.fresh.before;
    for (const Op& op : r.fresh.ops)
        if (op.kind == Op::Kind::write) pending += op.bytes;
    StoredSale held = decoded(second.front(), "01", "12.34");
    held.seq = 8;
    held.time_us = 1734950009000000;
    held.link = "tcp:127.0.0.1:1771";
    held.continuity = "ok";
    pending += format_line(sale_line(held));
    r.later = record(pending, second);
    r.all = r.first;
    r.all.insert(r.all.end(), second.begin(), second.end());
    // Nozzle 01 (every sale's, as the buffer decodes them) authorised by
    // till-1: the first sale ends it. The server's first line is always
    // its capture's start line, before any job (an authorisation) runs.
    Line start;
    start.kind = "start";
    start.add("format", kJournalFormat).add("t", 1734950000000000).add("link", "tcp:127.0.0.1:1771");
    r.authorized = record(format_line(start), r.first,
                          {Authorizations::asked_line(1, 1734950000100000, "01", "till-1", "amount:50.00"),
                           Authorizations::open_line(1, 1734950000200000)});
    return r;
}

TEST(PowerLoss, EveryCrashStateRestartsWithEverySaleStoredOnceAndNoNumberTwice) {
    const Recordings r = recordings();
    const Recording& fresh = r.fresh;
    const Recording& later = r.later;
    const std::vector<std::string>& all = r.all;

    Figures fig;
    for (const Recording* rec : {&fresh, &later, &r.authorized}) {
        Recording whole = *rec;
        if (rec == &later) whole.sales = all;  // the journal before holds the first run's sales
        for (const CrashState& s : crash_states(*rec)) {
            restart_and_check(whole, s, fig);
            if (::testing::Test::HasFailure()) return;  // one state's failures are enough to read
        }
    }
    std::printf(
        "power loss: %zu crash states (%zu with an append torn or cut), %zu damaged tails reported; "
        "restarts acknowledged %zu pending sales again, presumed %zu, stored %zu again flagged\n",
        fig.states, fig.torn, fig.damaged_reports, fig.again, fig.presumed, fig.restored);
    EXPECT_GT(fig.restored, 0u) << "no state lost an acknowledgement: the flagged case went untested";
    EXPECT_GT(fig.again, 0u);
    EXPECT_GT(fig.presumed, 0u);
}

// The power goes again during a restart: one crash state in every 1000 of
// the fresh recording is restarted on with its own appends recorded (the
// newline that mends a cut tail among them), and every crash state of that
// restart is restarted on in turn.
TEST(PowerLoss, APowerLossDuringARestartIsAsSafeAsTheFirst) {
    const Recordings r = recordings();
    Figures twice;
    std::size_t restarts = 0, n = 0;
    for (const CrashState& s : crash_states(r.fresh)) {
        if (n++ % 1000 != 500) continue;
        ++restarts;
        const Recording again = record(s.bytes, std::vector<std::string>(s.held.begin(), s.held.end()));
        Recording whole = again;
        whole.sales = r.first;
        for (const CrashState& s2 : crash_states(again, s.highest_seq)) {
            restart_and_check(whole, s2, twice);
            if (::testing::Test::HasFailure()) return;
        }
    }
    std::printf("power loss during a restart: %zu restarts, %zu crash states of theirs\n", restarts, twice.states);
    EXPECT_GT(restarts, 3u);
}

}  // namespace
