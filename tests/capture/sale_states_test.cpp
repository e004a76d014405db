// A sale's states in the journal (sale_states.h): the rules that decide a
// change, their replay at each line's own time (what a restart and a
// reader see), a cut state line at the tail, journals without state lines,
// and the export's columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "journal.h"
#include "journal_export.h"
#include "journal_open.h"
#include "sale_states.h"

namespace {

using namespace vn::cli;

constexpr std::int64_t kT0 = 1734950000000000;  // a wall-clock moment, microseconds
constexpr std::int64_t kSecond = 1000000;

StoredSale sale(std::int64_t seq) {
    StoredSale s;
    s.seq = seq;
    s.time_us = kT0 + seq;
    s.link = "tcp:127.0.0.1:1771";
    s.nozzle = "02";
    s.volume = "20.00";
    s.price = "4.002";
    s.amount = "80.04";
    s.number = seq;
    s.status_zero = s.checksum_ok = true;
    s.continuity = "ok";
    s.reply = "(reply" + std::to_string(seq) + ")";
    return s;
}

StateRequest ask(std::string_view kind, const std::string& name, std::int64_t at, std::int64_t seconds = 0,
                 const std::string& payment = "") {
    StateRequest r;
    r.kind = kind;
    r.name = name;
    r.now_us = at;
    r.seconds = seconds;
    r.payment = payment;
    return r;
}

// Decides, and when the rules say write, applies the line as a replay does:
// what the server does around its durable append.
StateDecision change(StoredSale& s, const StateRequest& r) {
    StateDecision d = decide_state(s, r);
    if (d.verdict == StateDecision::Verdict::write) {
        EXPECT_TRUE(apply_state_line(s, d.line)) << format_line(d.line);
    }
    return d;
}

using V = StateDecision::Verdict;

TEST(SaleStates, OneRegisterLocksAndClearsTheOtherIsRefusedNamingTheHolder) {
    StoredSale s = sale(7);
    EXPECT_EQ(state_at(s, kT0), "payable");
    struct Step {
        std::string_view kind;
        const char* name;
        std::int64_t at_s;
        std::int64_t seconds;
        const char* payment;
        V verdict;
        const char* holder;
        const char* state_after;
    };
    const Step steps[] = {
        {kLockKind, "till-1", 1, 60, "", V::write, "", "locked"},
        {kLockKind, "till-2", 2, 0, "", V::conflict, "till-1", "locked"},         // another's lock
        {kClearKind, "till-2", 3, 0, "CARD-1", V::conflict, "till-1", "locked"},  // a clear of another's lock
        {kUnlockKind, "till-2", 4, 0, "", V::conflict, "till-1", "locked"},       // an unlock of another's lock
        {kLockKind, "till-1", 5, 60, "", V::write, "", "locked"},                 // the holder renews
        {kClearKind, "till-1", 6, 0, "CARD-7", V::write, "", "cleared"},
        {kClearKind, "till-1", 7, 0, "CARD-7", V::unchanged, "", "cleared"},       // the same clear again: a retry
        {kClearKind, "till-1", 8, 0, "CARD-8", V::conflict, "till-1", "cleared"},  // cleared once, never twice
        {kLockKind, "till-2", 9, 0, "", V::conflict, "till-1", "cleared"},
        {kUnlockKind, "till-1", 10, 0, "", V::conflict, "till-1", "cleared"},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(std::string(st.kind) + " by " + st.name + " at " + std::to_string(st.at_s));
        const StateDecision d = change(s, ask(st.kind, st.name, kT0 + st.at_s * kSecond, st.seconds, st.payment));
        EXPECT_EQ(d.verdict, st.verdict) << d.reason;
        if (st.verdict == V::conflict) {
            EXPECT_EQ(d.holder, st.holder);
        }
        EXPECT_EQ(state_at(s, kT0 + st.at_s * kSecond), st.state_after);
    }
    EXPECT_EQ(s.cleared_by, "till-1");
    EXPECT_EQ(s.payment, "CARD-7");
    EXPECT_EQ(s.cleared_us, kT0 + 6 * kSecond);
}

TEST(SaleStates, AClearOrUnlockNeedsTheCallersOwnLiveLock) {
    struct Case {
        const char* what;
        bool lock_first;
        std::int64_t lock_seconds;
        std::int64_t at_s;
        std::string_view kind;
        V verdict;
    };
    const Case cases[] = {
        {"a clear of a payable sale", false, 0, 1, kClearKind, V::conflict},
        {"an unlock of a payable sale", false, 0, 1, kUnlockKind, V::conflict},
        {"a clear inside the lock", true, 30, 29, kClearKind, V::write},
        {"a clear at the lock's end", true, 30, 30, kClearKind, V::conflict},
        {"a clear after the lock ran out", true, 30, 31, kClearKind, V::conflict},
        {"an unlock after the lock ran out", true, 30, 40, kUnlockKind, V::conflict},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StoredSale s = sale(3);
        if (c.lock_first) {
            ASSERT_EQ(change(s, ask(kLockKind, "till-1", kT0, c.lock_seconds)).verdict, V::write);
        }
        EXPECT_EQ(change(s, ask(c.kind, "till-1", kT0 + c.at_s * kSecond, 0, "REF")).verdict, c.verdict);
    }
}

TEST(SaleStates, ALockRunsOutAtTheTimeInItsLineAndAnotherRegisterMayTakeIt) {
    StoredSale s = sale(4);
    ASSERT_EQ(change(s, ask(kLockKind, "till-1", kT0, 0)).verdict, V::write);  // the default length
    EXPECT_EQ(s.lock_expires_us, kT0 + kLockSecondsDefault * kSecond);
    EXPECT_EQ(state_at(s, kT0 + (kLockSecondsDefault - 1) * kSecond), "locked");
    EXPECT_EQ(state_at(s, kT0 + kLockSecondsDefault * kSecond), "payable");
    const StoredSale seen = as_of(s, kT0 + kLockSecondsDefault * kSecond);
    EXPECT_TRUE(seen.locked_by.empty());
    EXPECT_EQ(seen.lock_expires_us, 0);
    EXPECT_EQ(change(s, ask(kLockKind, "till-2", kT0 + kLockSecondsDefault * kSecond, 10)).verdict, V::write);
    EXPECT_EQ(s.locked_by, "till-2");
    // A lock longer than the longest is refused, never cut short silently.
    EXPECT_EQ(decide_state(sale(5), ask(kLockKind, "till-1", kT0, kLockSecondsMax + 1)).verdict, V::conflict);
    // So is a request without a register's name.
    EXPECT_EQ(decide_state(sale(5), ask(kLockKind, "", kT0, 10)).verdict, V::conflict);
    EXPECT_EQ(decide_state(sale(5), ask(kLockKind, "till 1", kT0, 10)).verdict, V::conflict);
}

// The journal as the server writes it: sales, then state lines as the
// rules decided them.
std::string journal_with_states(std::vector<Line>& state_lines) {
    std::string bytes = format_line(Line{"start", {{"format", "2"}, {"t", std::to_string(kT0)}}});
    StoredSale a = sale(1), b = sale(2);
    bytes += format_line(sale_line(a)) + format_line(sale_line(b));
    const StateRequest asks[] = {
        ask(kLockKind, "till-1", kT0 + 1 * kSecond, 60),
        ask(kClearKind, "till-1", kT0 + 2 * kSecond, 0, "CASH 12%"),
        ask(kLockKind, "till-2", kT0 + 3 * kSecond, 30),
    };
    StoredSale* targets[] = {&a, &a, &b};
    for (std::size_t i = 0; i < 3; ++i) {
        const StateDecision d = change(*targets[i], asks[i]);
        EXPECT_EQ(d.verdict, V::write);
        state_lines.push_back(d.line);
        bytes += format_line(d.line);
    }
    return bytes;
}

TEST(SaleStatesReplay, ARestartSeesEveryStateTheLinesLeft) {
    std::vector<Line> lines;
    const JournalRead read = read_journal(journal_with_states(lines));
    ASSERT_EQ(read.problem, JournalProblem::none);
    ASSERT_EQ(read.state.sales.size(), 2u);
    const StoredSale& a = read.state.sales[0];
    const StoredSale& b = read.state.sales[1];
    EXPECT_EQ(state_at(a, kT0 + 10 * kSecond), "cleared");
    EXPECT_EQ(a.cleared_by, "till-1");
    EXPECT_EQ(a.payment, "CASH 12%");  // escaped in the line, whole again here
    EXPECT_EQ(state_at(b, kT0 + 10 * kSecond), "locked");
    EXPECT_EQ(b.locked_by, "till-2");
    // Computed from the line's time, not a timer: after its end, payable.
    EXPECT_EQ(state_at(b, kT0 + 33 * kSecond), "payable");
    // State lines take no sequence numbers: the next sale is still 3.
    EXPECT_EQ(read.state.next_seq, 3);
    EXPECT_FALSE(read.state.pending.has_value() && read.state.pending->seq != 2);
}

TEST(SaleStatesReplay, ACutStateLineAtTheTailIsLeftOutAndTheStateBeforeItStands) {
    std::vector<Line> lines;
    const std::string whole = journal_with_states(lines);
    const std::string last = format_line(lines.back());
    ASSERT_EQ(whole.substr(whole.size() - last.size()), last);
    // Cut anywhere inside the last (lock) line, its newline included.
    for (std::size_t keep = 0; keep < last.size() - 1; keep += 7) {
        SCOPED_TRACE("the lock line cut after " + std::to_string(keep) + " bytes");
        const std::string bytes = whole.substr(0, whole.size() - last.size() + keep);
        const JournalRead read = read_journal(bytes);
        ASSERT_EQ(read.problem, JournalProblem::none);
        EXPECT_EQ(read.state.cut_tail, keep > 0);
        ASSERT_EQ(read.state.sales.size(), 2u);
        EXPECT_EQ(state_at(read.state.sales[1], kT0 + 4 * kSecond), "payable");  // never locked
        EXPECT_EQ(state_at(read.state.sales[0], kT0 + 4 * kSecond), "cleared");
        // A cut "lock" line names an earlier sale: it takes no number.
        EXPECT_EQ(read.state.next_seq, 3);
    }
}

TEST(SaleStatesReplay, LinesTheRulesRefuseChangeNothing) {
    // Hand-made or misplaced lines: a clear without a lock, another
    // register's lock over a live one, a lock of a sale not stored, a lock
    // that ends before it starts.
    std::string bytes = format_line(sale_line(sale(1)));
    auto line = [](const char* kind, std::vector<std::pair<std::string, std::string>> f) {
        return format_line(Line{kind, std::move(f)});
    };
    const std::string t1 = std::to_string(kT0 + kSecond), t2 = std::to_string(kT0 + 2 * kSecond);
    bytes += line("clear", {{"seq", "1"}, {"t", t1}, {"register", "till-9"}, {"payment", "X"}});
    bytes += line("lock", {{"seq", "1"}, {"t", t1}, {"register", "till-1"}, {"until", t1}});
    bytes +=
        line("lock", {{"seq", "1"}, {"t", t1}, {"register", "till-1"}, {"until", std::to_string(kT0 + 60 * kSecond)}});
    bytes +=
        line("lock", {{"seq", "1"}, {"t", t2}, {"register", "till-2"}, {"until", std::to_string(kT0 + 90 * kSecond)}});
    bytes +=
        line("lock", {{"seq", "5"}, {"t", t2}, {"register", "till-2"}, {"until", std::to_string(kT0 + 90 * kSecond)}});
    const JournalRead read = read_journal(bytes);
    ASSERT_EQ(read.state.sales.size(), 1u);
    const StoredSale& s = read.state.sales[0];
    EXPECT_EQ(s.locked_by, "till-1");
    EXPECT_EQ(s.lock_expires_us, kT0 + 60 * kSecond);
    EXPECT_TRUE(s.cleared_by.empty());
    EXPECT_EQ(read.state.sales.size(), 1u);  // the lock of sale 5 made no sale
}

TEST(SaleStatesReplay, AJournalWithoutStateLinesReadsAsBeforeEverySalePayable) {
    std::string bytes = format_line(Line{"start", {{"t", std::to_string(kT0)}}});  // format 1
    bytes += format_line(sale_line(sale(1))) + format_line(Line{"ack", {{"seq", "1"}, {"t", "1"}, {"how", "sent"}}});
    const JournalRead read = read_journal(bytes);
    ASSERT_EQ(read.state.sales.size(), 1u);
    EXPECT_EQ(state_at(read.state.sales[0], kT0), "payable");
    EXPECT_NE(export_sales(read.state, ExportFormat::json).find("\"state\":\"payable\",\"locked_by\":null"),
              std::string::npos);
}

TEST(SaleStatesExport, TheExportShowsEachStateAsOfItsTime) {
    std::vector<Line> lines;
    const JournalRead read = read_journal(journal_with_states(lines));
    const std::string during = export_sales(read.state, ExportFormat::json, kT0 + 10 * kSecond);
    EXPECT_NE(during.find("\"state\":\"cleared\",\"locked_by\":null,\"lock_expires\":null,\"cleared_by\":\"till-1\","
                          "\"payment\":\"CASH 12%\",\"cleared_at\":\"2024-12-23T10:33:22.000000Z\""),
              std::string::npos)
        << during;
    EXPECT_NE(
        during.find("\"state\":\"locked\",\"locked_by\":\"till-2\",\"lock_expires\":\"2024-12-23T10:33:53.000000Z\""),
        std::string::npos)
        << during;
    const std::string after = export_sales(read.state, ExportFormat::json, kT0 + 40 * kSecond);
    EXPECT_NE(after.find("\"state\":\"payable\",\"locked_by\":null,\"lock_expires\":null"), std::string::npos) << after;
    const std::string csv = export_sales(read.state, ExportFormat::csv, kT0 + 10 * kSecond);
    EXPECT_NE(csv.find(",state,locked_by,lock_expires,cleared_by,payment,cleared_at,authorization,register\r\n"),
              std::string::npos)
        << csv;
}

}  // namespace
