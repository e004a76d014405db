// The raw text exports in the DLL: each flavour of text crossing the
// boundary (LibString by value and by reference, counted strings with
// guard bytes, NUL-terminated texts through the caller's pointer), on the
// COM port and on TCP, with what went over the link checked at the
// simulator.
#include <cstring>

#include "harness.h"

using wt::arg;
using wt::call;
using wt::counted;
using wt::lib_text;
using wt::Sim;

namespace {

class WineRaw : public wt::LinkTest {
protected:
    // The status reply of the simulator: "(S" + 48 letters + ")".
    static bool is_status(const std::string& r) { return r.size() == 51 && r.rfind("(S", 0) == 0 && r.back() == ')'; }
};

TEST_P(WineRaw, TxRxAndEnviaComando) {
    wt::Text t("(&S)xyz");
    const char* r = reinterpret_cast<const char*>(call("TxRxSerial", {t.a(), 1000}));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(is_status(r)) << r;

    unsigned char result[256 + 8];
    std::memset(result, 0xEE, sizeof result);
    wt::Text c("(&S)");
    call("EnviaComando", {arg(result), c.a(), 1000});
    EXPECT_TRUE(is_status(counted(result))) << counted(result);
    for (std::size_t i = 1 + result[0]; i < sizeof result; ++i) ASSERT_EQ(result[i], 0xEE) << i;
    EXPECT_EQ(Sim::get().frames(), on_link({"(&S)", "(&S)"}));
}

TEST_P(WineRaw, CountedAndNulTextRoundTrips) {
    unsigned char body[256] = {3, '&', 'S', ')'};
    unsigned char result[256 + 8];
    std::memset(result, 0xEE, sizeof result);
    call("C_SendReceiveText", {arg(result), arg(body)});
    EXPECT_EQ(counted(result).substr(0, 2), "51");
    EXPECT_TRUE(is_status(counted(result).substr(2)));
    EXPECT_EQ(result[1 + result[0]], 0xEE);

    char command[] = "&S)rest";
    char* p = command;
    EXPECT_EQ(call("CS_SendReceiveText", {arg(&p)}), 51u);
    EXPECT_TRUE(is_status(p));
    EXPECT_EQ(Sim::get().frames(), on_link({"(&S)", "(&S)"}));
}

TEST_P(WineRaw, LibStringVariablesAreReplacedAndLengthsReturned) {
    wt::Text cmd("(&S)junk");
    LibString var = cmd.ptr;  // a constant of ours: the library must not free it
    EXPECT_EQ(call("VB_SendReceiveText", {arg(&var), 100}), 51u);
    EXPECT_TRUE(is_status(lib_text(var)));
    EXPECT_EQ(cmd.buf.ref_count, -1);
    // Silent controller: the text becomes the empty text or SEM RESPOSTA.
    Sim::get().cmd("silent on");
    const std::uint32_t n = call("VB_ReceiveText", {arg(&var)});
    EXPECT_EQ(n, tcp() ? 12u : 0u);
    EXPECT_EQ(lib_text(var), tcp() ? "SEM RESPOSTA" : "");
    EXPECT_EQ(Sim::get().frames(), on_link({"(&S)"}));
}

TEST_P(WineRaw, SendTextOncePerFrameAndTheNamesWithNothingBehindThem) {
    unsigned char t[256] = {10, ' ', '&', 'I', ')', '(', '&', 'V', ')', ' ', ' '};
    EXPECT_EQ(call("VB_SendText", {arg(t)}), 1u);
    EXPECT_EQ(Sim::get().frames(2), on_link({"(&I)", "(&V)"}));
    EXPECT_EQ(call("EscreveSocket"), 0u);
    EXPECT_EQ(call("LeSocket"), 0u);
}

TEST_P(WineRaw, WritesSendTheTextUnchangedAndNothingForTheEmptyText) {
    wt::Text v("(&V)");
    call("WriteSerial", {v.a(), 7});
    call("EscreveSerial", {0});  // the empty text is the null pointer
    call("WriteSerial", {0, 0});
    call("EscreveSerial", {v.a()});
    // An exchange after them: the controller has seen everything before it.
    unsigned char result[256];
    wt::Text s("(&S)");
    call("EnviaComando", {arg(result), s.a(), 1000});
    EXPECT_TRUE(is_status(counted(result))) << counted(result);
    EXPECT_EQ(Sim::get().frames(), on_link({"(&V)", "(&V)", "(&S)"}));
}

INSTANTIATE_TEST_SUITE_P(Links, WineRaw, ::testing::Values("com", "tcp"));

}  // namespace
