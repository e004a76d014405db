// The simulator program end to end: started as a child process, driven
// over its real TCP port, its real pseudo-terminal and its control channel.

#include "sim_client.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <sstream>

namespace {

using namespace simtest;

const std::vector<std::string> kOk{"ok"};
const std::string kProbe = "(&T99N3A)";
const std::string kProbeReply = "(TN9900001771A4)";

class Sim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimProcess({"--tcp", "0", "--pty", "--control", "0"});
        ctl_ = new Control(sim_->control_port);
    }
    static void TearDownTestSuite() {
        delete ctl_;
        delete sim_;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_->ready());
        ASSERT_TRUE(ctl_->ok());
        ASSERT_EQ(ctl_->cmd("reset"), kOk);
        tcp = connect_tcp(sim_->tcp_port);
        pty = open_pty(sim_->pty_path);
        ASSERT_TRUE(tcp && pty);
    }

    Stream& link(const std::string& name) { return name == "tcp" ? *tcp : *pty; }
    std::vector<std::string> cmd(const std::string& line) { return ctl_->cmd(line); }

    static SimProcess* sim_;
    static Control* ctl_;
    std::unique_ptr<Stream> tcp, pty;
};

SimProcess* Sim::sim_ = nullptr;
Control* Sim::ctl_ = nullptr;

TEST_F(Sim, PrintsItsEndpointsThenReady) {
    ASSERT_EQ(sim_->lines.size(), 4u);
    EXPECT_EQ(sim_->lines[0], "tcp 127.0.0.1:" + std::to_string(sim_->tcp_port));
    EXPECT_EQ(sim_->lines[1].rfind("pty /dev/pts/", 0), 0u);
    EXPECT_EQ(sim_->lines[2], "control 127.0.0.1:" + std::to_string(sim_->control_port));
}

TEST_F(Sim, ProbeIsAnsweredOnBothLinks) {
    for (const std::string name : {"tcp", "pty"}) {
        // The pty keeps working after a client closed it.
        if (name == "pty") {
            pty.reset();
            pty = open_pty(sim_->pty_path);
            ASSERT_TRUE(pty);
        }
        ASSERT_EQ(cmd("clear"), kOk);
        link(name).write(kProbe);
        EXPECT_EQ(link(name).read(kProbeReply.size(), 1000), kProbeReply) << name;
        EXPECT_EQ(link(name).drain(50), "") << name;
        EXPECT_EQ(ctl_->frames(1), std::vector<std::string>{"rx " + name + " " + kProbe});
    }
}

TEST_F(Sim, FramesAndBytesShowWhatWentOverTheLink) {
    pty->write(std::string("xx\x01(ab(&S)", 10));
    const std::string status = "(S" + std::string(48, 'L') + ")";
    EXPECT_EQ(pty->read(status.size(), 1000), status);  // no echo in front of it
    tcp->write(std::string("(\x01)(&A)", 7));
    EXPECT_EQ(tcp->read(3, 1000), "(0)");
    EXPECT_EQ(ctl_->frames(3), (std::vector<std::string>{"rx pty (&S)", "rx tcp (\\x01)", "rx tcp (&A)"}));
    EXPECT_EQ(cmd("bytes"), (std::vector<std::string>{"bytes tcp 7", "bytes pty 10", "ok"}));
    ASSERT_EQ(cmd("clear"), kOk);
    EXPECT_EQ(ctl_->frames(0), std::vector<std::string>{});
    EXPECT_EQ(cmd("bytes"), (std::vector<std::string>{"bytes tcp 0", "bytes pty 0", "ok"}));
}

TEST_F(Sim, ReplyQueueAnswersFramesInOrder) {
    for (const char* c : {"reply (1)", "reply \\x28\\x02)", "reply"}) ASSERT_EQ(cmd(c), kOk);
    const std::vector<std::string> expected{"(1)", "(\x02)", "", "(0)"};
    for (const std::string& e : expected) {
        tcp->write("(&A)");
        EXPECT_EQ(tcp->read(e.size(), 1000), e);
        EXPECT_EQ(tcp->drain(e.empty() ? 200 : 30), "");
    }
}

TEST_F(Sim, MisbehaviourShapesTheAnswer) {
    struct Row {
        std::vector<const char*> setup;
        const char* frame;
        std::string reply;
    } rows[] = {
        {{"double on"}, "(&A)", "(0)(0)"},
        {{"garbage xx\\x01"}, "(&A)", "xx\x01(0)"},
        {{"garbage ~", "double on"}, "(&A)", "~(0)(0)"},
        {{"silent on"}, "(&A)", ""},
        {{"reply (9)", "silent on"}, "(&A)", ""},
        {{"state 2 B"}, "(&S)", "(SLB" + std::string(46, 'L') + ")"},
        {{"reset"}, "(&Z)", ""},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reset"), kOk);
        for (const char* c : row.setup) ASSERT_EQ(cmd(c), kOk) << c;
        tcp->write(row.frame);
        EXPECT_EQ(tcp->read(row.reply.size(), 1000), row.reply) << row.setup[0];
        EXPECT_EQ(tcp->drain(row.reply.empty() ? 200 : 30), "") << row.setup[0];
    }
}

TEST_F(Sim, DelaySplitAndByteGapTiming) {
    struct Row {
        const char* setup;
        int check_ms;            // after this long...
        std::size_t bytes_then;  // ...this many bytes of "(0)" are there
        long done_min;           // the whole answer is there no sooner than this
    } rows[] = {
        {"delay 200", 100, 0, 190},
        {"split 2 150", 80, 2, 140},
        {"bytegap 40", 20, 1, 75},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reset"), kOk);
        ASSERT_EQ(cmd(row.setup), kOk);
        const Clock::time_point start = Clock::now();
        tcp->write("(&A)");
        std::string got = tcp->read(3, row.check_ms);
        EXPECT_EQ(got.size(), row.bytes_then) << row.setup;
        got += tcp->read(3 - got.size(), 1000);
        const long done = std::chrono::duration_cast<std::chrono::milliseconds>(tcp->last - start).count();
        EXPECT_EQ(got, "(0)") << row.setup;
        EXPECT_GE(done, row.done_min) << row.setup;
    }
}

TEST_F(Sim, PtyIsPacedAtTheWireRateAndTcpIsNot) {
    const std::string reply = "(" + std::string(48, '7') + ")";  // 50 bytes, 52 ms at 9600
    struct Row {
        const char* link;
        long min_ms;  // the reply cannot have come sooner
    } rows[] = {{"pty", 50}, {"tcp", 0}};
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reply " + reply), kOk);
        const Clock::time_point start = Clock::now();
        link(row.link).write("(&A)");
        EXPECT_EQ(link(row.link).read(reply.size(), 1000), reply) << row.link;
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(link(row.link).last - start).count();
        EXPECT_GE(ms, row.min_ms) << row.link;
        // Unpaced, the reply is written at once and comes in one read.
        if (std::string(row.link) == "tcp") {
            EXPECT_EQ(link(row.link).reads, 1);
        }
    }
}

TEST_F(Sim, DropClosesTheTcpClient) {
    ASSERT_EQ(cmd("drop"), kOk);
    tcp->write("(&A)");
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(ctl_->frames(1), std::vector<std::string>{"rx tcp (&A)"});

    tcp = connect_tcp(sim_->tcp_port);  // a new client after the drop
    ASSERT_TRUE(tcp);
    tcp->write(kProbe);
    EXPECT_EQ(tcp->read(kProbeReply.size(), 1000), kProbeReply);
    ASSERT_EQ(cmd("drop now"), kOk);
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(cmd("drop now"), std::vector<std::string>{"err no tcp client"});
}

TEST_F(Sim, DropSwallowsTheNextTcpFrameOnly) {
    ASSERT_EQ(cmd("sale short").back(), "ok");
    ASSERT_EQ(cmd("drop"), kOk);
    // A frame on the pty does not use the drop up.
    pty->write("(&S)");
    EXPECT_EQ(pty->read(51, 1000).size(), 51u);
    // The TCP client's next frame is read and recorded, then the connection
    // closes: no answer, and neither it nor what followed it in the same
    // segment reaches the station (the acknowledgement takes nothing).
    tcp->write("(&I)(&S)");
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(ctl_->frames(2), (std::vector<std::string>{"rx pty (&S)", "rx tcp (&I)"}));
    const std::vector<std::string> sales = cmd("sales");
    ASSERT_EQ(sales.size(), 4u);
    EXPECT_EQ(sales[1], "acks plain=0 checksummed=0 unread=0 empty=0");
    const std::vector<std::string> status = cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "drop off"), status.end());
}

TEST_F(Sim, SaleBufferOverBothLinks) {
    const std::vector<std::string> queued =
        cmd("sale long nozzle=01 amount=012345 volume=001234 price=2999 code=3A seconds=3601");
    ASSERT_EQ(queued.size(), 2u);
    ASSERT_EQ(queued[0].rfind("sale 1 (", 0), 0u);
    const std::string sale = queued[0].substr(7);
    ASSERT_EQ(sale.size(), 52u);
    EXPECT_EQ(sale.substr(0, 25), "(01234500123429993A0E1101");
    // Read on TCP, read again on the pty: the same sale until acknowledged.
    tcp->write("(&A)");
    EXPECT_EQ(tcp->read(52, 1000), sale);
    pty->write("(&A)");
    EXPECT_EQ(pty->read(52, 1000), sale);
    ASSERT_EQ(cmd("present checksum"), kOk);
    tcp->write("(&A)");
    const std::string spoiled = tcp->read(52, 1000);
    EXPECT_EQ(spoiled.substr(0, 49), sale.substr(0, 49));
    EXPECT_NE(spoiled, sale);
    tcp->write("(&I)");
    EXPECT_EQ(tcp->drain(100), "");  // an acknowledgement has no answer
    tcp->write("(&A)");
    EXPECT_EQ(tcp->read(3, 1000), "(0)");
    EXPECT_EQ(cmd("sales"), (std::vector<std::string>{"acks plain=1 checksummed=0 unread=0 empty=0", "taken 1", "ok"}));
}

TEST_F(Sim, SendWritesUnsolicited) {
    ASSERT_EQ(cmd("send --to tcp (X)"), kOk);
    EXPECT_EQ(tcp->read(3, 1000), "(X)");
    ASSERT_EQ(cmd("send --to pty (Y)\\r"), kOk);
    EXPECT_EQ(pty->read(4, 1000), "(Y)\r");
    pty->write("(&A)");
    EXPECT_EQ(pty->read(3, 1000), "(0)");
    ASSERT_EQ(cmd("send (Z)"), kOk);  // to the link that last received a frame
    EXPECT_EQ(pty->read(3, 1000), "(Z)");
    EXPECT_EQ(tcp->drain(30), "");
}

// "frames time" stamps each frame with the wall clock of its arrival, in
// microseconds, so a test can order it against times written down by
// another process: each stamp lies between the moments the test wrote the
// frame and read its answer, and the stamps follow the frames' order.
TEST_F(Sim, TimedFramesCarryTheirArrivalOnTheWallClock) {
    auto now_us = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    };
    std::vector<std::pair<long long, long long>> windows;
    for (const char* frame : {"(&A)", "(&I)", "(&A)"}) {
        const long long before = now_us();
        tcp->write(frame);
        if (std::string(frame) == "(&A)") {
            EXPECT_EQ(tcp->read(3, 1000), "(0)");
        }
        ctl_->frames(windows.size() + 1);  // the simulator has seen it
        windows.emplace_back(before, now_us());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pty->write("(&S)");
    pty->drain(100);
    const std::vector<std::string> timed = cmd("frames time");
    ASSERT_EQ(timed.size(), 5u);
    EXPECT_EQ(timed.back(), "ok");
    const char* expected[] = {"tcp (&A)", "tcp (&I)", "tcp (&A)", "pty (&S)"};
    long long previous = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // "rx LINK US FRAME"
        std::istringstream in(timed[i]);
        std::string rx, link, frame;
        long long us = 0;
        in >> rx >> link >> us >> frame;
        EXPECT_EQ(rx, "rx") << timed[i];
        EXPECT_EQ(link + " " + frame, expected[i]) << timed[i];
        if (i < windows.size()) {
            EXPECT_GE(us, windows[i].first) << timed[i];
            EXPECT_LE(us, windows[i].second) << timed[i];
        }
        EXPECT_GT(us, previous) << timed[i];
        previous = us;
    }
    // Without "time" the lines keep their form.
    EXPECT_EQ(ctl_->frames(4), (std::vector<std::string>{"rx tcp (&A)", "rx tcp (&I)", "rx tcp (&A)", "rx pty (&S)"}));
    EXPECT_EQ(cmd("frames soon").at(0).rfind("err ", 0), 0u);
}

// A copy with a gap is a piece of its own, written after the answer and
// before the next frame's answer, on both links; never sooner than its gap
// after the frame was written (the only bound here: the machine cannot make
// the simulator early).
TEST_F(Sim, DoubleWithAGapSendsTheCopyLaterOnBothLinks) {
    const std::string status = "(S" + std::string(48, 'L') + ")";
    for (const std::string name : {"tcp", "pty"}) {
        ASSERT_EQ(cmd("reset"), kOk);
        ASSERT_EQ(cmd("double 250 on=(&A"), kOk);
        const Clock::time_point start = Clock::now();
        link(name).write("(&A)(&S)");
        EXPECT_EQ(link(name).read(3, 1000), "(0)") << name;
        const std::string copy = link(name).read(3, 2000);
        EXPECT_EQ(copy, "(0)") << name;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(link(name).first - start).count(), 250) << name;
        // The next frame's answer comes behind the copy, and only once: the
        // status read does not start with (&A.
        EXPECT_EQ(link(name).read(status.size(), 1000), status) << name;
        EXPECT_EQ(link(name).drain(100), "") << name;
    }
}

TEST_F(Sim, DoubleEveryNthAnswerToTheFramesNamed) {
    struct Row {
        const char* setting;
        const char* frame;
        bool status_between;  // a status read before each frame: not named, so never doubled nor counted
        std::string once, twice;
        std::vector<bool> doubled;  // answer by answer
    } rows[] = {
        {"double on every=3 on=(&A", "(&A)", true, "(0)", "(0)(0)", {false, false, true, false, false, true}},
        {"double on every=2", "(&S)", false, "(S" + std::string(48, 'L') + ")", "", {false, true, false, true}},
        {"double on on=(&S", "(&A)", false, "(0)", "", {false, false, false}},
        {"double 0 every=1", "(&A)", false, "(0)", "(0)(0)", {true, true}},
    };
    for (Row& row : rows) {
        if (row.twice.empty()) row.twice = row.once + row.once;
        ASSERT_EQ(cmd("reset"), kOk);
        ASSERT_EQ(cmd(row.setting), kOk) << row.setting;
        for (std::size_t i = 0; i < row.doubled.size(); ++i) {
            if (row.status_between) {
                tcp->write("(&S)");
                EXPECT_EQ(tcp->read(51, 1000).size(), 51u);
                EXPECT_EQ(tcp->drain(30), "") << row.setting;
            }
            const std::string& want = row.doubled[i] ? row.twice : row.once;
            tcp->write(row.frame);
            EXPECT_EQ(tcp->read(want.size(), 1000), want) << row.setting << " answer " << i + 1;
            EXPECT_EQ(tcp->drain(30), "") << row.setting << " answer " << i + 1;
        }
        const std::vector<std::string> status = cmd("status");
        EXPECT_NE(std::find(status.begin(), status.end(),
                            std::string(row.setting) == "double 0 every=1" ? std::string("double on")
                                                                           : std::string(row.setting)),
                  status.end())
            << row.setting;
    }
    ASSERT_EQ(cmd("double 20 300 every=10 on=(&A"), kOk);
    ASSERT_EQ(cmd("double 7"), kOk);
    std::vector<std::string> status = cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "double 7 7"), status.end());
    ASSERT_EQ(cmd("double 20 300 every=10 on=(&A"), kOk);
    status = cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "double 20 300 every=10 on=(&A"), status.end());
    ASSERT_EQ(cmd("reset"), kOk);
    status = cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "double off"), status.end());
    for (const char* bad : {"double", "double maybe", "double 300 20", "double on 20", "double 5 every=0",
                            "double 5 on=", "double off on=(&A", "double 5 6 7"}) {
        const std::vector<std::string> answer = cmd(bad);
        ASSERT_EQ(answer.size(), 1u) << bad;
        EXPECT_EQ(answer[0].rfind("err ", 0), 0u) << bad;
    }
}

TEST_F(Sim, AckReplyComesAfterItsDelay) {
    ASSERT_EQ(cmd("sale short").back(), "ok");
    EXPECT_EQ(cmd("ackreply (I) 200"), (std::vector<std::string>{"ackreply (I) 200 200", "ok"}));
    for (const std::string name : {"tcp", "pty"}) {
        const Clock::time_point start = Clock::now();
        link(name).write("(&I)");
        EXPECT_EQ(link(name).read(3, 2000), "(I)") << name;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(link(name).first - start).count(), 200) << name;
    }
    // The delay is on top of "delay" and only for the acknowledgements.
    ASSERT_EQ(cmd("delay 100"), kOk);
    const Clock::time_point start = Clock::now();
    tcp->write("(&I6F)");
    EXPECT_EQ(tcp->read(3, 2000), "(I)");
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(tcp->first - start).count(), 300);
    const std::vector<std::string> status = cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "ackreply (I) 200 200"), status.end());
    EXPECT_EQ(cmd("sales"), (std::vector<std::string>{"acks plain=2 checksummed=1 unread=1 empty=2", "taken 1", "ok"}));
    for (const char* bad : {"ackreply (I) x", "ackreply (I) 300 200", "ackreply off 20", "ackreply (I) 1 2 3"}) {
        const std::vector<std::string> answer = cmd(bad);
        ASSERT_EQ(answer.size(), 1u) << bad;
        EXPECT_EQ(answer[0].rfind("err ", 0), 0u) << bad;
    }
    ASSERT_EQ(cmd("reset"), kOk);
    EXPECT_EQ(cmd("ackreply"), (std::vector<std::string>{"ackreply off", "ok"}));
}

TEST_F(Sim, InjectWritesOnceAfterTheNextFrame) {
    const std::string status = "(S" + std::string(48, 'L') + ")";
    for (const std::string name : {"tcp", "pty"}) {
        ASSERT_EQ(cmd("reset"), kOk);
        ASSERT_EQ(cmd("inject 200 (0)\\r"), kOk);
        ASSERT_EQ(cmd("inject 0 (X)"), kOk);
        EXPECT_EQ(link(name).drain(100), "") << name;  // nothing before a frame
        const Clock::time_point start = Clock::now();
        link(name).write("(&S)");
        EXPECT_EQ(link(name).read(status.size(), 1000), status) << name;  // the answer first
        EXPECT_EQ(link(name).read(4, 2000), "(0)\r") << name;
        EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(link(name).first - start).count(), 200) << name;
        EXPECT_EQ(link(name).read(3, 1000), "(X)") << name;
        // Once only.
        link(name).write("(&S)");
        EXPECT_EQ(link(name).read(status.size(), 1000), status) << name;
        EXPECT_EQ(link(name).drain(300), "") << name;
    }
    // A frame that is not answered still lets the injection out.
    ASSERT_EQ(cmd("silent on"), kOk);
    ASSERT_EQ(cmd("inject 50 (Y)"), kOk);
    const std::vector<std::string> settings = cmd("status");
    EXPECT_NE(std::find(settings.begin(), settings.end(), "injects 1"), settings.end());
    tcp->write("(&S)");
    EXPECT_EQ(tcp->read(3, 1000), "(Y)");
    ASSERT_EQ(cmd("inject 50 (Z)"), kOk);
    ASSERT_EQ(cmd("inject off"), kOk);
    tcp->write("(&S)");
    EXPECT_EQ(tcp->drain(200), "");
    for (const char* bad : {"inject", "inject 50", "inject x (X)", "inject -1 (X)"}) {
        const std::vector<std::string> answer = cmd(bad);
        ASSERT_EQ(answer.size(), 1u) << bad;
        EXPECT_EQ(answer[0].rfind("err ", 0), 0u) << bad;
    }
}

// The random gaps come from one seeded source: the same seed gives the
// same gaps (the verbose log names each one), each within its range; reset
// starts the sequence again.
TEST(SimSeed, TheSameSeedGivesTheSameGaps) {
    const std::string log_path = ::testing::TempDir() + "veltranova-sim-seed-" + std::to_string(getpid());
    SimProcess sim({"--tcp", "0", "--control", "0", "--verbose", "--seed", "42"}, log_path);
    ASSERT_TRUE(sim.ready());
    Control ctl(sim.control_port);
    auto tcp = connect_tcp(sim.tcp_port);
    ASSERT_TRUE(tcp);
    EXPECT_EQ(ctl.cmd("seed"), (std::vector<std::string>{"seed 42", "ok"}));
    const auto run = [&] {
        EXPECT_EQ(ctl.cmd("double 1 40"), kOk);
        EXPECT_EQ(ctl.cmd("ackreply (I) 1 40"), (std::vector<std::string>{"ackreply (I) 1 40", "ok"}));
        for (int i = 0; i < 6; ++i) {
            tcp->write(i % 2 ? "(&I)" : "(&A)");
            const std::string want = i % 2 ? "(I)(I)" : "(0)(0)";
            EXPECT_EQ(tcp->read(want.size(), 2000), want);
        }
    };
    const auto gaps = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the log is written as the frames come
        std::vector<int> out;
        FILE* f = std::fopen(log_path.c_str(), "r");
        if (!f) return out;
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            const char* at = std::strstr(line, " tcp +");
            if (at && (std::strstr(line, " double tcp +") || std::strstr(line, " ackreply tcp +")))
                out.push_back(std::atoi(at + 6));
        }
        std::fclose(f);
        return out;
    };
    run();
    const std::vector<int> first = gaps();
    ASSERT_EQ(first.size(), 9u);  // three read answers doubled; three acknowledgements delayed and doubled
    for (int g : first) {
        EXPECT_GE(g, 1);
        EXPECT_LE(g, 40);
    }
    EXPECT_NE(std::vector<int>(first.size(), first[0]), first);  // not one gap over and over
    ASSERT_EQ(ctl.cmd("reset"), kOk);
    run();
    std::vector<int> second = gaps();
    ASSERT_EQ(second.size(), 18u);
    EXPECT_EQ(std::vector<int>(second.begin() + 9, second.end()), first);
    EXPECT_EQ(ctl.cmd("seed 43"), (std::vector<std::string>{"seed 43", "ok"}));
    run();
    second = gaps();
    ASSERT_EQ(second.size(), 27u);
    EXPECT_NE(std::vector<int>(second.begin() + 18, second.end()), first);
    const std::vector<std::string> status = ctl.cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "seed 43"), status.end());
    EXPECT_EQ(ctl.cmd("seed x").at(0).rfind("err ", 0), 0u);
    unlink(log_path.c_str());
}

// The control client: each argument one command, the answers' lines on
// stdout, the first "err" on stderr and exit status 1; without commands the
// lines of stdin.
TEST_F(Sim, CtlClientSendsCommandsAndReportsTheirOutcome) {
    const std::string where = "127.0.0.1:" + std::to_string(sim_->control_port);
    struct Row {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string out;
        std::string err_has;  // a piece of stderr ("" = stderr empty)
    } rows[] = {
        {{"state 2 B", "nozzle 2"},
         "",
         0,
         "nozzle 2 02 state=B mode=L price=4002 field=00 preset=- volume=200002 amount=1000006 display=0 "
         "totals=auto idpreset=- ident=-\n",
         ""},
        {{},
         "sale short nozzle=01 volume=1000 amount=4001\r\n\nsales clear\nackreply\n",
         0,
         "sale 1 (0040010010004001"
         "3A00B401",
         ""},
        {{"frames"}, "", 0, "", ""},
        {{"silent on", "delay x", "double on"}, "", 1, "", "delay x: err usage: delay MS"},  // last: see below
    };
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reset"), kOk);
        std::vector<std::string> args{"ctl", where};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const ProgramRun r = run_sim(args, row.input);
        const std::string what = row.args.empty() ? row.input : row.args[0];
        EXPECT_EQ(r.status, row.status) << what << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, row.out.size()), row.out) << what;
        if (row.err_has.empty())
            EXPECT_EQ(r.err, "") << what;
        else
            EXPECT_NE(r.err.find(row.err_has), std::string::npos) << what << ": " << r.err;
    }
    // The commands after an "err" were not sent: silent is on, double off.
    const std::vector<std::string> status = cmd("status");
    EXPECT_NE(std::find(status.begin(), status.end(), "silent on"), status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), "double off"), status.end());
    // The stdin row's whole answer: its sale line, then ackreply's.
    ASSERT_EQ(cmd("reset"), kOk);
    const ProgramRun r = run_sim({"ctl", where}, "ackreply (I)\nackreply\n");
    EXPECT_EQ(r.out, "ackreply (I)\nackreply (I)\n");
    EXPECT_EQ(r.status, 0);
}

TEST(SimCtl, RefusesABadAddressAndAnAbsentSimulator) {
    struct Row {
        std::vector<std::string> args;
        int status;
        const char* err_has;
    } rows[] = {
        {{"ctl"}, 2, "Usage: veltranova-sim ctl"},
        {{"ctl", "localhost"}, 2, "expected HOST:PORT"},
        {{"ctl", ":1772", "status"}, 2, "expected HOST:PORT"},
        {{"ctl", "127.0.0.1:1", "status"}, 1, "127.0.0.1:1: connect"},
        {{"ctl", "no-such-host.invalid:1772", "status"}, 1, "cannot resolve"},
    };
    for (const Row& row : rows) {
        const ProgramRun r = run_sim(row.args, "");
        EXPECT_EQ(r.status, row.status) << row.args.back();
        EXPECT_NE(r.err.find(row.err_has), std::string::npos) << row.args.back() << ": " << r.err;
        EXPECT_EQ(r.out, "") << row.args.back();
    }
    const ProgramRun help = run_sim({"ctl", "--help"}, "");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: veltranova-sim ctl HOST:PORT"), std::string::npos);
    // A simulator that stops under the client: "quit" is answered "ok".
    SimProcess sim({"--tcp", "0", "--control", "0"});
    ASSERT_TRUE(sim.ready());
    const ProgramRun quit = run_sim({"ctl", "127.0.0.1:" + std::to_string(sim.control_port), "quit"}, "");
    EXPECT_EQ(quit.status, 0) << quit.err;
    EXPECT_EQ(sim.wait_exit(3000), 0);
}

// The fuelling over the real link: lifted, released by the mode frame, the
// display rising, the price change refused, the hang-up's sale read back.
TEST_F(Sim, AFuellingOverTheLinkBecomesASale) {
    ASSERT_EQ(cmd("speed 100"), (std::vector<std::string>{"speed 100", "ok"}));
    ASSERT_EQ(cmd("lift 01").back(), "ok");
    const auto exchange = [&](const std::string& frame, std::size_t size) {
        tcp->write(frame);
        return tcp->read(size, 1000);
    };
    EXPECT_EQ(exchange("(&S)", 51).substr(0, 3), "(SE");
    EXPECT_EQ(exchange("(&M01A15)", 5), "(M01)");
    // At 100 times 30 l/min the display passes 10 l within a fraction of a
    // second; the loop is only a hang detector.
    std::string display;
    for (int i = 0; i < 500; ++i) {
        display = exchange("(&V)", 10);
        if (display.size() == 10 && display.compare(3, 6, "001000") >= 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(display.size(), 10u) << display;
    EXPECT_EQ(display.substr(0, 3), "(01");
    EXPECT_GE(display.compare(3, 6, "001000"), 0) << display;
    EXPECT_EQ(exchange("(&U010012390B)", 5), "(U?b)");
    const std::vector<std::string> hung = cmd("hang 01");
    ASSERT_EQ(hung.size(), 3u);
    ASSERT_EQ(hung[1].rfind("sale 1 (", 0), 0u);
    const std::string sale = hung[1].substr(7);
    EXPECT_EQ(exchange("(&A)", 52), sale);
    EXPECT_EQ(sale.substr(23, 2), "01");
    EXPECT_GE(sale.substr(7, 6), "001000");
    EXPECT_EQ(exchange("(&S)", 51).substr(0, 3), "(SL");
    EXPECT_EQ(exchange("(&U010012390B)", 5), "(U01)");
}

TEST_F(Sim, BadControlCommandsAreRefused) {
    for (const char* c : {"bogus", "delay x", "split 1", "silent maybe", "reply \\q", "state 49 B", "frames now",
                          "send --to com1 (X)", "send"}) {
        const std::vector<std::string> answer = cmd(c);
        ASSERT_EQ(answer.size(), 1u) << c;
        EXPECT_EQ(answer[0].rfind("err ", 0), 0u) << c;
    }
    const std::vector<std::string> status = cmd("status");
    EXPECT_EQ(status.back(), "ok");
    EXPECT_NE(std::find(status.begin(), status.end(), "delay 0"), status.end());
    // help lists the link's and the station's commands.
    const std::vector<std::string> help = cmd("help");
    for (const char* usage : {"  drop", "  reply [TEXT]", "  state POS LETTER", "  sales [clear]"})
        EXPECT_NE(std::find(help.begin(), help.end(), usage), help.end()) << usage;
}

TEST(SimLifecycle, StopsCleanlyAndRemovesThePtyLink) {
    const std::string link_path = ::testing::TempDir() + "veltranova-sim-test-" + std::to_string(getpid());
    for (const char* how : {"quit", "SIGTERM"}) {
        unlink(link_path.c_str());
        ASSERT_EQ(symlink("/nonexistent", link_path.c_str()), 0);  // a stale link is replaced
        SimProcess sim({"--pty-link", link_path, "--control", "0", "--baud", "0"});
        ASSERT_TRUE(sim.ready()) << how;
        char target[256] = {};
        ASSERT_GT(readlink(link_path.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(target, sim.pty_path);

        auto port = open_pty(link_path);
        ASSERT_TRUE(port);
        port->write(kProbe);
        EXPECT_EQ(port->read(kProbeReply.size(), 1000), kProbeReply);
        port.reset();
        // With no client on the pty the simulator idles instead of spinning.
        const long before = sim.cpu_ticks();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(sim.cpu_ticks() - before, sysconf(_SC_CLK_TCK) / 20) << how;

        Control ctl(sim.control_port);
        if (std::string(how) == "quit")
            EXPECT_EQ(ctl.cmd("quit"), kOk);
        else
            kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.wait_exit(3000), 0) << how;
        struct stat st {};
        EXPECT_NE(lstat(link_path.c_str(), &st), 0) << how;
    }
    unlink(link_path.c_str());
}

}  // namespace
