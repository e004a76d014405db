// The quick drain in the DLL, switched on by the environment before the
// library loads: exchanges no longer wait 200 ms in front of every command,
// and an answer that is still outstanding is still waited for.
#include "harness.h"

using wt::call;
using wt::low;
using wt::Sim;

namespace {

TEST(WineQuickDrain, ProbesNoLongerWaitForTheDrainsAndAcknowledgementsAreStillAwaited) {
    // This file's tests run in a process of their own: the library is not
    // loaded yet, and reads the setting when it loads.
    ASSERT_TRUE(SetEnvironmentVariableA("VELTRANOVA_QUICK_DRAIN", "1"));
    Sim::get().cmd("reset");
    ASSERT_EQ(wt::open_link(true), 1u);
    DWORD t0 = GetTickCount();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(low(call("Comunica")), 1);
    const DWORD probes = GetTickCount() - t0;
    EXPECT_LT(probes, 10u * 60u) << "10 probes took " << probes << " ms";  // 200 ms each with the standard drain

    // After an acknowledgement (1 ms, not awaited) the next exchange waits for
    // its answer as long as the standard drains would (200 ms): this
    // simulator does not answer "(&I)" unless asked to.
    call("Incrementa");
    t0 = GetTickCount();
    EXPECT_EQ(low(call("Comunica")), 1);
    const DWORD after_ack = GetTickCount() - t0;
    EXPECT_GE(after_ack, 190u);
    EXPECT_LT(after_ack, 300u);
    std::vector<std::string> frames = Sim::get().frames();
    ASSERT_EQ(frames.size(), 12u);
    EXPECT_EQ(frames[10], "tcp (&I)");

    // A controller that confirms its acknowledgements: the next exchange
    // takes the confirmation and goes on at once.
    Sim::get().cmd("ackreply (I)");
    call("Incrementa");
    t0 = GetTickCount();
    EXPECT_EQ(low(call("Comunica")), 1);
    const DWORD after_answered_ack = GetTickCount() - t0;
    EXPECT_LT(after_answered_ack, 60u);
    Sim::get().cmd("ackreply off");
    call("FechaSocket");
}

}  // namespace
