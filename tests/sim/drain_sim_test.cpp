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

}  // namespace
