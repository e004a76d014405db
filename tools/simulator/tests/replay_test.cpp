// Playing a trace log of the library back as the controller's script: how
// the lines pair into commands and replies, the receptions without a
// command, the mismatch, and the same over a real TCP link.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "replay.h"
#include "sim_client.h"

using vsim::Replay;

namespace {

// One trace line as the library writes it.
std::string trace(const std::string& time, const char* dir, const std::string& text, const std::string& name) {
    return time + " - " + dir + ": " + text + " - " + name + "\r\n";
}

std::string status_of(const Replay& r) { return r.status(); }

std::vector<std::pair<int, std::string>> sends(const std::vector<Replay::Send>& s) {
    std::vector<std::pair<int, std::string>> out;
    for (const Replay::Send& x : s) out.emplace_back(x.gap_ms, x.text);
    return out;
}

using Sends = std::vector<std::pair<int, std::string>>;

}  // namespace

TEST(Replay, RepliesPairWithTheirCommandsAndReceptionsWithoutOneComeAsTheyCame) {
    const std::string log =
        trace("08:00:00:000", "TX", "(&S)", "LeStatus") + trace("08:00:00:050", "RX", "(SLLP)", "LeStatus") +
        trace("08:00:01:000", "TX", "(&I)", "Incrementa") + trace("08:00:01:002", "RX", "", "Incrementa") +
        // A transmission, then receptions that send nothing: the first reply
        // 40 ms after the command, a silent one, then one 1460 ms after that
        // reply (the silent reception does not move the reference).
        trace("08:00:02:000", "TX", "(&A)", "VB_SendText") + trace("08:00:02:040", "RX", "(0)", "VB_ReceiveText") +
        trace("08:00:03:000", "RX", "SEM RESPOSTA", "ReadSerial") + trace("08:00:03:500", "RX", "(X)", "ReadSerial") +
        // Failed transmissions may be missing on replay.
        trace("08:00:04:000", "TX", "(&T01L27)", "GetEncerranteVolume") +
        trace("08:00:04:001", "RX", "FALHA ENVIO", "GetEncerranteVolume") +
        trace("08:00:05:000", "TX", "(&T02L28)", "GetEncerranteVolume") +
        trace("08:00:05:100", "RX", "(TL020000000155)", "GetEncerranteVolume") +
        trace("08:00:06:000", "TX", "(&T03L29)", "GetEncerranteVolume") +
        trace("08:00:06:001", "RX", "DESCONECTADO", "GetEncerranteVolume") +
        trace("08:00:07:000", "TX", "(&V)", "LeVisualizacao") +
        trace("08:00:07:200", "RX", "SEM RESPOSTA", "LeVisualizacao");
    Replay r;
    std::string err;
    ASSERT_TRUE(r.load(log, err)) << err;
    EXPECT_EQ(r.commands(), 7u);
    EXPECT_TRUE(r.leading().empty());

    struct Step {
        const char* frame;
        const char* reply;
        Sends then;
    } steps[] = {
        {"(&S)", "(SLLP)", {}},
        {"(&I)", "", {}},
        {"(&A)", "", {{40, "(0)"}, {1460, "(X)"}}},
        {"(&T02L28)", "(TL020000000155)", {}},  // (&T01L27) did not go out: passed over
        {"(&T03L29)", "", {}},                  // went out, the link went down: no reply
        {"(&V)", "", {}},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(r.state(), Replay::State::playing) << s.frame;
        const Replay::Answer a = r.on_frame(s.frame);
        EXPECT_EQ(a.reply, s.reply) << s.frame;
        EXPECT_EQ(sends(a.then), s.then) << s.frame;
    }
    EXPECT_EQ(status_of(r), "state finished\nposition 8\ncommands 7\nline -\nexpected -\n");
    // A command after the end differs from the recording too.
    EXPECT_EQ(r.on_frame("(&S)").reply, "");
    EXPECT_EQ(status_of(r), "state mismatch\nposition 8\ncommands 7\nline -\nexpected -\nreceived (&S)\n");
    EXPECT_EQ(r.mismatch_text(),
              "replay: command 8 (after the end of the recording) differs: expected -, received (&S)");
}

TEST(Replay, TheFirstFrameThatDiffersEndsItUntilRewound) {
    const std::string log =
        trace("09:00:00:000", "TX", "(&S)", "LeStatus") + trace("09:00:00:050", "RX", "(SLL)", "LeStatus") +
        trace("09:00:01:000", "TX", "(&T01L27)", "GetEncerranteVolume") +
        trace("09:00:01:060", "RX", "(TL010010000183)", "GetEncerranteVolume") +
        trace("09:00:02:000", "TX", "(&I)", "Incrementa") + trace("09:00:02:001", "RX", "", "Incrementa");
    Replay r;
    std::string err;
    ASSERT_TRUE(r.load(log, err)) << err;
    EXPECT_EQ(status_of(r), "state playing\nposition 1\ncommands 3\nline 1\nexpected (&S)\n");
    EXPECT_EQ(r.on_frame("(&S)").reply, "(SLL)");
    EXPECT_EQ(r.on_frame("(&T02L28)").reply, "");
    EXPECT_EQ(status_of(r), "state mismatch\nposition 2\ncommands 3\nline 3\nexpected (&T01L27)\nreceived (&T02L28)\n");
    EXPECT_EQ(r.mismatch_text(), "replay: command 2 (line 3) differs: expected (&T01L27), received (&T02L28)");
    // Nothing is answered any more, not even the recorded command.
    EXPECT_EQ(r.on_frame("(&T01L27)").reply, "");
    EXPECT_EQ(r.state(), Replay::State::mismatch);
    r.rewind();
    EXPECT_EQ(r.on_frame("(&S)").reply, "(SLL)");
    EXPECT_EQ(r.on_frame("(&T01L27)").reply, "(TL010010000183)");
}

TEST(Replay, CommandsAreCutIntoFramesAsTheControllerCutsThem) {
    const std::string log =
        trace("23:59:59:000", "RX", "(HELLO)", "ReadSerial") +    // before any command
        trace("23:59:59:900", "TX", "(&A)(&I)", "WriteSerial") +  // two frames in one transmission
        trace("00:00:00:050", "RX", "(MID)", "ReadSerial") +      // past midnight: 150 ms after
        trace("00:00:00:100", "TX", "(&T0", "WriteSerial") +      // a frame in two transmissions
        trace("00:00:00:200", "TX", "1L27)junk(", "WriteSerial") + trace("00:00:00:500", "RX", "(LATE)", "ReadSerial") +
        trace("00:00:01:000", "TX", "(&S\r\nX)", "EscreveSerial") +         // a line break inside a command
        trace("00:00:01:010", "RX", "(R\r\n2)", "EscreveSerial") + "\r\n";  // a blank line at the end
    Replay r;
    std::string err;
    ASSERT_TRUE(r.load(log, err)) << err;
    EXPECT_EQ(sends(r.leading()), (Sends{{0, "(HELLO)"}}));
    ASSERT_EQ(r.commands(), 4u);
    Replay::Answer a = r.on_frame("(&A)");
    EXPECT_TRUE(a.then.empty());
    a = r.on_frame("(&I)");
    EXPECT_EQ(sends(a.then), (Sends{{150, "(MID)"}}));
    a = r.on_frame("(&T01L27)");
    EXPECT_EQ(sends(a.then), (Sends{{300, "(LATE)"}}));
    a = r.on_frame("(&S\r\nX)");
    EXPECT_EQ(a.reply, "(R\r\n2)");
    EXPECT_EQ(r.state(), Replay::State::finished);

    // Lines ending in LF alone read the same; a line break inside stays as it was.
    std::string lf;
    for (char c : log)
        if (c != '\r') lf += c;
    Replay r2;
    ASSERT_TRUE(r2.load(lf, err)) << err;
    ASSERT_EQ(r2.commands(), 4u);
    for (const char* f : {"(&A)", "(&I)", "(&T01L27)"}) r2.on_frame(f);
    EXPECT_EQ(r2.on_frame("(&S\nX)").reply, "(R\n2)");
}

TEST(Replay, TheLibrarysOtherLinesAreNotTraffic) {
    const std::string log = "08:00:00:000 - QUICK DRAIN - COM20\r\n" + trace("08:00:01:000", "TX", "(&S)", "LeStatus") +
                            trace("08:00:01:050", "RX", "(SLLP)", "LeStatus") +
                            "08:00:02:000 - NOT SENT: price 12,5 with 3 decimals does not fit four digits - "
                            "AlteraPreco\r\n" +
                            trace("08:00:03:000", "TX", "(&U010012390B)", "AlteraPreco") +
                            trace("08:00:03:040", "RX", "(U01)", "AlteraPreco");
    Replay r;
    std::string err;
    ASSERT_TRUE(r.load(log, err)) << err;
    EXPECT_TRUE(r.leading().empty());
    ASSERT_EQ(r.commands(), 2u);
    EXPECT_EQ(r.on_frame("(&S)").reply, "(SLLP)");
    EXPECT_EQ(r.on_frame("(&U010012390B)").reply, "(U01)");
}

TEST(Replay, ErrorsNameTheLine) {
    struct Row {
        std::string text;
        const char* err;
    } rows[] = {
        {"garbage\r\n" + trace("08:00:00:000", "TX", "(&S)", "LeStatus"), "1: not a trace line"},
        {trace("08:00:00:000", "TX", "(&S)", "LeStatus") + "08:00:00:050 - RX: (SLL)\r\n",
         "2: no \" - \" before the trace name"},
        {"8:00:00:000 - TX: (&S) - LeStatus\r\n", "1: not a trace line"},
    };
    for (const Row& row : rows) {
        Replay r;
        std::string err;
        EXPECT_FALSE(r.load(row.text, err)) << row.text;
        EXPECT_EQ(err.substr(0, std::string(row.err).size()), row.err) << err;
        EXPECT_FALSE(r.active());
    }
}

// --- the simulator with --replay, over TCP --------------------------------

namespace {

class ReplaySim : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string base = testing::TempDir() + "/vsim-replay-" + std::to_string(getpid());
        log_ = base + ".log";
        err_ = base + ".err";
        std::ofstream(log_, std::ios::binary) << trace("10:00:00:000", "RX", "(HI)", "ReadSerial") +
                                                     trace("10:00:01:000", "TX", "(&S)", "LeStatus") +
                                                     trace("10:00:01:050", "RX", "(SLLL)", "LeStatus") +
                                                     trace("10:00:02:000", "TX", "(&A)", "VB_SendText") +
                                                     trace("10:00:02:300", "RX", "(0)", "VB_ReceiveText") +
                                                     trace("10:00:03:000", "TX", "(&I)", "Incrementa") +
                                                     trace("10:00:03:001", "RX", "SEM RESPOSTA", "Incrementa");
    }
    void TearDown() override {
        std::remove(log_.c_str());
        std::remove(err_.c_str());
    }
    std::string stderr_text() const {
        std::ifstream in(err_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static std::vector<std::string> without_ok(std::vector<std::string> lines) {
        if (!lines.empty()) lines.pop_back();
        return lines;
    }
    std::string log_, err_;
};

}  // namespace

TEST_F(ReplaySim, AnswersAsRecordedAndReportsTheFirstDifference) {
    simtest::SimProcess sim({"--tcp", "0", "--control", "0", "--replay", log_}, err_);
    ASSERT_TRUE(sim.ready());
    simtest::Control ctl(sim.control_port);
    auto tcp = simtest::connect_tcp(sim.tcp_port);
    ASSERT_TRUE(tcp);
    // The reception before the first command comes with the connection.
    EXPECT_EQ(tcp->read(4, 1000), "(HI)");
    tcp->write("(&S)");
    EXPECT_EQ(tcp->read(6, 1000), "(SLLL)");
    // The reply the library collected 300 ms after sending, without a command.
    tcp->write("(&A)");
    const simtest::Clock::time_point sent = simtest::Clock::now();
    EXPECT_EQ(tcp->read(3, 2000), "(0)");
    const long after = std::chrono::duration_cast<std::chrono::milliseconds>(tcp->first - sent).count();
    EXPECT_GE(after, 280);
    EXPECT_LT(after, 5000) << "hang detector";
    tcp->write("(&I)");
    EXPECT_EQ(tcp->drain(200), "");
    EXPECT_EQ(without_ok(ctl.cmd("replay")), (std::vector<std::string>{"replay " + log_, "state finished", "position 4",
                                                                       "commands 3", "line -", "expected -"}));

    // Back to the top; then a command that is not the recorded one.
    ctl.cmd("reset");
    EXPECT_EQ(tcp->read(4, 1000), "(HI)");  // the client is there: at once
    tcp->write("(&S)");
    EXPECT_EQ(tcp->read(6, 1000), "(SLLL)");
    tcp->write("(&T01L27)");
    EXPECT_EQ(tcp->drain(200), "");
    EXPECT_EQ(without_ok(ctl.cmd("replay")),
              (std::vector<std::string>{"replay " + log_, "state mismatch", "position 2", "commands 3", "line 4",
                                        "expected (&A)", "received (&T01L27)"}));
    tcp->write("(&A)");  // too late: nothing is answered after a mismatch
    EXPECT_EQ(tcp->drain(500), "");
    EXPECT_NE(stderr_text().find("veltranova-sim: replay: command 2 (line 4) differs: expected (&A), received "
                                 "(&T01L27)\n"),
              std::string::npos)
        << stderr_text();

    // Without the replay the station answers again; loaded anew, it plays again.
    EXPECT_EQ(ctl.cmd("replay off").back(), "ok");
    tcp->write("(&S)");
    EXPECT_EQ(tcp->read(51, 1000), "(S" + std::string(48, 'L') + ")");
    EXPECT_EQ(ctl.cmd("replay " + log_), (std::vector<std::string>{"replay " + log_ + " commands=3", "ok"}));
    EXPECT_EQ(tcp->read(4, 1000), "(HI)");
    tcp->write("(&S)");
    EXPECT_EQ(tcp->read(6, 1000), "(SLLL)");
    EXPECT_EQ(ctl.cmd("replay /no/such/trace.log").back().substr(0, 4), "err ");
}

TEST_F(ReplaySim, ARefusedFileStopsTheStart) {
    const std::string bad = log_ + ".bad";
    std::ofstream(bad) << "not a trace\n";
    simtest::SimProcess sim({"--tcp", "0", "--replay", bad}, err_);
    EXPECT_FALSE(sim.ready());
    EXPECT_EQ(sim.wait_exit(2000), 1);
    EXPECT_EQ(stderr_text(),
              "veltranova-sim: " + bad + ":1: not a trace line (\"hh:nn:ss:zzz - TX: ... - NAME\" or RX:)\n");
    std::remove(bad.c_str());
}
