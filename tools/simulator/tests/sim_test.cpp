// The simulator program end to end: started as a child process, driven
// over its real TCP port, its real pseudo-terminal and its control channel.

#include "sim_client.h"

#include <sys/stat.h>

namespace {

using namespace simtest;

const std::vector<std::string> kOk{"ok"};
const std::string kProbe = "(&T99N3A)";
const std::string kProbeReply = "(TN9900001771A4)";

class Sim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new SimProcess({"--tcp", "0", "--pty", "--control", "0"});
        ctl_ = new Control(sim_->controlPort);
    }
    static void TearDownTestSuite() {
        delete ctl_;
        delete sim_;
    }
    void SetUp() override {
        ASSERT_TRUE(sim_->ready());
        ASSERT_TRUE(ctl_->ok());
        ASSERT_EQ(ctl_->cmd("reset"), kOk);
        tcp = connectTcp(sim_->tcpPort);
        pty = openPty(sim_->ptyPath);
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
    EXPECT_EQ(sim_->lines[0], "tcp 127.0.0.1:" + std::to_string(sim_->tcpPort));
    EXPECT_EQ(sim_->lines[1].rfind("pty /dev/pts/", 0), 0u);
    EXPECT_EQ(sim_->lines[2], "control 127.0.0.1:" + std::to_string(sim_->controlPort));
}

TEST_F(Sim, ProbeIsAnsweredOnBothLinks) {
    for (const std::string name : {"tcp", "pty"}) {
        // The pty keeps working after a client closed it.
        if (name == "pty") {
            pty.reset();
            pty = openPty(sim_->ptyPath);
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
    EXPECT_EQ(ctl_->frames(3),
              (std::vector<std::string>{"rx pty (&S)", "rx tcp (\\x01)", "rx tcp (&A)"}));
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
        int checkMs;           // after this long...
        std::size_t bytesThen; // ...this many bytes of "(0)" are there
        long doneMin, doneMax; // the whole answer is there within these bounds
    } rows[] = {
        {"delay 200", 100, 0, 190, 400},
        {"split 2 150", 80, 2, 140, 400},
        {"bytegap 40", 20, 1, 75, 300},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reset"), kOk);
        ASSERT_EQ(cmd(row.setup), kOk);
        const Clock::time_point start = Clock::now();
        tcp->write("(&A)");
        std::string got = tcp->read(3, row.checkMs);
        EXPECT_EQ(got.size(), row.bytesThen) << row.setup;
        got += tcp->read(3 - got.size(), 1000);
        const long done = std::chrono::duration_cast<std::chrono::milliseconds>(tcp->last - start).count();
        EXPECT_EQ(got, "(0)") << row.setup;
        EXPECT_GE(done, row.doneMin) << row.setup;
        EXPECT_LE(done, row.doneMax) << row.setup;
    }
}

TEST_F(Sim, PtyIsPacedAtTheWireRateAndTcpIsNot) {
    const std::string reply = "(" + std::string(48, '7') + ")";  // 50 bytes, 52 ms at 9600
    struct Row {
        const char* link;
        long minMs, maxMs;
    } rows[] = {{"pty", 50, 150}, {"tcp", 0, 25}};
    for (const Row& row : rows) {
        ASSERT_EQ(cmd("reply " + reply), kOk);
        const Clock::time_point start = Clock::now();
        link(row.link).write("(&A)");
        EXPECT_EQ(link(row.link).read(reply.size(), 1000), reply) << row.link;
        const long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            link(row.link).last - start).count();
        EXPECT_GE(ms, row.minMs) << row.link;
        EXPECT_LE(ms, row.maxMs) << row.link;
    }
}

TEST_F(Sim, DropClosesTheTcpClient) {
    ASSERT_EQ(cmd("drop"), kOk);
    tcp->write("(&A)");
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(ctl_->frames(1), std::vector<std::string>{"rx tcp (&A)"});

    tcp = connectTcp(sim_->tcpPort);  // a new client after the drop
    ASSERT_TRUE(tcp);
    tcp->write(kProbe);
    EXPECT_EQ(tcp->read(kProbeReply.size(), 1000), kProbeReply);
    ASSERT_EQ(cmd("drop now"), kOk);
    EXPECT_EQ(tcp->read(1, 1000), "");
    EXPECT_TRUE(tcp->eof);
    EXPECT_EQ(cmd("drop now"), std::vector<std::string>{"err no tcp client"});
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

TEST_F(Sim, BadControlCommandsAreRefused) {
    for (const char* c : {"bogus", "delay x", "split 1", "silent maybe", "reply \\q",
                          "state 49 B", "frames now", "send --to com1 (X)", "send"}) {
        const std::vector<std::string> answer = cmd(c);
        ASSERT_EQ(answer.size(), 1u) << c;
        EXPECT_EQ(answer[0].rfind("err ", 0), 0u) << c;
    }
    const std::vector<std::string> status = cmd("status");
    EXPECT_EQ(status.back(), "ok");
    EXPECT_NE(std::find(status.begin(), status.end(), "delay 0"), status.end());
}

TEST(SimLifecycle, StopsCleanlyAndRemovesThePtyLink) {
    const std::string linkPath =
        ::testing::TempDir() + "veltranova-sim-test-" + std::to_string(getpid());
    for (const char* how : {"quit", "SIGTERM"}) {
        unlink(linkPath.c_str());
        ASSERT_EQ(symlink("/nonexistent", linkPath.c_str()), 0);  // a stale link is replaced
        SimProcess sim({"--pty-link", linkPath, "--control", "0", "--baud", "0"});
        ASSERT_TRUE(sim.ready()) << how;
        char target[256] = {};
        ASSERT_GT(readlink(linkPath.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(target, sim.ptyPath);

        auto port = openPty(linkPath);
        ASSERT_TRUE(port);
        port->write(kProbe);
        EXPECT_EQ(port->read(kProbeReply.size(), 1000), kProbeReply);
        port.reset();
        // With no client on the pty the simulator idles instead of spinning.
        const long before = sim.cpuTicks();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_LT(sim.cpuTicks() - before, sysconf(_SC_CLK_TCK) / 20) << how;

        Control ctl(sim.controlPort);
        if (std::string(how) == "quit") EXPECT_EQ(ctl.cmd("quit"), kOk);
        else kill(sim.pid(), SIGTERM);
        EXPECT_EQ(sim.waitExit(3000), 0) << how;
        struct stat st{};
        EXPECT_NE(lstat(linkPath.c_str(), &st), 0) << how;
    }
    unlink(linkPath.c_str());
}

}  // namespace
