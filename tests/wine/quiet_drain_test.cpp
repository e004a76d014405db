// The quiet drain in the DLL, switched on by the environment before the
// library loads (this file's tests run in a process of their own), on COM
// and TCP: every answer that comes up to 200 ms after the library last
// listened, or that is waiting before a command, is swallowed; and a drain
// takes everything waiting, where the standard drains on the serial port
// stop at the first ")" each. How long the drains last is the fake clock's
// business natively and the benchmark's; nothing here is timed.
#include "harness.h"

using wt::call_double;
using wt::Sim;

namespace {

class WineQuietDrain : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetEnvironmentVariableA("VELTRANOVA_QUIET_DRAIN", "1"));
        Sim::get().cmd("reset");
        ASSERT_EQ(wt::open_link(tcp()), 1u);
        ASSERT_EQ(call_double("LePPL2", 1), 4001.0);  // the simulator's prices
        Sim::get().cmd("clear");
    }
    void TearDown() override { wt::close_links(); }
    bool tcp() const { return std::string(GetParam()) == "tcp"; }
    std::string on_link(const std::string& frame) const { return wt::link_name(tcp()) + " " + frame; }
};

// Three stray frames behind a reply: the next command's drains take all of
// them (the standard drains would leave the third on the serial port for
// the read to take), and the read gets its own price.
TEST_P(WineQuietDrain, EverythingWaitingIsSwallowed) {
    Sim::get().cmd("inject 10 (X1)(X2)(X3)");
    EXPECT_EQ(call_double("LePPL2", 1), 4001.0);
    EXPECT_EQ(call_double("LePPL2", 2), 4002.0);
    EXPECT_EQ(call_double("LePPL2", 3), 4003.0);
    EXPECT_EQ(Sim::get().frames(3),
              (std::vector<std::string>{on_link("(&T01U30)"), on_link("(&T02U31)"), on_link("(&T03U32)")}));
}

// A read times out with its answer 150 ms on its way; the next read, sent
// at once, gets its own price. Then every answer comes a second time 60 ms
// later: each read, right after the one before, still gets its own.
TEST_P(WineQuietDrain, LateAndDoubledAnswersWithinTheDrainsAreSwallowed) {
    Sim::get().cmd("delay 2150");  // the read's time-out is 2000 ms
    EXPECT_NE(call_double("LePPL2", 2), 4002.0);
    Sim::get().cmd("delay 0");
    EXPECT_EQ(call_double("LePPL2", 3), 4003.0);
    Sim::get().cmd("double 60");
    for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(call_double("LePPL2", n), 4000.0 + n) << n;
    Sim::get().cmd("double off");
}

INSTANTIATE_TEST_SUITE_P(Links, WineQuietDrain, ::testing::Values("com", "tcp"));

}  // namespace
