// The native client against the simulator over TCP: a clean stop on
// SIGINT (the sale in hand finished, the poll wait cut short), and fiscal
// sales with their numbers checked.
#include "sim_client.h"

#include <algorithm>
#include <filesystem>

#include "client_process.h"

namespace {

using namespace simtest;
using namespace clienttest;
namespace fs = std::filesystem;

class CaptureSim : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vn-sigint-" + std::to_string(getpid()));
        fs::create_directories(dir);
        journal = (dir / "sales.journal").string();
        log = (dir / "capture.log").string();
        ASSERT_TRUE(sim.ready());
        ASSERT_TRUE(ctl.ok());
    }
    void TearDown() override {
        if (!HasFailure()) fs::remove_all(dir);
    }
    fs::path dir;
    std::string journal, log;
    SimProcess sim{{"--tcp", "0", "--control", "0"}};
    Control ctl{sim.control_port};
};

// SIGINT lands while a sale is being stored (its journal line is there,
// its acknowledgement not yet): the sale is acknowledged and recorded, then
// the run stops without reading another.
TEST_F(CaptureSim, SigintFinishesTheSaleInHand) {
    for (int i = 0; i < 6; ++i) ctl.cmd("sale long nozzle=01");
    const pid_t pid = start_capture(sim.tcp_port, journal, log, {"--poll", "30"});
    const Clock::time_point start = Clock::now();
    bool signalled = false;
    while (!signalled && ms_since(start) < 10000) {
        for (const vn::cli::Line& l : journal_lines(journal))
            if (l.kind == "sale" && l.number("seq") == 2) signalled = true;
        if (signalled)
            kill(pid, SIGINT);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(signalled) << read_all(log);
    EXPECT_EQ(wait_exit(pid, 15000), 0) << read_all(log);

    const std::vector<vn::cli::Line> lines = journal_lines(journal);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.back().kind, "stop");
    EXPECT_EQ(lines.back().value("end"), "stopped");
    const vn::cli::JournalState st = vn::cli::replay(vn::cli::parse_journal(read_all(journal)));
    ASSERT_EQ(st.sales.size(), 2u) << "no sale is read after the stop request";
    EXPECT_EQ(st.sales[1].ack, "sent");
    EXPECT_EQ(st.pending, std::nullopt);
    const std::vector<std::string> buffer = ctl.cmd("sales");
    EXPECT_EQ(buffer[buffer.size() - 3], "acks plain=2 checksummed=0 unread=0 empty=0");
    EXPECT_EQ(buffer.size(), 4u + 3u) << "four sales left";
}

// Waiting to poll again: SIGINT ends the wait at once.
TEST_F(CaptureSim, SigintEndsThePollWait) {
    ctl.cmd("sale long nozzle=01");
    const pid_t pid = start_capture(sim.tcp_port, journal, log, {"--poll", "30"});
    const Clock::time_point start = Clock::now();
    // The sale, then the empty read (the read and its raw look, which
    // finds "(0)") that starts the 30-second wait.
    while (ms_since(start) < 10000 && ctl.frames(4).size() < 4)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    // Well before the 30 s wait would end (a hang detector, not a timing),
    // and without polling again.
    EXPECT_EQ(wait_exit(pid, 15000), 0) << read_all(log);
    EXPECT_EQ(ctl.frames(4).size(), 4u) << "no read after the stop request";
    const std::vector<vn::cli::Line> lines = journal_lines(journal);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().value("end"), "stopped");
    EXPECT_EQ(lines.back().number("stored"), 1);
}

// Fiscal sales (--layout paf, LeAbastecimentoPAF1Fix): stored and
// acknowledged like the others, their fiscal numbers checked for gaps and
// repeats; a fiscal number already in the journal is read a second time
// before it is believed. A sale of another layout is not a fiscal sale:
// the read cannot decode it, and the run ends saying so (exit 5), the
// reply kept in the journal, the sale left in the controller.
TEST_F(CaptureSim, FiscalSalesAreCheckedByTheirNumbers) {
    for (const char* n1 : {"", " n1=000005", " n1=000005", " n1=000006"})
        ctl.cmd(std::string("sale paf nozzle=07") + n1);
    const std::vector<std::string> queued = ctl.cmd("sale long nozzle=07");
    const pid_t pid = start_capture(sim.tcp_port, journal, log, {"--until-empty", "--layout", "paf"});
    ASSERT_EQ(wait_exit(pid, 40000), 5) << read_all(log);
    EXPECT_NE(read_all(log).find("cannot decode"), std::string::npos) << read_all(log);

    const vn::cli::JournalState st = vn::cli::replay(vn::cli::parse_journal(read_all(journal)));
    ASSERT_EQ(st.sales.size(), 4u) << read_all(log);
    const struct {
        std::int64_t number;
        const char* continuity;
    } want[] = {{1, "first"}, {5, "gap"}, {5, "repeat"}, {6, "ok"}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(st.sales[i].layout, "paf");
        EXPECT_EQ(st.sales[i].number, want[i].number);
        EXPECT_EQ(st.sales[i].continuity, want[i].continuity) << st.sales[i].continuity_detail;
        EXPECT_EQ(st.sales[i].ack, "sent");
        EXPECT_EQ(st.sales[i].nozzle, "07");
        EXPECT_EQ(st.sales[i].reply.size(), 123u);  // the whole reply, not the record's first 87 characters
    }
    EXPECT_EQ(st.sales[1].continuity_detail, "fiscal number 5 after 1: 3 missing");
    std::vector<std::string> frames = ctl.frames(20);
    // Each fiscal read is the record's read and the same presentation read
    // as it comes, for the whole reply.
    const std::vector<std::string> expected = {
        "rx tcp (&A299)", "rx tcp (&A299)", "rx tcp (&I)",  // sale 1
        "rx tcp (&A299)", "rx tcp (&A299)", "rx tcp (&I)",  // number 5
        "rx tcp (&A299)", "rx tcp (&A299)",                 // number 5 again: read twice, then acknowledged
        "rx tcp (&A299)", "rx tcp (&A299)", "rx tcp (&I)",  //
        "rx tcp (&A299)", "rx tcp (&A299)", "rx tcp (&I)",  // number 6
        "rx tcp (&A299)", "rx tcp (&A299)",                 // the long sale: the read and its raw look, three times
        "rx tcp (&A299)", "rx tcp (&A299)", "rx tcp (&A299)", "rx tcp (&A299)"};
    EXPECT_EQ(frames, expected);
    const std::vector<vn::cli::Line> lines = journal_lines(journal);
    const auto unreadable =
        std::find_if(lines.begin(), lines.end(), [](const vn::cli::Line& l) { return l.kind == "unreadable"; });
    ASSERT_NE(unreadable, lines.end());
    ASSERT_FALSE(queued.empty());
    EXPECT_NE(queued[0].find(unreadable->value("reply")), std::string::npos) << queued[0];
    EXPECT_EQ(lines.back().value("end"), "unreadable");
    const std::vector<std::string> buffer = ctl.cmd("sales");
    ASSERT_EQ(buffer.size(), 4u);
    EXPECT_EQ(buffer[0].rfind("sale 5 long reads=6 ", 0), 0u) << buffer[0];
    EXPECT_EQ(buffer[1], "acks plain=4 checksummed=0 unread=0 empty=0");
}

// The client's `sales` command acknowledges what it shows: against a
// controller that answers every acknowledgement 150-250 ms late with a copy
// of the first sale's reply and doubles sale replies 20-300 ms late, each
// sale is shown once and acknowledged once, and no acknowledgement takes a
// sale that no read presented.
TEST_F(CaptureSim, TheSalesCommandReadsADoubtfulSaleAgainBeforeAcknowledging) {
    std::string first;
    for (int i = 0; i < 5; ++i) {
        const std::vector<std::string> answer = ctl.cmd("sale long nozzle=0" + std::to_string(1 + i % 2));
        ASSERT_FALSE(answer.empty());
        if (first.empty()) first = answer[0].substr(answer[0].rfind(' ') + 1);
    }
    ctl.cmd("ackreply " + first + " 150 250");
    ctl.cmd("double 20 300 every=2 on=(&A");
    const pid_t pid = start_client({"--tcp", "127.0.0.1:" + std::to_string(sim.tcp_port), "sales"}, log);
    ASSERT_EQ(wait_exit(pid, 60000), 0) << read_all(log);
    const std::string out = read_all(log);
    EXPECT_NE(out.find("5 std sales read and acknowledged"), std::string::npos) << out;
    const std::vector<std::string> buffer = ctl.cmd("sales");
    ASSERT_GE(buffer.size(), 3u);
    EXPECT_EQ(buffer[buffer.size() - 3], "acks plain=5 checksummed=0 unread=0 empty=0") << out;
    EXPECT_EQ(buffer[buffer.size() - 2], "taken 1 2 3 4 5") << out;
}

}  // namespace
