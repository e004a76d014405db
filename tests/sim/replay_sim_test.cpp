// A station's session recorded by the library's own trace log, then played
// back by the simulator (--replay) over a real pty (COM8 here) and real TCP:
// the same exports get the same results and the same traffic goes over the
// link; a session that departs from the recording is reported at its first
// different command.
#include "sim_fixture.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "boundary/lib_string.h"

namespace {

using namespace simtest;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ReplaySim : public ::testing::TestWithParam<const char*> {
protected:
    static constexpr int kCom = 8;

    static void SetUpTestSuite() { folder_ = new LibraryFolder("vn-replay-sim", "recorded"); }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    void SetUp() override {
        close_links();
        for (const auto& e : fs::directory_iterator(dir()))
            if (e.path().extension() == ".log") fs::remove(e.path());
        std::ofstream(marker()).flush();  // tracing on
        trace_to("recorded");
    }
    void TearDown() override {
        close_links();
        fs::remove(marker());
    }

    static const fs::path& dir() { return folder_->dir(); }
    static fs::path marker() { return folder_->marker(); }
    static void trace_to(const std::string& prefix) {
        vn::Library::get()->trace().set_paths(marker().string(), (dir() / prefix).string());
    }
    std::string link() const { return GetParam(); }
    void open(const SimProcess& sim) {
        close_links();
        ASSERT_EQ(open_link(link() == "tcp", sim, kCom), 1);
    }
    // A simulator of this test's own: the station, or (with --replay) a recording played back.
    static std::unique_ptr<SimProcess> start(const std::vector<std::string>& extra,
                                             const std::string& stderr_path = "") {
        return start_simulator(dir(), kCom, extra, stderr_path);
    }

    // The trace of one prefix: its files in the order they were written,
    // one after the other (a session may cross an hour).
    static std::string trace_of(const std::string& prefix) {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(dir()))
            if (e.path().filename().string().rfind(prefix, 0) == 0) files.push_back(e.path());
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
        std::string all;
        for (const fs::path& f : files) all += read_text(f);
        return all;
    }
    // The messages of a trace, without their times.
    static std::vector<std::string> messages(const std::string& trace) {
        std::vector<std::string> out;
        for (std::size_t pos = 0, eol; (eol = trace.find("\r\n", pos)) != std::string::npos; pos = eol + 2)
            out.push_back(trace.substr(pos + 15, eol - pos - 15));
        return out;
    }

    // A short session of a station application: the probe, the states, a
    // totalizer, a sale read, raw text sent and collected, a read that
    // hears nothing. Its results, written out.
    static std::vector<std::string> session() {
        std::vector<std::string> r;
        r.push_back("probe " + std::to_string(Comunica()));
        unsigned char states[48];
        LeStatus(states);
        std::string codes;
        for (unsigned char c : states) codes += static_cast<char>('0' + c);
        r.push_back("states " + codes);
        unsigned char text[256] = {};
        GetEncerranteVolume(text, 2);
        r.push_back("total " + counted(text));
        SaleRecord sale{};
        LeAbastecimento(&sale);
        r.push_back("sale " + std::to_string(sale.Valid) + " " + counted(sale.ReplyText) + " " +
                    std::to_string(sale.Number) + " " + std::to_string(sale.Totalizer) + " " +
                    std::to_string(sale.ChecksumOk));
        unsigned char raw[256] = {4, '(', '&', 'S', ')'};
        r.push_back("sent " + std::to_string(VB_SendText(raw)));
        LibString var = nullptr;
        const int got = VB_ReceiveText(&var);
        r.push_back("received " + std::to_string(got) + " " + vn::libstr::read(var));
        vn::libstr::release(var);
        r.push_back("read [" + std::string(ReadSerial(300)) + "]");
        return r;
    }

    static LibraryFolder* folder_;
};

LibraryFolder* ReplaySim::folder_ = nullptr;

TEST_P(ReplaySim, ARecordedSessionPlaysBackAndADifferentOneIsReported) {
    // Recorded against the simulator's station.
    std::vector<std::string> recorded;
    {
        std::unique_ptr<SimProcess> sim(start({}));
        ASSERT_TRUE(sim->ready());
        Control ctl(sim->control_port);
        for (const char* line : {"nozzle 2 state=A display=1500", "state 5 B", "sale long nozzle=03 amount=012345"})
            ASSERT_EQ(ctl.cmd(line).back(), "ok") << line;
        open(*sim);
        recorded = session();
        close_links();
    }
    const std::string recording = trace_of("recorded");
    ASSERT_EQ(recorded[0], "probe 1");
    ASSERT_EQ(recorded[1].substr(0, 12), "states 04005");                      // nozzle 2 fuelling, 5 blocked
    ASSERT_NE(recorded[5].find("(SLALLB"), std::string::npos) << recorded[5];  // the reply collected without sending
    ASSERT_NE(recorded[3].find("(012345"), std::string::npos) << recorded[3];
    ASSERT_NE(recording.find(" - TX: (&S) - VB_SendText\r\n"), std::string::npos) << recording;
    const fs::path file = dir() / "session.trace";
    std::ofstream(file, std::ios::binary) << recording;

    // Played back: no station behind it, the same results, the same traffic.
    const fs::path err = dir() / "replay.err";
    std::unique_ptr<SimProcess> sim(start({"--replay", file.string()}, err.string()));
    ASSERT_TRUE(sim->ready());
    Control ctl(sim->control_port);
    trace_to("replayed");
    open(*sim);
    EXPECT_EQ(session(), recorded);
    close_links();
    EXPECT_EQ(messages(trace_of("replayed")), messages(recording));
    std::vector<std::string> status = ctl.cmd("replay");
    ASSERT_GE(status.size(), 3u);
    EXPECT_EQ(status[1], "state finished");

    // From the top again, a session that starts with another command: the
    // simulator says where, and the export gets no answer.
    ASSERT_EQ(ctl.cmd("reset").back(), "ok");
    open(*sim);
    unsigned char text[256] = {};
    GetEncerranteVolume(text, 1);
    const std::string total = counted(text);
    EXPECT_EQ(total.find("(TL01"), std::string::npos) << total;
    status = ctl.cmd("replay");
    EXPECT_EQ(status, (std::vector<std::string>{"replay " + file.string(), "state mismatch", "position 1",
                                                "commands " + status[3].substr(9), "line 1", "expected (&T99N3A)",
                                                "received (&T01L27)", "ok"}));
    EXPECT_NE(read_text(err).find("replay: command 1 (line 1) differs: expected (&T99N3A), received (&T01L27)"),
              std::string::npos)
        << read_text(err);
}

INSTANTIATE_TEST_SUITE_P(Links, ReplaySim, ::testing::Values("tcp", "pty"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
