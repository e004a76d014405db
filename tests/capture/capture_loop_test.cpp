// The capture loop on a fake controller, a fake durable file and a fake
// clock: the order of store, flush and acknowledgement, the restart rules,
// link drops at each step, a failing disk and stop requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "capture.h"
#include "capture_fakes.h"
#include "journal.h"

namespace {

using namespace vn::cli;
using namespace vn::cli::test;

struct Rig {
    Events events;
    FakeController controller{events};
    FakeFile file{events};
    FakeEnv env;
    CaptureOptions options;
    Rig() { options.until_empty = true; }

    CaptureEnd run(const std::string& journal_before = "") {
        file.bytes = journal_before;
        const JournalState state = replay(parse_journal(journal_before));
        Capture capture(state, file, controller, env, options);
        const CaptureEnd end = capture.run();
        stats = capture.stats();
        return end;
    }
    JournalState journal() const { return replay(parse_journal(file.bytes)); }
    CaptureStats stats;
};

std::vector<std::string> replies_of(const JournalState& st) {
    std::vector<std::string> out;
    for (const StoredSale& s : st.sales) out.push_back(s.reply);
    return out;
}

TEST(CaptureLoop, EachSaleIsDurableBeforeItsAcknowledgement) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
    EXPECT_EQ(rig.run(), CaptureEnd::empty);
    EXPECT_EQ(rig.events, (Events{
                              "durable start",
                              "open",
                              "read (A)",
                              "durable sale #1",
                              "ack (A)",
                              "durable ack #1 sent",
                              "read (B)",
                              "durable sale #2",
                              "ack (B)",
                              "durable ack #2 sent",
                              "read: empty",  // "(0)": the buffer is empty
                              "durable stop",
                          }));
    const JournalState st = rig.journal();
    ASSERT_EQ(st.sales.size(), 2u);
    EXPECT_EQ(st.sales[0].reply, "(A)");
    EXPECT_EQ(st.sales[0].link, "fake");
    EXPECT_EQ(st.sales[1].ack, "sent");
    EXPECT_EQ(st.pending, std::nullopt);
    EXPECT_EQ(rig.stats.stored, 2);
}

// The ack line tells when the sale was made durable and when the
// acknowledgement went: both after the sale line's own time.
TEST(CaptureLoop, TheJournalRecordsWhenTheSaleWasStoredAndAcknowledged) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)")};
    rig.run();
    const ParsedJournal p = parse_journal(rig.file.bytes);
    const Line* sale = nullptr;
    const Line* ack = nullptr;
    for (const Line& l : p.lines) {
        if (l.kind == "sale") sale = &l;
        if (l.kind == "ack") ack = &l;
    }
    ASSERT_TRUE(sale && ack);
    EXPECT_LT(sale->number("t"), ack->number("stored"));
    EXPECT_LT(ack->number("stored"), ack->number("t"));
}

// What a restart does with the sale that was stored but whose
// acknowledgement was not recorded, against what the controller presents.
TEST(CaptureLoop, RestartRules) {
    const StoredSale a = decoded("(A)"), b = decoded("(B)");
    StoredSale a_twin = decoded("(A')");  // same nozzle, volume and amount: another sale all the same
    struct Case {
        const char* what;
        std::vector<std::string> journal_replies;  // stored before; the last one without its ack
        bool last_acknowledged;
        std::vector<StoredSale> presented;
        std::vector<std::string> replies_after;  // the journal's sales afterwards
        std::vector<std::string> acks_after;     // how each one's acknowledgement came
        int acks_sent;
    };
    const Case cases[] = {
        {"the pending sale is presented again: acknowledged, not stored twice",
         {"(A)"},
         false,
         {a, b},
         {"(A)", "(B)"},
         {"again", "sent"},
         2},
        {"another sale is presented: the pending one was taken",
         {"(A)"},
         false,
         {b},
         {"(A)", "(B)"},
         {"presumed", "sent"},
         1},
        {"a sale that looks like the pending one but is not the same text is stored",
         {"(A)"},
         false,
         {a_twin},
         {"(A)", "(A')"},
         {"presumed", "sent"},
         1},
        {"a sale equal to an older, acknowledged one, presented again on a second read: stored again (flagged)",
         {"(A)", "(B)"},
         true,
         {a},
         {"(A)", "(B)", "(A)"},
         {"sent", "sent", "sent"},
         1},
        {"nothing pending: every presented sale is stored",
         {"(B)"},
         true,
         {a, b},
         {"(B)", "(A)", "(B)"},
         {"sent", "sent", "sent"},
         2},
    };
    for (const Case& c : cases) {
        std::string journal;
        std::int64_t seq = 0;
        for (std::size_t i = 0; i < c.journal_replies.size(); ++i) {
            StoredSale s = decoded(c.journal_replies[i]);
            s.seq = ++seq;
            journal += format_line(sale_line(s));
            if (i + 1 < c.journal_replies.size() || c.last_acknowledged) {
                Line ack;
                ack.kind = "ack";
                ack.add("seq", s.seq).add("how", "sent");
                journal += format_line(ack);
            }
        }
        Rig rig;
        rig.controller.buffer.assign(c.presented.begin(), c.presented.end());
        EXPECT_EQ(rig.run(journal), CaptureEnd::empty) << c.what;
        const JournalState st = rig.journal();
        EXPECT_EQ(replies_of(st), c.replies_after) << c.what;
        std::vector<std::string> hows;
        for (const StoredSale& s : st.sales) hows.push_back(s.ack);
        EXPECT_EQ(hows, c.acks_after) << c.what;
        EXPECT_EQ(rig.controller.acks, c.acks_sent) << c.what;
        EXPECT_TRUE(rig.controller.buffer.empty()) << c.what;
        EXPECT_EQ(st.pending, std::nullopt) << c.what;
    }
}

// A sale that cannot be stored is never acknowledged: it stays in the
// controller, and the loop ends.
TEST(CaptureLoop, ASaleThatCannotBeStoredIsNotAcknowledged) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
    rig.file.fail_from_write = 3;  // start, sale A, ack A; then sale B fails
    EXPECT_EQ(rig.run(), CaptureEnd::journal_failed);
    EXPECT_EQ(rig.controller.acks, 1);
    ASSERT_EQ(rig.controller.buffer.size(), 1u);
    EXPECT_EQ(rig.controller.buffer.front().reply, "(B)");
    EXPECT_EQ(rig.events.back(), "write failed");
    EXPECT_EQ(replies_of(rig.journal()), std::vector<std::string>{"(A)"});
}

// Ctrl-C while a sale is being stored: the sale is finished (acknowledged
// and recorded), then the loop stops without reading another.
TEST(CaptureLoop, AStopRequestFinishesTheSaleInHand) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
    rig.file.on_write = [&](const Line& l) {
        if (l.kind == "sale") rig.env.stop = true;
    };
    EXPECT_EQ(rig.run(), CaptureEnd::stopped);
    EXPECT_EQ(rig.events, (Events{"durable start", "open", "read (A)", "durable sale #1", "ack (A)",
                                  "durable ack #1 sent", "durable stop"}));
    EXPECT_EQ(rig.controller.buffer.size(), 1u);
}

TEST(CaptureLoop, AStopRequestEndsThePollWait) {
    Rig rig;
    rig.options.until_empty = false;
    rig.options.poll_seconds = 7;
    rig.controller.buffer = {decoded("(A)")};
    int sleeps = 0;
    rig.env.on_sleep = [&] {
        if (++sleeps == 1) rig.controller.buffer.push_back(decoded("(B)"));  // a new sale while waiting
        if (sleeps == 3) rig.env.stop = true;
    };
    EXPECT_EQ(rig.run(), CaptureEnd::stopped);
    EXPECT_EQ(rig.env.sleeps, (std::vector<int>{7000, 7000, 7000}));
    EXPECT_EQ(replies_of(rig.journal()), (std::vector<std::string>{"(A)", "(B)"}));
}

// The link goes while the acknowledgement is being sent: it may not have
// arrived, so the sale stays pending; once the link is back the controller
// presents it again and it is acknowledged without being stored twice.
TEST(CaptureLoop, TheLinkDropsWhileAcknowledging) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
    rig.controller.drop_at_ack = true;
    EXPECT_EQ(rig.run(), CaptureEnd::empty);
    const JournalState st = rig.journal();
    EXPECT_EQ(replies_of(st), (std::vector<std::string>{"(A)", "(B)"}));
    EXPECT_EQ(st.sales[0].ack, "again");
    EXPECT_EQ(rig.controller.opens, 2);
    EXPECT_EQ(rig.stats.again, 1);
}

// The acknowledgement was written on a connection that dies before the
// next exchange: the sale counts as unsure until the controller shows
// whether it took it.
TEST(CaptureLoop, AnAcknowledgementIsConfirmedOnlyByTheNextExchange) {
    {
        SCOPED_TRACE("the acknowledgement arrived");
        Rig rig;
        rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
        rig.controller.drop_after_ack = true;
        rig.run();
        const JournalState st = rig.journal();
        EXPECT_EQ(replies_of(st), (std::vector<std::string>{"(A)", "(B)"}));
        EXPECT_EQ(st.sales[0].ack, "presumed");
        EXPECT_EQ(rig.controller.acks, 2);
    }
    {
        SCOPED_TRACE("the acknowledgement was lost with the connection");
        Rig rig;
        rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
        rig.controller.lose_ack_quietly = true;
        rig.run();
        const JournalState st = rig.journal();
        EXPECT_EQ(replies_of(st), (std::vector<std::string>{"(A)", "(B)"}));
        EXPECT_EQ(st.sales[0].ack, "again");
        EXPECT_EQ(rig.controller.acks, 2);
        EXPECT_TRUE(rig.controller.buffer.empty());
    }
}

TEST(CaptureLoop, AWrongChecksumIsStoredWithItsVerdictAndAcknowledged) {
    Rig rig;
    StoredSale bad = decoded("(A)");
    bad.checksum_ok = false;
    rig.controller.buffer = {bad, decoded("(B)")};
    rig.run();
    const JournalState st = rig.journal();
    ASSERT_EQ(st.sales.size(), 2u);
    EXPECT_FALSE(st.sales[0].checksum_ok);
    EXPECT_EQ(st.sales[0].ack, "sent");
    EXPECT_EQ(rig.controller.acks, 2);
    EXPECT_EQ(rig.stats.wrong_checksum, 1);
    EXPECT_NE(std::find_if(rig.env.lines.begin(), rig.env.lines.end(),
                           [](const std::string& l) { return l.find("wrong checksum") != std::string::npos; }),
              rig.env.lines.end());
}

// A gap is written into the sale's journal line and shown; the check goes
// on over a restart from the journal.
TEST(CaptureLoop, ContinuityIsJudgedAcrossRestarts) {
    Rig first;
    first.controller.buffer = {decoded("(1)", "02", "10.00", "2010.02"), decoded("(2)", "02", "10.00", "2020.02")};
    first.run();

    Rig second;
    second.controller.buffer = {decoded("(3)", "02", "10.00", "2030.02"), decoded("(4)", "02", "10.00", "2050.02")};
    second.run(first.file.bytes);
    const JournalState st = second.journal();
    std::vector<std::string> verdicts;
    for (const StoredSale& s : st.sales) verdicts.push_back(s.continuity);
    EXPECT_EQ(verdicts, (std::vector<std::string>{"first", "ok", "ok", "gap"}));
    EXPECT_EQ(st.sales[3].continuity_detail,
              "nozzle 02 totalizer 2050.02 - volume 10.00 = 2040.02, previous sale's 2030.02: 10.00 l that no sale "
              "accounts for");
    EXPECT_EQ(second.stats.flagged, 1);
    EXPECT_NE(std::find_if(second.env.lines.begin(), second.env.lines.end(),
                           [](const std::string& l) { return l.rfind("continuity gap at sale #4", 0) == 0; }),
              second.env.lines.end());
}

// Only "(0)" ends an --until-empty run: a read without an answer is the
// line's fault and is read again.
TEST(CaptureLoop, UntilEmptyGoesOnPastAReadWithoutAnswer) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)")};
    rig.controller.silent_reads_before_next = 2;
    EXPECT_EQ(rig.run(), CaptureEnd::empty);
    EXPECT_EQ(replies_of(rig.journal()), std::vector<std::string>{"(A)"});
    EXPECT_EQ(rig.stats.unanswered, 2);
}

TEST(CaptureLoop, ALinkThatStaysDownEndsAnUntilEmptyRun) {
    Rig rig;
    rig.controller.failing_opens = 100;
    rig.options.reopen_attempts = 3;
    EXPECT_EQ(rig.run(), CaptureEnd::link_failed);
    EXPECT_EQ(rig.controller.opens, 3);
    EXPECT_EQ(rig.env.sleeps, (std::vector<int>{1000, 1000}));
}

// ---- a line that doubles ----

// A journal of sales stored and acknowledged, seq 1 up.
std::string journal_of(const std::vector<StoredSale>& sales) {
    std::string journal;
    std::int64_t seq = 0;
    for (StoredSale s : sales) {
        s.seq = ++seq;
        journal += format_line(sale_line(s));
        Line ack;
        ack.kind = "ack";
        ack.add("seq", s.seq).add("how", "sent");
        journal += format_line(ack);
    }
    return journal;
}

std::vector<std::string> kinds_of(const std::string& bytes) {
    std::vector<std::string> out;
    for (const Line& l : parse_journal(bytes).lines) out.push_back(l.kind);
    return out;
}

// A presentation whose reply equals a sale already in the journal is read
// again after the line has settled, before anything is acknowledged: a late
// copy is dropped with a journal line, a real presentation again is stored
// again with a flag naming the earlier sale (or, pending, acknowledged
// without being stored twice).
TEST(CaptureLoop, APresentationEqualToAStoredSaleIsReadAgainBeforeAnythingIsAcknowledged) {
    const StoredSale s1 = decoded("(1)"), s2 = decoded("(2)"), s3 = decoded("(3)"), s4 = decoded("(4)");
    StoredSale long7 = decoded("(long 7)", "02", "10.00", "2010.02");
    long7.number = 7;
    StoredSale long7b = decoded("(long 7, another)", "02", "10.00", "2020.02");
    long7b.number = 7;
    struct Case {
        const char* what;
        std::vector<StoredSale> journal;  // stored and acknowledged before
        std::vector<StoredSale> presented;
        int copy_at_read;  // the copy arrives with this read (1 = the first of the run); 0: none
        StoredSale copy;
        bool controller_ignores_acks;
        std::vector<std::string> replies_after;
        std::vector<std::int64_t> again_of_after;
        int acks, stale, settles;
    };
    const Case cases[] = {
        {"a copy of the sale just acknowledged, with the next read",
         {},
         {s1, s2},
         2,
         s1,
         false,
         {"(1)", "(2)"},
         {0, 0},
         2,
         1,
         1},
        {"a copy of an older sale with sale 4's read",
         {},
         {s1, s2, s3, s4},
         4,
         s1,
         false,
         {"(1)", "(2)", "(3)", "(4)"},
         {0, 0, 0, 0},
         4,
         1,
         1},
        {"a copy of a sale of an earlier run, on an empty buffer",
         {s1, s2},
         {},
         1,
         s1,
         false,
         {"(1)", "(2)"},
         {0, 0},
         0,
         1,
         1},
        {"the controller presents an acknowledged sale again",
         {s1},
         {s1, s2},
         0,
         {},
         false,
         {"(1)", "(1)", "(2)"},
         {0, 1, 0},
         2,
         0,
         1},
        {"a long-form sale whose number is stored, with another text",
         {long7},
         {long7b},
         0,
         {},
         false,
         {"(long 7)", "(long 7, another)"},
         {0, 0},
         1,
         0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Rig rig;
        rig.controller.buffer.assign(c.presented.begin(), c.presented.end());
        rig.controller.ignore_acks = c.controller_ignores_acks;
        int reads = 0;
        rig.controller.on_read = [&] {
            if (++reads == c.copy_at_read) rig.controller.copies.push_back(c.copy);
        };
        EXPECT_EQ(rig.run(journal_of(c.journal)), CaptureEnd::empty);
        const JournalState st = rig.journal();
        EXPECT_EQ(replies_of(st), c.replies_after);
        std::vector<std::int64_t> again_of;
        for (const StoredSale& s : st.sales) again_of.push_back(s.again_of);
        EXPECT_EQ(again_of, c.again_of_after);
        EXPECT_EQ(rig.controller.acks, c.acks);
        EXPECT_TRUE(rig.controller.buffer.empty());
        EXPECT_EQ(rig.stats.stale, c.stale);
        EXPECT_EQ(rig.controller.settles, c.settles);
        const std::vector<std::string> kinds = kinds_of(rig.file.bytes);
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "stale"), c.stale);
        // Nothing is acknowledged between a doubtful read and its second read.
        for (std::size_t i = 0; i + 1 < rig.events.size(); ++i)
            if (rig.events[i].rfind("read copy", 0) == 0) {
                EXPECT_EQ(rig.events[i + 1], "settle");
            }
    }
}

// A copy of the pending sale while the controller already presents the
// next one (its acknowledgement had arrived): the copy is dropped, the next
// sale stored, the pending one counted as taken.
TEST(CaptureLoop, ACopyOfThePendingSaleIsNotTakenForItsPresentation) {
    StoredSale a = decoded("(A)");
    a.seq = 1;
    Rig rig;
    rig.controller.buffer = {decoded("(B)")};
    rig.controller.copies = {decoded("(A)")};
    EXPECT_EQ(rig.run(format_line(sale_line(a))), CaptureEnd::empty);
    const JournalState st = rig.journal();
    EXPECT_EQ(replies_of(st), (std::vector<std::string>{"(A)", "(B)"}));
    EXPECT_EQ(st.sales[0].ack, "presumed");
    EXPECT_EQ(rig.controller.acks, 1);
    EXPECT_EQ(rig.stats.again, 0);
    EXPECT_EQ(rig.stats.stale, 1);
}

// Silence is not an empty buffer: a controller that does not answer ends an
// --until-empty run as silent, having acknowledged nothing.
TEST(CaptureLoop, ASilentControllerIsNotAnEmptyBuffer) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)"), decoded("(B)")};
    rig.controller.silent = true;
    EXPECT_EQ(rig.run(), CaptureEnd::silent);
    EXPECT_EQ(rig.controller.acks, 0);
    EXPECT_EQ(rig.stats.unanswered, rig.options.silent_reads);
    EXPECT_EQ(rig.journal().sales.size(), 0u);
    const ParsedJournal p = parse_journal(rig.file.bytes);
    EXPECT_EQ(p.lines.back().value("end"), "silent");
}

// An answer that is no sale: read again; the same one read after read is a
// sale the read cannot decode, kept in the journal and never acknowledged.
TEST(CaptureLoop, AnAnswerThatIsNoSale) {
    {
        SCOPED_TRACE("stray answers, then the sale");
        Rig rig;
        rig.controller.buffer = {decoded("(A)")};
        rig.controller.not_sales = {"(I)", "(S00)"};
        EXPECT_EQ(rig.run(), CaptureEnd::empty);
        EXPECT_EQ(replies_of(rig.journal()), std::vector<std::string>{"(A)"});
        EXPECT_EQ(rig.controller.acks, 1);
    }
    {
        SCOPED_TRACE("a presentation the read cannot decode");
        const std::string odd = "(A" + std::string(73, '1') + ")";
        Rig rig;
        rig.controller.buffer = {decoded("(B)")};
        rig.controller.not_sales.assign(10, odd);
        EXPECT_EQ(rig.run(), CaptureEnd::unreadable);
        EXPECT_EQ(rig.controller.acks, 0);
        const ParsedJournal p = parse_journal(rig.file.bytes);
        const auto it =
            std::find_if(p.lines.begin(), p.lines.end(), [](const Line& l) { return l.kind == "unreadable"; });
        ASSERT_NE(it, p.lines.end());
        EXPECT_EQ(it->value("reply"), odd);
        EXPECT_EQ(rig.journal().sales.size(), 0u);  // an export of the journal shows no sale for it
        EXPECT_EQ(rig.controller.not_sales.size(), 10u - static_cast<std::size_t>(rig.options.unreadable_reads));
    }
}

// A failed append says why, and that the sale in hand was not acknowledged.
TEST(CaptureLoop, AFailedAppendSaysWhyAndThatTheSaleWasNotAcknowledged) {
    Rig rig;
    rig.controller.buffer = {decoded("(A)")};
    rig.file.fail_from_write = 1;  // the sale line
    rig.file.why = "No space left on device";
    EXPECT_EQ(rig.run(), CaptureEnd::journal_failed);
    EXPECT_EQ(rig.controller.acks, 0);
    ASSERT_FALSE(rig.env.lines.empty());
    const std::string& said = rig.env.lines.back();
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_NE(said.find("not acknowledged"), std::string::npos) << said;
}

}  // namespace

namespace {

using Kind = CaptureEvent::Kind;

std::string kind_name(Kind k) {
    switch (k) {
    case Kind::stored:
        return "stored";
    case Kind::acknowledged:
        return "acknowledged";
    case Kind::unsure:
        return "unsure";
    case Kind::stale:
        return "stale";
    case Kind::unreadable:
        return "unreadable";
    case Kind::shown:
        return "shown";
    case Kind::note:
        return "note";
    case Kind::ended:
        return "ended";
    }
    return "?";
}

// The step as the server drives it: the caller's own commands go between a
// read and its store, and between an acknowledgement and the next read;
// the typed events say what the journal says.
TEST(CaptureStep, TheCallerDrivesThePhasesAndGetsTypedEvents) {
    Events log;
    FakeController controller(log);
    FakeFile file(log);
    FakeEnv env;
    CaptureOptions options;
    options.until_empty = true;
    controller.buffer = {decoded("(A)"), decoded("(B)")};
    CaptureStep step(replay(parse_journal("")), file, controller, env, options);
    std::vector<CaptureEvent> events;
    auto take = [&](StepResult r) {
        for (CaptureEvent& e : r.events) {
            log.push_back("event " + kind_name(e.kind) + (e.seq ? " #" + std::to_string(e.seq) : "") +
                          (e.how.empty() ? "" : " " + e.how));
            events.push_back(std::move(e));
        }
        return r.next;
    };
    using Next = StepResult::Next;
    ASSERT_EQ(take(step.begin()), Next::read);
    ASSERT_EQ(take(step.read()), Next::read);  // the link opened: read at once
    for (int sale = 0; sale < 2; ++sale) {
        log.push_back("command");  // between an acknowledgement and the next read
        ASSERT_EQ(take(step.read()), Next::store);
        EXPECT_TRUE(step.sale_in_hand());
        log.push_back("command");  // between a read and its store
        ASSERT_EQ(take(step.store_and_acknowledge()), Next::read);
    }
    ASSERT_EQ(take(step.read()), Next::end);
    take(step.finish(CaptureEnd::empty));
    EXPECT_EQ(log, (Events{
                       "durable start",
                       "open",
                       "command",
                       "read (A)",
                       "command",
                       "durable sale #1",
                       "ack (A)",
                       "durable ack #1 sent",
                       "event stored #1",
                       "event acknowledged #1 sent",
                       "event shown",
                       "command",
                       "read (B)",
                       "command",
                       "durable sale #2",
                       "ack (B)",
                       "durable ack #2 sent",
                       "event stored #2",
                       "event acknowledged #2 sent",
                       "event shown",
                       "read: empty",
                       "durable stop",
                       "event ended",
                   }));
    // The stored event is the sale as its journal line holds it.
    const JournalState st = replay(parse_journal(file.bytes));
    ASSERT_EQ(st.sales.size(), 2u);
    ASSERT_EQ(events[0].kind, Kind::stored);
    StoredSale from_event = events[0].sale;
    EXPECT_EQ(format_line(sale_line(from_event)), format_line(sale_line(st.sales[0])));
    const ParsedJournal p = parse_journal(file.bytes);
    EXPECT_EQ(events[1].time_us, p.lines[2].number("t"));  // the ack line's time
}

// The restart cases give typed events too: the pending sale presented
// again is acknowledged "again" (no stored event), another one "presumed".
TEST(CaptureStep, RestartEventsNameTheAcknowledgementsHow) {
    StoredSale a = decoded("(A)");
    a.seq = 1;
    for (const bool same : {true, false}) {
        Events log;
        FakeController controller(log);
        FakeFile file(log);
        FakeEnv env;
        CaptureOptions options;
        options.until_empty = true;
        controller.buffer = {same ? decoded("(A)") : decoded("(B)")};
        CaptureStep step(replay(parse_journal(format_line(sale_line(a)))), file, controller, env, options);
        std::vector<std::string> kinds;
        auto take = [&](StepResult r) {
            for (const CaptureEvent& e : r.events)
                if (e.kind != Kind::note && e.kind != Kind::shown)
                    kinds.push_back(kind_name(e.kind) + " #" + std::to_string(e.seq) + " " + e.how);
            return r.next;
        };
        take(step.begin());
        take(step.read());
        ASSERT_EQ(take(step.read()), StepResult::Next::store);
        take(step.store_and_acknowledge());
        if (same)
            EXPECT_EQ(kinds, (std::vector<std::string>{"acknowledged #1 again"}));
        else
            EXPECT_EQ(kinds,
                      (std::vector<std::string>{"acknowledged #1 presumed", "stored #2 ", "acknowledged #2 sent"}));
    }
}

// Lines of other kinds (a sale's state, say) go through the step, between
// phases; the capture's own kinds do not, and the reader leaves the others
// aside.
TEST(CaptureStep, OtherKindsOfLinesAreAppendedThroughTheStepAndReadAround) {
    Events log;
    FakeController controller(log);
    FakeFile file(log);
    FakeEnv env;
    CaptureOptions options;
    options.until_empty = true;
    controller.buffer = {decoded("(A)")};
    CaptureStep step(replay(parse_journal("")), file, controller, env, options);
    step.begin();
    step.read();
    step.read();
    step.store_and_acknowledge();
    Line lock;
    lock.kind = "lock";
    lock.add("seq", 1).add("t", 5).add("by", "register 2");
    EXPECT_TRUE(step.append(lock));
    for (const char* own : {"sale", "ack", "unsure", "start", "stop", "stale", "unreadable"}) {
        Line l;
        l.kind = own;
        l.add("seq", 1);
        EXPECT_FALSE(step.append(l)) << own;
    }
    std::string damaged_lock = format_line(lock);
    damaged_lock[8] ^= 0x01;
    const JournalState st = replay(parse_journal(file.bytes + damaged_lock));
    ASSERT_EQ(st.sales.size(), 1u);
    EXPECT_EQ(st.sales[0].ack, "sent");
    EXPECT_EQ(st.next_seq, 2) << "a damaged line of another legible kind takes no number";
    EXPECT_EQ(parse_journal(file.bytes).lines[3].kind, "lock");
}

}  // namespace

namespace {

// A listener hears each event the moment it happens: a stored sale once
// its line is durable, before its acknowledgement goes over the line.
TEST(CaptureStep, TheListenerHearsAStoredSaleBeforeItsAcknowledgementGoes) {
    Events log;
    FakeController controller(log);
    FakeFile file(log);
    FakeEnv env;
    CaptureOptions options;
    options.until_empty = true;
    controller.buffer = {decoded("(A)")};
    CaptureStep step(replay(parse_journal("")), file, controller, env, options);
    step.set_listener([&log](const CaptureEvent& e) {
        if (e.kind == CaptureEvent::Kind::stored || e.kind == CaptureEvent::Kind::acknowledged)
            log.push_back("heard " + std::to_string(e.seq));
    });
    step.begin();
    step.read();
    step.read();
    const StepResult r = step.store_and_acknowledge();
    EXPECT_EQ(log, (Events{"durable start", "open", "read (A)", "durable sale #1", "heard 1", "ack (A)",
                           "durable ack #1 sent", "heard 1"}));
    EXPECT_EQ(r.events.size(), 3u);  // and the phase still returns them: stored, acknowledged, shown
}

}  // namespace
