// Authorisations in the journal (authorizations.h): the rules that decide
// a register's authorisation and cancel, their replay from the lines (what
// a restart sees), ids that are never given twice whatever damage the file
// holds, and the sale that ends one carrying it on its own line through
// the capture's step.
#include <gtest/gtest.h>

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
using State = Authorization::State;
using V = AuthDecision::Verdict;

constexpr std::int64_t kT0 = 1734950000000000;

std::string text_of(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& l : lines) out += format_line(l);
    return out;
}

Line sale_of(std::int64_t seq, const std::string& nozzle, std::int64_t authorization = 0,
             const std::string& name = "") {
    StoredSale s = decoded("(sale" + std::to_string(seq) + ")", nozzle);
    s.seq = seq;
    s.time_us = kT0 + seq;
    s.authorization = authorization;
    s.authorized_by = name;
    return sale_line(s);
}

// A journal's authorisations after these lines, as a restart reads them.
Authorizations replayed(const std::vector<Line>& lines) {
    return Authorizations::replay(parse_journal(text_of(lines)));
}

TEST(Authorizations, TheRulesHoldANozzleForOneRegisterUntilItsSaleOrCancel) {
    const std::vector<Line> lines = {
        Authorizations::asked_line(1, kT0, "01", "till-1", "amount:50.00"),
        Authorizations::open_line(1, kT0 + 1),
        Authorizations::asked_line(2, kT0 + 2, "02", "", ""),
        Authorizations::open_line(2, kT0 + 3),
        Authorizations::asked_line(3, kT0 + 4, "03", "till-2", ""),
        Authorizations::refused_line(3, kT0 + 5, 409),
        Authorizations::asked_line(4, kT0 + 6, "04", "till-2", ""),
        Authorizations::open_line(4, kT0 + 7),
        Authorizations::cancelled_line(4, kT0 + 8, "till-2", "ParaBomba", true),
    };
    const Authorizations a = replayed(lines);
    struct Case {
        const char* what;
        const char* nozzle;
        const char* name;
        bool fuelling;
        V verdict;
        std::int64_t held;
    };
    const Case authorize[] = {
        {"another register's open one", "01", "till-2", false, V::conflict, 1},
        {"no register named against a named one", "01", "", false, V::conflict, 1},
        {"the same register again: replaces it", "01", "till-1", false, V::go, 0},
        {"the same register while it fuels under it", "01", "till-1", true, V::conflict, 1},
        {"none named again, none named", "02", "", false, V::go, 0},
        {"a named one against none named", "02", "till-1", false, V::conflict, 2},
        {"a refused one holds nothing", "03", "till-1", false, V::go, 0},
        {"a cancelled one whose sale is due, for its own register too", "04", "till-2", false, V::conflict, 4},
        {"a nozzle nobody holds", "05", "till-1", true, V::go, 0},
    };
    for (const Case& c : authorize) {
        SCOPED_TRACE(c.what);
        const AuthDecision d = a.may_authorize(c.nozzle, c.name, c.fuelling);
        EXPECT_EQ(d.verdict, c.verdict) << d.reason;
        EXPECT_EQ(d.held ? d.held->id : 0, c.held);
        if (d.held) {
            EXPECT_NE(d.reason.find("authorisation " + std::to_string(c.held)), std::string::npos) << d.reason;
        }
    }
    const Case cancel[] = {
        {"its holder", "1", "till-1", false, V::go, 0},
        {"another register", "1", "till-2", false, V::conflict, 1},
        {"refused", "3", "till-2", false, V::conflict, 3},
        {"cancelled, sale due: its register again", "4", "till-2", false, V::go, 0},
        {"cancelled, sale due: another register", "4", "till-1", false, V::conflict, 4},
        {"never given", "99", "till-1", false, V::unknown, 0},
    };
    for (const Case& c : cancel) {
        SCOPED_TRACE(c.what);
        const AuthDecision d = a.may_cancel(std::stoll(c.nozzle), c.name);
        EXPECT_EQ(d.verdict, c.verdict) << d.reason;
        EXPECT_EQ(d.held ? d.held->id : 0, c.held);
    }
}

TEST(Authorizations, ReplayEndsEachByItsSaleCancelOrReplacementAsTheServerDid) {
    std::vector<Line> lines = {
        Authorizations::asked_line(1, kT0, "01", "till-1", "amount:50.00"), Authorizations::open_line(1, kT0 + 1),
        sale_of(1, "02"),               // another nozzle's sale takes nothing
        sale_of(2, "01", 1, "till-1"),  // ends 1
        sale_of(3, "01", 1, "till-1"),  // names an ended one: changes nothing
        Authorizations::asked_line(2, kT0 + 10, "01", "till-2", ""), Authorizations::open_line(2, kT0 + 11),
        Authorizations::asked_line(3, kT0 + 12, "01", "till-2", "volume:20"),
        Authorizations::open_line(3, kT0 + 13),  // replaces 2
        Authorizations::cancelled_line(3, kT0 + 14, "till-2", "ParaBomba", true),
        sale_of(4, "01", 3, "till-2"),  // the stopped fuelling's sale still ends 3
        Authorizations::asked_line(4, kT0 + 20, "02", "", ""), Authorizations::open_line(4, kT0 + 21),
        Authorizations::cancelled_line(4, kT0 + 22, "", "BloqueiaBico", false),
        Authorizations::asked_line(5, kT0 + 30, "02", "till-1", ""),                   // never answered
        Authorizations::cancelled_line(5, kT0 + 31, "till-1", "BloqueiaBico", false),  // refused: not open
        Authorizations::open_line(9, kT0 + 32),                                        // an id never asked
        // Stopped before anything was poured: no sale comes, its register
        // cancels it again once the nozzle is idle.
        Authorizations::asked_line(6, kT0 + 40, "03", "till-1", ""), Authorizations::open_line(6, kT0 + 41),
        Authorizations::cancelled_line(6, kT0 + 42, "till-1", "ParaBomba", true),
        Authorizations::cancelled_line(6, kT0 + 43, "till-1", "BloqueiaBico", false),
        sale_of(5, "03", 6, "till-1"),  // names it after it ended: changes nothing
    };
    const Authorizations a = replayed(lines);
    struct Want {
        std::int64_t id;
        State state;
        const char* end;
        std::int64_t sale;
    };
    for (const Want& w : {Want{1, State::ended, "sale", 2}, Want{2, State::ended, "replaced", 0},
                          Want{3, State::ended, "sale", 4}, Want{4, State::ended, "cancelled", 0},
                          Want{5, State::ended, "unanswered", 0}, Want{6, State::ended, "cancelled", 0}}) {
        SCOPED_TRACE(w.id);
        const Authorization* got = a.find(w.id);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->state, w.state);
        EXPECT_EQ(got->end, w.end);
        EXPECT_EQ(got->sale_seq, w.sale);
    }
    EXPECT_EQ(a.find(2)->replaced_by, 3);
    EXPECT_EQ(a.find(3)->cancelled_by, "till-2");
    EXPECT_EQ(a.find(1)->limit, "amount:50.00");
    EXPECT_EQ(a.find(9), nullptr);
    EXPECT_EQ(a.holder("01"), nullptr);
    EXPECT_EQ(a.next_id(), 10);  // above the id named by the stray line too

    // The sales as the journal's own replay reads them: the id and the
    // register on the sale that carried them, nothing on the others; and a
    // journal reader that does not know "auth" lines reads the same sales.
    const JournalState st = replay(parse_journal(text_of(lines)));
    ASSERT_EQ(st.sales.size(), 5u);
    EXPECT_EQ(st.sales[0].authorization, 0);
    EXPECT_EQ(st.sales[1].authorization, 1);
    EXPECT_EQ(st.sales[1].authorized_by, "till-1");
    EXPECT_EQ(st.next_seq, 6);
    const std::string json = export_sales(st, ExportFormat::json);
    EXPECT_NE(json.find("\"seq\":2,"), std::string::npos);
    EXPECT_NE(json.find("\"authorization\":1,\"register\":\"till-1\","), std::string::npos) << json;
    EXPECT_NE(json.find("\"authorization\":null,\"register\":null,"), std::string::npos) << json;
}

// Every way a line that took an id can be damaged: the next id lies above
// it. A damaged line in the middle of the file is the disk's doing, after
// the id went out.
TEST(Authorizations, AnIdIsNeverGivenTwiceWhateverTheDamage) {
    const std::string asked7 = format_line(Authorizations::asked_line(7, kT0, "01", "till-1", ""));
    const std::string open7 = format_line(Authorizations::open_line(7, kT0));
    auto damaged = [](std::string line, std::size_t at) {
        line[at] = line[at] == 'x' ? 'y' : 'x';
        return line;
    };
    const std::string start = "start format=2 t=1 *00000000\n";
    struct Case {
        const char* what;
        std::string bytes;
        std::int64_t at_least;
    };
    const std::string with_id = damaged(asked7, asked7.find("nozzle"));
    const std::string id_cut = asked7.substr(0, asked7.find(" step"));  // "auth id=7" cut at the tail
    const Case cases[] = {
        {"an asked line damaged, its id legible", start + with_id + open7, 8},
        {"an asked line damaged in its id", start + damaged(asked7, asked7.find("id=") + 3), 2},
        {"an asked line damaged in its kind word", start + damaged(asked7, 1), 2},
        {"an asked line cut inside its id", start + asked7.substr(0, asked7.find("id=") + 4), 2},
        {"an asked line cut after its id", start + id_cut, 2},
        {"a sale line damaged, the id it names legible",
         start + damaged(format_line(sale_of(1, "01", 12, "till-1")), 8), 13},
        {"a sale line naming an id no auth line holds", start + format_line(sale_of(1, "01", 12)), 13},
        {"a damaged line of another kind", start + damaged(format_line(sale_of(1, "01")), 10), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ParsedJournal p = parse_journal(c.bytes);
        EXPECT_GE(Authorizations::replay(p).next_id(), c.at_least);
    }
    // Through the one way to open a journal, the same.
    MemoryDisk disk;
    disk.files["j"] = start + with_id + open7 + damaged(asked7, 2);
    OpenedJournal j = open_journal(disk, "j");
    ASSERT_TRUE(j) << j.error;
    EXPECT_EQ(Authorizations::replay(j.read.parsed).next_id(), 8);
}

// The capture's step writes the authorisation on the sale's own line, as
// its caller attached it, and only for a new sale.
TEST(Authorizations, TheSaleThatEndsOneCarriesItOnItsOwnLine) {
    Events log;
    FakeController controller(log);
    FakeFile file(log);
    FakeEnv env;
    Authorizations book;
    book.apply(Authorizations::asked_line(1, kT0, "01", "till-1", ""));
    book.apply(Authorizations::open_line(1, kT0));
    controller.buffer = {decoded("(a)", "02"), decoded("(b)", "01"), decoded("(c)", "01")};
    CaptureOptions options;
    options.until_empty = true;
    options.annotate = [&](StoredSale& s) { book.attach(s); };
    CaptureStep step(JournalState{}, file, controller, env, options);
    step.set_listener([&](const CaptureEvent& e) {
        if (e.kind == CaptureEvent::Kind::stored) book.apply(sale_line(e.sale));
    });
    step.begin();
    for (int i = 0; i < 10; ++i) {
        const StepResult r = step.read();
        if (r.next == StepResult::Next::end) break;
        if (r.next == StepResult::Next::store) step.store_and_acknowledge();
    }
    const JournalState st = replay(parse_journal(file.bytes));
    ASSERT_EQ(st.sales.size(), 3u);
    EXPECT_EQ(st.sales[0].authorization, 0);  // another nozzle
    EXPECT_EQ(st.sales[1].authorization, 1);  // the first of its nozzle
    EXPECT_EQ(st.sales[1].authorized_by, "till-1");
    EXPECT_EQ(st.sales[2].authorization, 0);  // it has ended
    EXPECT_EQ(book.find(1)->sale_seq, st.sales[1].seq);
    EXPECT_EQ(Authorizations::replay(parse_journal(file.bytes)).find(1), nullptr);  // no auth line: the server's
}

}  // namespace
