// Opening a journal, as the client and the server both do (journal_open.h):
// what a power loss leaves at the head or the tail of the file never stops
// the station, the damage is named and set aside, and a file that is not a
// journal (or one of a newer format) is refused and left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture.h"
#include "capture_fakes.h"
#include "journal.h"
#include "journal_export.h"
#include "journal_open.h"
#include "memory_disk.h"

namespace {

using namespace vn::cli;
using namespace vn::cli::test;

const char* const kPath = "sales.journal";

// One capture run as the programs do it: open, then the loop until the
// controller's buffer is empty. The controller's buffer carries over.
struct Station {
    MemoryDisk disk;
    Events events;
    FakeController controller{events};
    FakeEnv env;

    OpenedJournal run() {
        OpenedJournal j = open_journal(disk, kPath);
        if (!j) return j;
        CaptureOptions options;
        options.until_empty = true;
        Capture capture(j.read.state, *j.file, controller, env, options);
        EXPECT_EQ(capture.run(), CaptureEnd::empty);
        j.file.reset();
        return j;
    }
    const std::string& bytes() { return disk.files[kPath]; }
};

std::string line_of(const std::string& kind, std::vector<std::pair<std::string, std::string>> fields) {
    Line l;
    l.kind = kind;
    l.fields = std::move(fields);
    return format_line(l);
}

// The first line as a power loss in a station's first second leaves it:
// the program starts, writes its start line after the damage, and the
// export reads the sale it stored then.
TEST(JournalOpen, ATornFirstLineNeverStopsTheStation) {
    const std::string start = line_of("start", {{"format", "2"}, {"t", "1734950000000000"}, {"link", "fake"}});
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t damaged_lines;  // in the report after the run (the torn line itself)
    };
    const Case cases[] = {
        {"a sector of zeros", std::string(512, '\0'), 1},
        {"zeros, then the tail of a line", std::string(512, '\0') + start.substr(20), 1},
        {"fewer than five bytes", "star", 1},
        {"a start line cut short", "start t=1", 1},
        {"a start line cut short that a run has already mended", "start t=1\n" + start, 1},
    };
    for (const Case& c : cases) {
        Station st;
        st.disk.files[kPath] = c.bytes;
        st.controller.buffer = {decoded("(A)")};
        const OpenedJournal first = st.run();
        ASSERT_TRUE(first) << c.what << ": " << first.error;
        EXPECT_NE(first.read.report, "") << c.what;
        EXPECT_EQ(st.bytes().substr(0, c.bytes.size()), c.bytes) << c.what << ": what was there is never rewritten";

        // The next run and the export read the sale, and name the damage.
        st.controller.buffer = {decoded("(B)")};
        const OpenedJournal second = st.run();
        ASSERT_TRUE(second) << c.what << ": " << second.error;
        const JournalRead read = read_journal(st.bytes());
        ASSERT_EQ(read.problem, JournalProblem::none) << c.what;
        ASSERT_EQ(read.state.sales.size(), 2u) << c.what;
        EXPECT_EQ(read.state.sales[0].reply, "(A)") << c.what;
        EXPECT_EQ(read.state.sales[1].reply, "(B)") << c.what;
        EXPECT_EQ(read.state.sales[1].ack, "sent") << c.what;
        EXPECT_EQ(read.parsed.damaged, c.damaged_lines) << c.what;
        ASSERT_FALSE(read.parsed.damage.empty()) << c.what;
        EXPECT_EQ(read.parsed.damage[0].line, 1u) << c.what;
        EXPECT_EQ(read.parsed.damage[0].offset, 0u) << c.what;
        EXPECT_NE(read.report.find("line 1 at byte 0"), std::string::npos) << c.what << ": " << read.report;
    }
}

// The fixture: a journal's start line and one sale, its last byte
// (the newline) lost; the controller presents that sale again. It is
// acknowledged, not stored twice, and the export lists it once.
TEST(JournalOpen, ASaleWhoseNewlineWasLostIsNotStoredTwice) {
    Station st;
    st.controller.buffer = {decoded("(A)")};
    st.controller.lose_ack_quietly = true;  // the power went before the acknowledgement took
    st.controller.drop_at_ack = true;
    st.run();
    const ParsedJournal p = parse_journal(st.bytes());
    // The start line and the sale line, then the last byte dropped.
    std::string bytes;
    for (const Line& l : p.lines)
        if (l.kind == "start" || l.kind == "sale") bytes += format_line(l);
    bytes.pop_back();
    st.disk.files[kPath] = bytes;
    st.controller.buffer = {decoded("(A)")};
    st.controller.drop_at_ack = st.controller.lose_ack_quietly = false;
    ASSERT_TRUE(st.run());
    const JournalRead read = read_journal(st.bytes());
    ASSERT_EQ(read.state.sales.size(), 1u) << st.bytes();
    EXPECT_EQ(read.state.sales[0].ack, "again");
    EXPECT_EQ(read.report, "");
    const std::string csv = export_sales(read.state, ExportFormat::csv);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2) << csv;  // the header and one row
    EXPECT_TRUE(st.controller.buffer.empty());
}

TEST(JournalOpen, AFileThatIsNotAJournalIsRefusedAndLeftAsItWas) {
    struct Case {
        const char* what;
        std::string bytes;
        JournalProblem problem;
    };
    const Case cases[] = {
        {"two lines of prose", "Notes for the night shift.\nPump 3 sticks.\n", JournalProblem::not_a_journal},
        {"a CSV export", "seq,stored_at,link\r\n1,2024,tcp\r\n", JournalProblem::not_a_journal},
        {"a journal of a newer format", line_of("start", {{"format", "3"}, {"t", "1"}}), JournalProblem::newer_format},
    };
    for (const Case& c : cases) {
        Station st;
        st.disk.files[kPath] = c.bytes;
        st.controller.buffer = {decoded("(A)")};
        const OpenedJournal j = st.run();
        EXPECT_EQ(j.problem, c.problem) << c.what;
        EXPECT_NE(j.error.find(kPath), std::string::npos) << j.error;
        EXPECT_EQ(st.bytes(), c.bytes) << c.what;
        EXPECT_TRUE(st.disk.appends.empty()) << c.what;
        EXPECT_EQ(st.controller.buffer.size(), 1u) << c.what << ": nothing read, nothing acknowledged";
        EXPECT_FALSE(st.disk.locked) << c.what;
    }
}

// The start line says the format; a format 1 journal (no format field)
// reads and is appended to.
TEST(JournalOpen, TheStartLineNamesTheFormatAndOlderJournalsStillRead) {
    Station st;
    st.disk.files[kPath] = line_of("start", {{"t", "1"}, {"link", "fake"}}) +
                           line_of("sale", {{"seq", "1"}, {"t", "2"}, {"reply", "(A)"}}) +
                           line_of("ack", {{"seq", "1"}, {"t", "3"}, {"how", "sent"}});
    st.controller.buffer = {decoded("(B)")};
    ASSERT_TRUE(st.run());
    const JournalRead read = read_journal(st.bytes());
    ASSERT_EQ(read.state.sales.size(), 2u);
    EXPECT_EQ(read.state.sales[1].seq, 2);
    EXPECT_EQ(read.state.format, kJournalFormat);
    const ParsedJournal p = parse_journal(st.bytes());
    EXPECT_EQ(p.lines[3].kind, "start");
    EXPECT_EQ(p.lines[3].fields.front().first, "format");  // first, so that a cut start line still shows it
    EXPECT_EQ(p.lines[3].value("format"), std::to_string(kJournalFormat));
}

TEST(JournalOpen, OneCaptureAtATime) {
    MemoryDisk disk;
    OpenedJournal a = open_journal(disk, kPath);
    ASSERT_TRUE(a);
    const OpenedJournal b = open_journal(disk, kPath);
    EXPECT_EQ(b.problem, JournalProblem::cannot_open);
    a.file.reset();
    EXPECT_TRUE(open_journal(disk, kPath));
}

}  // namespace
