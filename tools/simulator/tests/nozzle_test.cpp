// The nozzles of the station model: modes, refusals, prices, presets,
// totalizers and the running display, pinned with the controller's frames.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "frame.h"
#include "station.h"
#include "wire_check.h"

using vsim::StationModel;
using wire::cs;

namespace {

// Splits at the first space, so "nozzle 1 state=A" becomes the command "nozzle" with "1 state=A"
// as its arguments. A lone word gets empty arguments, and a command without an answer reads as
// "none", which fails a comparison instead of throwing.
std::string run(StationModel& m, const std::string& line) {
    const std::size_t sp = line.find(' ');
    return m.control(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1)).value_or("none");
}

struct Step {
    std::string frame;
    std::optional<std::string> reply;  // nullopt: no answer
};

}  // namespace

TEST(NozzleFrames, TheControllersWorkedFrames) {
    // The frames themselves: each carries the checksum of its head.
    EXPECT_EQ(cs("(&M01A"), "(&M01A15)");
    EXPECT_EQ(cs("(&U01001239"), "(&U010012390B)");
    // The sum is 0x1FC, of which only the low byte FC is sent.
    EXPECT_EQ(cs("(&P01000050"), "(&P01000050FC)");
    EXPECT_EQ(cs("(&T01U"), "(&T01U30)");
    EXPECT_EQ(cs("(&T01L"), "(&T01L27)");
    EXPECT_EQ(cs("(&T01$"), "(&T01$FF)");

    // All the steps share this model and their order matters: the price is read before and after
    // the change, and the unanswered frames come last so that the checks below also show they
    // altered nothing.
    StationModel m;
    const Step steps[] = {
        // Totalizers, 16 characters: kind, nozzle, 6 + 2 digits, checksum.
        {"(&T01L27)", "(TL010010000183)"},
        {"(&T01$FF)", "(T$010050000361)"},
        {cs("(&T01l"), "(Tl0100100001A3)"},
        // The price read: 4 unused characters, then the price digits.
        {"(&T01U30)", "(TU01000040018F)"},
        {"(&U010012390B)", "(U01)"},
        {"(&T01U30)", "(TU010000123999)"},
        {"(&M01A15)", "(M01)"},
        {"(&P01000050FC)", "(P01)"},
        // Values the library may send as they are: a comma in a preset.
        {cs("(&P0A0012,5"), "(P0A)"},
        // Not the controller's: wrong checksum, unknown nozzle or mode, short fields.
        {"(&M01A16)", std::nullopt},
        {cs("(&M31A"), std::nullopt},
        {cs("(&M01a"), std::nullopt},
        {cs("(&U0100123"), std::nullopt},
        {cs("(&U01001x39"), std::nullopt},
        {cs("(&P0100005"), std::nullopt},
        {cs("(&P0110000050"), std::nullopt},
    };
    for (const Step& s : steps) EXPECT_EQ(m.handle(s.frame), s.reply) << s.frame;
    // A preset is kept as the six characters received, not as a number, which is why the comma
    // survives for position 10 ("0A" in the frame).
    EXPECT_EQ(m.nozzle(1).preset, "000050");
    EXPECT_EQ(m.nozzle(10).preset, "0012,5");
    EXPECT_EQ(m.nozzle(1).mode, 'A');
    // Authorising a nozzle that is not lifted gives P, and the preset that followed did not change
    // that.
    EXPECT_EQ(m.state(1), 'P');
}

// Covers a nozzle that is not lifted: A leads to P here, and S ends in L, the free state, rather
// than in a state S.
TEST(NozzleModes, EachLetterSetsModeAndState) {
    struct Row {
        char mode;
        char from_state;
        char state;
    } rows[] = {{'A', 'L', 'P'}, {'B', 'P', 'B'}, {'L', 'B', 'L'}, {'S', 'A', 'L'}};
    for (const Row& row : rows) {
        StationModel m;
        // State and display are written straight into the nozzle, so a row can start from any
        // state without the commands that would lead there.
        m.nozzle(7).state = row.from_state;
        m.nozzle(7).display = 1234;
        ASSERT_EQ(m.handle(cs(std::string("(&M07") + row.mode)), "(M07)") << row.mode;
        EXPECT_EQ(m.nozzle(7).mode, row.mode);
        EXPECT_EQ(m.state(7), row.state) << row.mode;
        // Stop is the one mode that clears the display; the other three must leave 1234 standing.
        EXPECT_EQ(m.nozzle(7).display, row.mode == 'S' ? 0u : 1234u) << row.mode;
        EXPECT_EQ(m.state_letters().substr(0, 6), "LLLLLL");  // the others stay
    }
}

// A rule names a command and the letter to answer after the question mark, then optionally a
// position and "always". Without a position it matches any nozzle, and without "always" it is used
// up by the first frame it refuses.
TEST(NozzleRefusals, AnswerTheRefusalAndChangeNothing) {
    StationModel m;
    ASSERT_EQ(run(m, "refuse mode b"), "ok\n");
    ASSERT_EQ(run(m, "refuse price m 2"), "ok\n");
    ASSERT_EQ(run(m, "refuse preset t always"), "ok\n");
    const Step steps[] = {
        {"(&M01A15)", "(M?b)"},  // once, any nozzle
        {"(&S)", "(S" + std::string(48, 'L') + ")"},
        {"(&M01A15)", "(M01)"},
        {"(&U010012390B)", "(U01)"},  // the price rule is for position 2 only
        {cs("(&U02001239"), "(U?m)"},
        {cs("(&U02001239"), "(U02)"},
        {"(&P01000050FC)", "(P?t)"},
        {"(&P01000050FC)", "(P?t)"},  // always
    };
    for (const Step& s : steps) EXPECT_EQ(m.handle(s.frame), s.reply) << s.frame;
    // The two refused presets for this nozzle must not have been stored.
    EXPECT_EQ(m.nozzle(1).preset, "");
    // Needed to end the "always" rule, which no number of frames uses up.
    ASSERT_EQ(run(m, "refuse off"), "ok\n");
    EXPECT_EQ(m.handle("(&P01000050FC)"), "(P01)");
    // A refused price leaves the old one.
    ASSERT_EQ(run(m, "refuse price r"), "ok\n");
    EXPECT_EQ(m.handle(cs("(&U03009999")), "(U?r)");
    EXPECT_EQ(m.handle(cs("(&T03U")), cs("(TU030000" + m.price_digits(3)));
    // The expected reply above is built from the model's own price, so it would match even if the
    // refused 9999 had been stored; this literal is what proves the old price stayed.
    EXPECT_EQ(m.price_digits(3), "4003");
    // reset forgets the rules.
    run(m, "refuse mode x always");
    m.reset();
    EXPECT_EQ(m.handle("(&M01A15)"), "(M01)");
}

// The short form has 8 digits and the long one 10. Left to itself the model goes long at
// 100000000, the first value that does not fit; forced short, 1234567890 loses its leading 12 and
// goes out as 34567890.
TEST(NozzleTotals, ShortAndLongForms) {
    struct Row {
        const char* setup;
        std::string reply;
    } rows[] = {
        {"nozzle 1 volume=99999999", cs("(TL0199999999")},
        {"nozzle 1 volume=100000000", cs("(TL010100000000")},  // needs 9 digits: the long form
        {"nozzle 1 volume=5 totals=long", cs("(TL010000000005")},
        {"nozzle 1 volume=1234567890 totals=short", cs("(TL0134567890")},  // the counter's last digits
        {"nozzle 1 volume=9999999999", cs("(TL019999999999")},
    };
    for (const Row& row : rows) {
        StationModel m;
        // A refused line would start with "err ", so the prefix shows that the setup took effect.
        ASSERT_EQ(run(m, row.setup).substr(0, 9), "nozzle 1 ") << row.setup;
        EXPECT_EQ(m.handle("(&T01L27)"), row.reply) << row.setup;
    }
    StationModel m;
    run(m, "nozzle 48 amount=123456 totals=long");
    EXPECT_EQ(m.handle(cs("(&T30$")), cs("(T$300000123456"));
    // Two more than the short form: 5 characters of head, 10 digits, 2 of checksum and the closing
    // parenthesis.
    EXPECT_EQ(m.handle(cs("(&T30$")).value().size(), 18u);
}

// Each group is two hex digits of position and six of volume, so 250 on nozzle 1 reads "01000250".
// Nozzle 3 is set up first to show that the order follows the position, not the sequence of the
// commands.
TEST(NozzleDisplay, GroupsOfTheFuellingNozzlesInPositionOrder) {
    StationModel m;
    EXPECT_EQ(m.handle("(&V)"), "()");
    run(m, "nozzle 3 state=A display=1500");
    run(m, "nozzle 1 state=A display=250");
    run(m, "nozzle 2 display=999");  // not fuelling: not shown
    EXPECT_EQ(m.handle("(&V)"),
              "(01000250"
              "03001500)");
    // Every position fuelling: 48 groups, 2 + 8 x 48 characters.
    for (int pos = 1; pos <= StationModel::kPositions; ++pos) m.set_state(pos, 'A');
    const std::string all = *m.handle("(&V)");
    EXPECT_EQ(all.size(), 2u + 8u * 48u);
    // Position 48 comes last, and a fuelling nozzle is listed even while its display is zero.
    EXPECT_EQ(all.substr(all.size() - 9), "30000000)");
    // The checksum of this head is 7C, so the frame with 00 gets no answer.
    EXPECT_EQ(m.handle("(&V00)"), std::nullopt);
}

TEST(NozzleControl, NozzleLinesAndErrors) {
    StationModel m;
    // The two characters between nozzle and price are kept apart from the price and come back as
    // field=AB; they need not be digits.
    m.handle(cs("(&U01AB1239"));
    m.handle("(&P01000050FC)");
    m.handle(cs("(&M01B"));
    EXPECT_EQ(run(m, "nozzle 1"),
              "nozzle 1 01 state=B mode=B price=1239 field=AB preset=000050 volume=100001 amount=500003 display=0 "
              "totals=auto idpreset=- ident=-\nok\n");
    const std::string all = run(m, "nozzles");
    // One line for each of the 48 nozzles and the closing "ok".
    EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 49);
    // Default prices are told apart by position, so 4048 also shows that the line belongs to
    // nozzle 48.
    EXPECT_NE(all.find("nozzle 48 30 state=L mode=L price=4048"), std::string::npos);
    // Missing or out-of-range positions, values of the wrong length or kind, unknown names and a
    // name without a value. The display limit is six digits, so 1000000 is the first value too
    // large.
    for (const char* bad :
         {"nozzle", "nozzle 0", "nozzle 49", "nozzle 1 state=ab", "nozzle 1 price=12345", "nozzle 1 price=12a4",
          "nozzle 1 volume=-1", "nozzle 1 display=1000000", "nozzle 1 totals=huge", "nozzle 1 colour=red",
          "nozzle 1 state", "nozzles 1", "state 0 A", "state 1 a"}) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(run(m, bad).rfind("err ", 0), 0u) << bad;
    }
    EXPECT_EQ(m.state(1), 'B');  // a refused line changes nothing
}
