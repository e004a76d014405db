// The station model and the frame helpers, without any transport.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "station.h"

using vsim::StationModel;

namespace {

// A status reply holds one letter per position, 48 in all.
const std::string kAllFree(48, 'L');

// The frame's own checksum, computed here independently of the simulator.
std::string cs(const std::string& head) {
    unsigned sum = 0;
    // Starts at 1 because the opening parenthesis is not summed: "(&S" gives 0x26 + 0x53 = 0x79,
    // so "79".
    for (std::size_t i = 1; i < head.size(); ++i) sum += static_cast<unsigned char>(head[i]);
    char buf[3];
    // The mask keeps the low byte, so two digits and the terminator always fit the buffer.
    // "(&U01001239" sums to 0x20B and yields "0B".
    std::snprintf(buf, sizeof buf, "%02X", sum & 0xFF);
    return head + buf + ")";
}

struct Step {
    std::string frame;
    std::optional<std::string> reply;  // nullopt: the controller stays silent
};

// A named conversation with one model. The steps run in order and build on each other, as when a
// price is changed and then read back; a null setup starts from the default station.
struct Case {
    const char* name;
    std::function<void(StationModel&)> setup;
    std::vector<Step> steps;
};

}  // namespace

TEST(Checksum, MatchesTheControllerExamples) {
    EXPECT_EQ(vsim::with_checksum("(&S"), "(&S79)");
    EXPECT_EQ(vsim::with_checksum("(&T99N"), "(&T99N3A)");
    EXPECT_EQ(vsim::with_checksum("(&A"), "(&A67)");
    EXPECT_EQ(vsim::with_checksum("(&U01001239"), "(&U010012390B)");
    // With nothing after the parenthesis the sum is zero, and it is still written as two digits.
    EXPECT_EQ(vsim::with_checksum("("), "(00)");
    EXPECT_EQ(cs("(&M01A"), "(&M01A15)");  // the test's own helper agrees
}

// A second opening drops the unfinished frame, so "(ab(cd)" yields only "(cd)", and a closing
// without an opening yields nothing. A frame split over several chunks comes out once its closing
// arrives.
TEST(FrameAssembler, IgnoresJunkAndRestartsAtEveryOpening) {
    struct Row {
        std::vector<std::string> chunks;
        std::vector<std::string> frames;
    } rows[] = {
        {{"xx(12)"}, {"(12)"}},     {{"(ab(cd)"}, {"(cd)"}},        {{"ab)"}, {}},
        {{"()"}, {"()"}},           {{"(1)(2)zz"}, {"(1)", "(2)"}}, {{"(&T9", "9N3", "A)"}, {"(&T99N3A)"}},
        {{"(abc", ")"}, {"(abc)"}},
    };
    for (const Row& row : rows) {
        // The assembler keeps a partial frame between feeds, so each row needs its own or a
        // leftover would reach the next row.
        vsim::FrameAssembler fa;
        std::vector<std::string> got;
        for (const std::string& c : row.chunks)
            for (std::string& f : fa.feed(c.data(), c.size())) got.push_back(f);
        EXPECT_EQ(got, row.frames) << row.chunks[0];
    }
}

TEST(Escapes, DecodeAndEncode) {
    std::string out, err;
    ASSERT_TRUE(vsim::unescape_text("a\\x28\\r\\n\\t\\\\\\x00z", out, err));
    // The explicit length of 8 keeps the decoded NUL and the z after it; built from the bare
    // literal, the string would end at the NUL.
    EXPECT_EQ(out, std::string("a(\r\n\t\\\0z", 8));
    // In turn: a lone backslash, one hex digit where two are needed, digits that are not hex, and
    // an unknown letter.
    for (const char* bad : {"\\", "\\x4", "\\xZZ", "\\q"}) {
        EXPECT_FALSE(vsim::unescape_text(bad, out, err)) << bad;
        EXPECT_FALSE(err.empty());
    }
    // Encoding leaves parentheses and spaces alone, doubles the backslash and writes other bytes
    // as two uppercase hex digits. The length is given here too, to match the six bytes exactly.
    EXPECT_EQ(vsim::escape_bytes(std::string("(\x01\\ \xFF)", 6)), "(\\x01\\\\ \\xFF)");
}

// Positions travel as two hex digits, so "30" is position 48 and "31" is out of range. Several
// commands are accepted with or without a checksum, but a wrong one gets silence, as "(&S78)"
// shows where 79 is right.
TEST(StationModel, AnswersTheControllerCommands) {
    const std::string free_status = "(S" + kAllFree + ")";
    const Case cases[] = {
        {"probe", nullptr, {{"(&T99N3A)", "(TN9900001771A4)"}, {"(&T99N3B)", std::nullopt}}},
        {"status",
         nullptr,
         {{"(&S)", free_status}, {"(&S79)", free_status}, {"(&S78)", std::nullopt}, {"(&Sx)", std::nullopt}}},
        {"totalizers",
         nullptr,
         {{"(&T01L27)", "(TL010010000183)"},
          {cs("(&T01l"), "(Tl0100100001" + std::string("A3") + ")"},
          {"(&T01$FF)", "(T$010050000361)"},
          {cs("(&T30L"), "(TL30048000489B)"},
          {"(&T01U30)", "(TU01000040018F)"},
          {cs("(&T31L"), std::nullopt},
          {cs("(&T00L"), std::nullopt},
          {cs("(&T01X"), std::nullopt}}},
        {"price change",
         nullptr,
         {{"(&U010012390B)", "(U01)"},
          {"(&T01U30)", "(TU010000123999)"},
          {cs("(&U01001x39"), std::nullopt},
          {"(&U010012390C)", std::nullopt}}},
        {"modes",
         nullptr,
         {{"(&M01A15)", "(M01)"},
          {cs("(&M30B"), "(M30)"},
          {"(&S)", "(SP" + std::string(46, 'L') + "B)"},
          {cs("(&M30L"), "(M30)"},
          {cs("(&M01S"), "(M01)"},
          {"(&S)", free_status},
          {cs("(&M0aA"), std::nullopt},
          {cs("(&M01X"), std::nullopt}}},
        {"sales, empty buffer",
         nullptr,
         {{"(&A)", "(0)"},
          {"(&A67)", "(0)"},
          {"(&A299)", "(0)"},
          {"(&@66)", "(0)"},
          {"(&I)", std::nullopt},
          {"(&I6F)", std::nullopt}}},
        {"sale buffer",
         [](StationModel& m) {
             // Two sales are needed to show that "(&A)" repeats the oldest one until "(&I)" drops
             // it, and that "(&I)" itself is never answered.
             m.queue_raw_sale("(SALE1)");
             m.queue_raw_sale("(SALE2)");
         },
         {{"(&A)", "(SALE1)"},
          {"(&A)", "(SALE1)"},
          {"(&I)", std::nullopt},
          {"(&A)", "(SALE2)"},
          {"(&I)", std::nullopt},
          {"(&A)", "(0)"}}},
        {"display",
         [](StationModel& m) { m.set_state(3, 'A'); },
         {{"(&V)", "(03000000)"}, {cs("(&M03S"), "(M03)"}, {"(&V)", "()"}}},
        {"clock",
         nullptr,
         {{"(&H311259)", "(&H)"},
          {"(&H)", std::nullopt},
          {"(&H991259)", std::nullopt},
          {"(&H3112)", std::nullopt},
          {cs("(&CH02030724"), std::nullopt}}},
        {"unknown",
         nullptr,
         {{"()", std::nullopt}, {"(&Z)", std::nullopt}, {"(0)", std::nullopt}, {"&S)", std::nullopt}}},
    };
    for (const Case& c : cases) {
        // A new model for each case keeps prices, modes and sales from carrying over into the
        // next.
        StationModel m;
        if (c.setup) c.setup(m);
        for (const Step& s : c.steps) EXPECT_EQ(m.handle(s.frame), s.reply) << c.name << ": " << s.frame;
    }
}

TEST(StationModel, ClockAndResetKeepTheirState) {
    StationModel m;
    ASSERT_EQ(m.handle("(&H311259)"), "(&H)");
    // This frame gets no reply even when it is accepted, so its effect shows only in the clock
    // text: the month and year come from here, the 12:59 from the frame before.
    ASSERT_FALSE(m.handle(cs("(&CH02311224")));
    EXPECT_EQ(m.clock_text(), "31/12/2024 12:59");
    // The price, the state and the sale buffer are all moved off their defaults first, so that the
    // checks after the reset can fail.
    m.handle("(&U010012390B)");
    m.handle("(&M01A15)");
    m.queue_raw_sale("(X)");
    m.reset();
    EXPECT_EQ(m.price_digits(1), "4001");
    EXPECT_EQ(m.state(1), 'L');
    EXPECT_EQ(m.sales_waiting(), 0u);
    // Only the difference is checked; the time shown after a reset is not pinned.
    EXPECT_NE(m.clock_text(), "31/12/2024 12:59");
}
