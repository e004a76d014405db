// No caller's text becomes a frame of its own, in the DLL: one export of
// every family that puts a caller's text into its frame, given a text with
// "(" or ")" in the part it sends, answers its failure value, and the
// simulator receives nothing, while a sale waits in its buffer and stays
// there. The same export with a clean text then reaches the simulator, so
// the empty log is the library's doing, not a quiet link.
#include <string>
#include <vector>

#include "harness.h"

using wt::Buffer;
using wt::call;
using wt::low;
using wt::Sim;

namespace {

class WineDelimiters : public wt::LinkTest {};

struct Row {
    const char* family;
    std::string bad;    // the text with a delimiter in the part that is sent
    std::string clean;  // the same export's text that is sent
    // The export called with a text; its result as the caller reads it.
    std::uint32_t (*call)(const std::string& text);
    std::uint32_t failure;
};

std::uint32_t by_text(const char* name, const std::string& s, bool eight_bit) {
    wt::Text t(s);
    const std::uint32_t r = call(name, {t.a()});
    return eight_bit ? low(r) : r;
}

const Row kRows[] = {
    {"modes", "0)", "01", [](const std::string& s) { return by_text("AutorizaAbast", s, true); }, 0},
    // The two texts that took a sale through the forecourt server's call route.
    {"price", "01001239)(&I)(", "01001239",
     [](const std::string& s) {
         Buffer<256> b(s);
         return call("STRefAltPreco", {b.a()});
     },
     0},
    {"preset", "01)(&I)(", "01000050", [](const std::string& s) { return by_text("SetPreset", s, true); }, 0},
    {"price per litre", "12)(&I)(", "1234",
     [](const std::string& s) {
         wt::Text nozzle("01"), digits(s);
         return call("FOX_GravaPPL", {nozzle.a(), digits.a()});
     },
     0},
    {"totalizers", "0)", "01", [](const std::string& s) { return by_text("VB_ReadTotalsVolume", s, false); },
     static_cast<std::uint32_t>(-1)},
    {"clock", "08)(&I", "081530", [](const std::string& s) { return by_text("SetClock", s, false); }, 0},
    {"tag table", "ABCDEF0)(&I)6789", "ABCDEF0123456789",
     [](const std::string& s) {
         wt::Text tag(s);
         return call("deleteTagFid", {5, tag.a()});
     },
     0},
    {"identification module", "0)", "01",
     [](const std::string& s) {
         wt::Text code(s);
         return call("FidModo", {code.a(), 'A'});
     },
     0},
};

// The simulator's account of its sale buffer: one line per sale, then the
// acknowledgements it received.
std::vector<std::string> sales() { return Sim::get().cmd("sales"); }

TEST_P(WineDelimiters, ATextWithADelimiterSendsNothingAndAnswersItsFailureValue) {
    Sim::get().cmd("sale long");
    const std::vector<std::string> waiting = sales();
    for (const Row& r : kRows) {
        SCOPED_TRACE(std::string(r.family) + " \"" + r.bad + "\"");
        Sim::get().cmd("clear");
        EXPECT_EQ(r.call(r.bad), r.failure);
        EXPECT_EQ(Sim::get().frames(), std::vector<std::string>{});
        // The clean text goes out (the frames arrive before the call returns:
        // each of these exports waits for its reply or its time-out).
        r.call(r.clean);
        EXPECT_FALSE(Sim::get().frames().empty()) << "the clean text " << r.clean << " was not sent";
    }
    // The sale is still presented, and no acknowledgement arrived.
    EXPECT_EQ(sales(), waiting);
}

INSTANTIATE_TEST_SUITE_P(Links, WineDelimiters, ::testing::Values("com", "tcp"));

}  // namespace
