// The drain options against the simulator over a real pty and real TCP:
// what each lets through and what it swallows, seen in the replies the
// exports hand back and in the frames the simulator received. How long
// the drains last is the fake clock's business (tests/unit) and the
// benchmark's.
#include "sim_fixture.h"

#include "veltranova.h"

namespace {

using namespace simtest;

class QuickDrainSim : public LinkSimTest<QuickDrainSim> {
public:
    static constexpr const char* kFolder = "vn-quick";
    static constexpr int kCom = 11;
    static vn::LibraryOptions library_options() {
        vn::LibraryOptions o;
        o.quick_drain = true;
        return o;
    }
};

// A controller that confirms each acknowledgement late, after the
// acknowledgement's own reception and (no drain waiting for it) inside the
// next read's: the read drops the "(I)" and takes its own sale, both
// acknowledgements alike; a controller that never confirms is read the
// same way.
TEST_P(QuickDrainSim, AnAcknowledgementsAnswerIsNeverTakenForARead) {
    for (const char* confirm : {"ackreply (I) 30", "ackreply (I) 0 60", "ackreply off"}) {
        SCOPED_TRACE(confirm);
        ctl().cmd("reset");
        ctl().cmd(confirm);
        for (int n = 1; n <= 6; ++n) ctl().cmd("sale long number=000" + std::to_string(n));
        ASSERT_EQ(open_link(tcp()), 1);
        std::vector<std::string> expected;
        for (int n = 1; n <= 6; ++n) {
            SaleRecord sale{};
            LeAbFix(&sale);
            EXPECT_EQ(sale.Valid, 1) << n;
            EXPECT_EQ(sale.Number, n);
            if (n % 2) {
                Incrementa();
            } else {
                FidIncrementaAbast();
            }
            expected.push_back(rx("(&A)"));
            expected.push_back(rx(n % 2 ? "(&I)" : "(&I6F)"));
        }
        SaleRecord empty{};
        LeAbFix(&empty);
        EXPECT_EQ(empty.Valid, 0);
        expected.push_back(rx("(&A)"));
        EXPECT_EQ(frames(expected.size()), expected);
        close_links();
    }
}

INSTANTIATE_TEST_SUITE_P(Links, QuickDrainSim, ::testing::Values("pty", "tcp"));

class QuietDrainSim : public LinkSimTest<QuietDrainSim> {
public:
    static constexpr const char* kFolder = "vn-quiet";
    static constexpr int kCom = 12;
    static vn::LibraryOptions library_options() {
        vn::LibraryOptions o;
        o.quiet_drain = true;
        return o;
    }
};

// The quiet drain keeps the standard drains' guarantee: an answer that
// comes up to 200 ms after the library last listened is swallowed. A price
// read times out with its answer 150 ms on its way; the next read, sent at
// once, gets its own price. Then a controller that sends every answer a
// second time 60 ms later: each command, sent right after the one before,
// still gets its own reply.
TEST_P(QuietDrainSim, LateAndDoubledAnswersWithinTheDrainsAreSwallowed) {
    ASSERT_EQ(LePPL2(2), 4002.0);  // the simulator's prices
    ctl().cmd("clear");
    ctl().cmd("delay 2150");  // the read's time-out is 2000 ms
    EXPECT_NE(LePPL2(2), 4002.0);
    ctl().cmd("delay 0");
    EXPECT_EQ(LePPL2(3), 4003.0);
    EXPECT_EQ(frames(2), (std::vector<std::string>{rx("(&T02U31)"), rx("(&T03U32)")}));

    ctl().cmd("double 60");
    for (int n = 1; n <= 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(LePPL2(n), 4000.0 + n);
    }
    ctl().cmd("double off");
}

INSTANTIATE_TEST_SUITE_P(Links, QuietDrainSim, ::testing::Values("pty", "tcp"));

}  // namespace
