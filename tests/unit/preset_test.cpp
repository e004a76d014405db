// The preset exports on scripted links: the six value characters of a
// numeric value (and the values that are not sent), the frame each flavour
// makes, the identified preset's frame, the outcome of every ending in every
// flavour, the time-out and the trace names.
#include <clocale>
#include <limits>

#include "command_fixture.h"

using namespace vn;
using namespace vn::testing;

namespace {

using PresetExports = CommandTest;

// The last two characters before the closing bracket are the low byte of the sum of the character
// codes after "(": here the sum is 0x1FC, so FC. Changing the nozzle or the value means working
// out the checksum again.
const std::string kFrame = "(&P01000050FC)";  // nozzle 01, value 50
const std::string kTag = "ABCDEF0123456789";

// A value is written as plain decimal text with at most fifteen significant digits and a decimal
// comma, then filled with zeros on the left to six characters: 12.5 becomes "12,5" and goes out as
// "0012,5". The comma takes one of the six places, so 1234.5 fits and 12345.67 does not. Negative
// zero counts as zero, not as a negative value.
TEST_F(PresetExports, NumericValueCharacters) {
    const struct {
        double value;
        const char* characters;  // nullptr: not sent
    } cases[] = {
        {50, "000050"},
        {0, "000000"},
        {-0.0, "000000"},
        {123456, "123456"},
        {12.5, "0012,5"},  // the comma goes into the frame
        {0.25, "000,25"},
        {1234.5, "1234,5"},
        {0.0001, "0,0001"},
        {0.1 + 0.2, "0000,3"},  // fifteen significant digits: 0,3
        // Values the six characters cannot carry exactly: nothing is sent,
        // no fraction and no digit is dropped.
        {1234.5678, nullptr},
        {12345.67, nullptr},
        {123456.5, nullptr},
        {99999.5, nullptr},
        {1234567, nullptr},
        {-5, nullptr},
        {-12345, nullptr},
        {-123456, nullptr},
        {-0.5, nullptr},
        {1e15, nullptr},
        {0.00001, nullptr},  // written 0,00001
        {std::numeric_limits<double>::quiet_NaN(), nullptr},
        {-std::numeric_limits<double>::infinity(), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.value));
        // A refused value expects an empty list rather than an empty frame, so one comparison
        // covers both the content and the number of frames sent.
        const std::vector<std::string> frame =
            c.characters ? std::vector<std::string>{framed("(&P01" + std::string(c.characters))}
                         : std::vector<std::string>{};
        arrange(Ending::reply, "(P01)");
        EXPECT_EQ(Preset(text("01"), c.value), c.characters ? 1 : 0);
        EXPECT_EQ(sent(), frame);
        arrange(Ending::reply, "(P01)");
        // 0xEE is neither outcome, so a 0 afterwards proves that RefPreset writes its result even
        // when it refuses the value.
        unsigned char code = 0xEE;
        RefPreset(text("01"), c.value, &code);
        EXPECT_EQ(code, c.characters ? 1 : 0);
        EXPECT_EQ(sent(), frame);
    }
    // The expected frames above come from framed, so one is compared with a literal: the codes of
    // "&P010012,5" add up to 0x1FB, giving FB. The comma is summed like the other characters.
    EXPECT_EQ(framed("(&P010012,5"), "(&P010012,5FB)");
}

// A refusal must be visible in the trace, because the result 0 alone does not tell a preset that
// was never sent from one that failed on the link.
TEST_F(PresetExports, APresetNotSentLeavesOneTraceLineWithTheReason) {
    const struct {
        const char* what;
        // A lambda without captures converts to this pointer only if its return type is exactly
        // int, hence the explicit "-> int" on calls whose own type may differ.
        int (*call)(CommandTest&);
        // The line ends with the name the call is traced under, which is not always the export
        // called: PresetId and VB_PresetPump appear as Preset, while RefPreset and CobPreset keep
        // their own names.
        std::string line;  // after "hh:nn:ss:zzz - NOT SENT: "
    } cases[] = {
        {"Preset, negative", [](CommandTest& t) -> int { return Preset(t.text("01"), -5); },
         "value -5 is negative - Preset"},
        {"Preset, eight characters", [](CommandTest& t) -> int { return Preset(t.text("01"), 12345.67); },
         "value 12345,67 does not fit six characters - Preset"},
        {"RefPreset, a fraction beyond six",
         [](CommandTest& t) -> int {
             unsigned char code = 0xEE;
             RefPreset(t.text("01"), 123456.5, &code);
             return code;
         },
         "value 123456,5 does not fit six characters - RefPreset"},
        {"RefPreset, NaN",
         [](CommandTest& t) -> int {
             unsigned char code = 0xEE;
             RefPreset(t.text("01"), std::numeric_limits<double>::quiet_NaN(), &code);
             return code;
         },
         "value not a finite number - RefPreset"},
        {"PresetId, negative", [](CommandTest& t) -> int { return PresetId(t.text("01"), t.text(kTag), 1, 0, -5, 7); },
         "value -5 outside 0 to 999999 - Preset"},
        {"PresetId, seven digits",
         [](CommandTest& t) -> int { return PresetId(t.text("01"), t.text(kTag), 1, 0, 1000000, 7); },
         "value 1000000 outside 0 to 999999 - Preset"},
        {"VB_PresetPump, five characters", [](CommandTest& t) { return VB_PresetPump(t.text("01"), t.text("00005")); },
         "value text length 5, under 6 - Preset"},
        {"VB_PresetPump, one-character nozzle",
         [](CommandTest& t) { return VB_PresetPump(t.text("1"), t.text("000050")); },
         "nozzle text length 1, under 2 - Preset"},
        {"CobPreset, null", [](CommandTest&) -> int { return CobPreset(nullptr); }, "no text given - CobPreset"},
    };
    for (const auto& c : cases) {
        // The scripted reply would accept the preset, so a result of 0 can only come from the
        // refusal.
        arrange(Ending::reply, "(P01)");
        EXPECT_EQ(c.call(*this), 0) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
        // The whole trace is compared, so a second line, or an exchange logged beside the refusal,
        // fails the case.
        EXPECT_EQ(trace(), "08:15:02:347 - NOT SENT: " + c.line + "\r\n") << c.what;
    }
    // Removing the marker switches the trace log off. It has to follow the table, whose cases need
    // the log on, and the arrange below does not put the marker back.
    files.files.erase("marker");
    arrange(Ending::reply, "(P01)");
    EXPECT_EQ(Preset(text("01"), -5), 0);
    // Counting the file checks that it was not even created; an empty trace file would fail here.
    EXPECT_EQ(files.files.count(trace_name()), 0u);
}

TEST_F(PresetExports, ValueCharactersDoNotDependOnTheProcessLocale) {
    // The name is copied into a string because a later setlocale call may overwrite the text its
    // pointer refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_TRUE(std::setlocale(LC_NUMERIC, "C"));  // a decimal point
    arrange(Ending::reply, "(P01)");
    EXPECT_EQ(Preset(text("01"), 12.5), 1);
    // The comma is expected although the active locale writes a point, so the separator cannot
    // come from the C library's number formatting unchanged.
    EXPECT_EQ(sent(), std::vector<std::string>{"(&P010012,5FB)"});
    // The locale belongs to the whole process and would leak into later tests. The EXPECT checks
    // above do not leave the function when they fail, so this line is still reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The one-text flavours split their text by position, two characters of nozzle and six of value,
// so "01000050xyz" loses only "xyz". VB_PresetPump likewise takes the first two and the first six
// characters of its two texts.
TEST_F(PresetExports, EveryFlavourSendsTheSameFrameForTheSamePreset) {
    const NamedCall cases[] = {
        {"Preset", [](CommandTest& t) -> int { return Preset(t.text("01"), 50); }},
        {"RefPreset",
         [](CommandTest& t) -> int {
             unsigned char code = 0xEE;
             RefPreset(t.text("01"), 50, &code);
             return code;
         }},
        {"SetPreset", [](CommandTest& t) -> int { return SetPreset(t.text("01000050")); }},
        {"SetPreset, longer text", [](CommandTest& t) -> int { return SetPreset(t.text("01000050xyz")); }},
        {"CobPreset", [](CommandTest& t) -> int { return CobPreset(t.counted("01000050")); }},
        {"VB_PresetPump", [](CommandTest& t) { return VB_PresetPump(t.text("01"), t.text("000050")); }},
        {"VB_PresetPump, longer texts", [](CommandTest& t) { return VB_PresetPump(t.text("01x"), t.text("0000509")); }},
    };
    for (const auto& c : cases) {
        arrange(Ending::reply, "(P01)");
        EXPECT_EQ(c.call(*this), 1) << c.what;
        EXPECT_EQ(sent(), std::vector<std::string>{kFrame}) << c.what;
    }
    // Preset sends the whole nozzle text and judges the first two; the text
    // flavours send what they find, short or not.
    arrange(Ending::reply, "(P01)");
    // All three nozzle characters go into the frame, yet the reply "(P01)" still counts as success
    // because only "01" is compared.
    EXPECT_EQ(Preset(text("012"), 50), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&P012000050")});
    arrange(Ending::reply, "(P01)");
    EXPECT_EQ(SetPreset(text("01ab")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&P01ab")});
    arrange(Ending::reply, "(P0)");
    // The frame goes out although the result is 0, so a 0 from this flavour does not mean that
    // nothing reached the link.
    EXPECT_EQ(CobPreset(counted("0")), 0);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&P0")});
}

// The frame holds two nozzle characters, a tag of up to sixteen, two letters for the flags, six
// value digits, two characters of the number and eight zeros. With a full tag that is 6 + 16 + 2 +
// 6 + 2 + 8 characters, plus three for the checksum and bracket: 43.
TEST_F(PresetExports, IdentifiedPresetFrame) {
    arrange(Ending::reply, "(F01)");
    EXPECT_EQ(PresetId(text("01x"), text(kTag + "extra"), 1, 0, 50, 7), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"(?F01PABCDEF0123456789CN000050070000000075)"});
    EXPECT_EQ(sent()[0].size(), 43u);

    const struct {
        const char* tag;
        // Zero gives F for the first flag and N for the second; 1 and 255 alike give C and S, so
        // what counts is being nonzero.
        unsigned char first, second;
        // The number is filled to two characters and then cut to its first two: 7 becomes "07",
        // 123 becomes "12" and -12 becomes "-1".
        int value, number;
        std::string fields;  // after "(?F01P"
    } cases[] = {
        {"ABCDEF0123", 0, 1, 5, 123, "ABCDEF0123FS0000051200000000"},  // a short tag stays short
        {"", 255, 255, 0, 0, "CS0000000000000000"},
        {"T", 0, 0, 123456, -1, "TFN123456-100000000"},
        {"T", 0, 0, 999999, 99, "TFN9999999900000000"},
        {"T", 0, 0, 7, -12, "TFN000007-100000000"},  // the number keeps its cut
    };
    for (const auto& c : cases) {
        arrange(Ending::reply, "(F01)");
        EXPECT_EQ(PresetId(text("01"), text(c.tag), c.first, c.second, c.value, c.number), 1) << c.fields;
        EXPECT_EQ(sent(), std::vector<std::string>{framed("(?F01P" + c.fields)});
    }
    // A value outside 0 to 999999 is not sent.
    for (int value : {1234567, 1000000, -1, -5, -12345, -123456, std::numeric_limits<int>::min()}) {
        arrange(Ending::reply, "(F01)");
        // 1000000 is the first value past the upper limit, 999999 having been sent above. The
        // smallest int is included because its negation does not fit an int.
        EXPECT_EQ(PresetId(text("01"), text(kTag), 1, 1, value, 1), 0) << value;
        EXPECT_TRUE(sent().empty()) << value;
    }
}

TEST_F(PresetExports, EveryFlavourReportsEveryEnding) {
    for (const EchoCase& c : echo_cases('P')) {
        SCOPED_TRACE(describe(c));
        const std::vector<std::string> frame = on_wire(c.ending, kFrame);
        // The frame is checked after each call, not just the result, because a failed ending must
        // not change what was sent or cause a second frame.
        const auto check = [&](int got, int want) {
            EXPECT_EQ(got, want);
            EXPECT_EQ(sent(), frame);
        };
        arrange(c.ending, c.reply);
        check(Preset(text("01"), 50), c.code);
        arrange(c.ending, c.reply);
        // The second byte is a guard: it must still hold 0xEE afterwards, which shows that
        // RefPreset does not write past the single byte it is given.
        unsigned char code[2] = {0xEE, 0xEE};
        RefPreset(text("01"), 50, code);
        check(code[0], c.code);
        EXPECT_EQ(code[1], 0xEE);
        arrange(c.ending, c.reply);
        // SetPreset reports only success or failure: code 1 stays 1 and other codes become 0,
        // whereas Preset, RefPreset and CobPreset pass the code on.
        check(SetPreset(text("01000050")), c.code == 1);
        arrange(c.ending, c.reply);
        check(CobPreset(counted("01000050")), c.code);
        arrange(c.ending, c.reply);
        // VB_PresetPump follows the stricter exact_ack field, not the code.
        check(VB_PresetPump(text("01"), text("000050")), c.exact_ack);
    }
    // The identified preset: only "(F" + nozzle code + ")".
    for (const EchoCase& c : echo_cases('F')) {
        SCOPED_TRACE("PresetId " + describe(c));
        arrange(c.ending, c.reply);
        EXPECT_EQ(PresetId(text("01"), text(kTag), 1, 0, 50, 7), c.exact_ack ? 1 : 0);
        EXPECT_EQ(sent().size(), c.ending == Ending::no_link ? 0u : 1u);
    }
    arrange(Ending::reply, "(P01)");
    // The plain preset's acknowledgement does not confirm an identified preset, even for the right
    // nozzle.
    EXPECT_EQ(PresetId(text("01"), text(kTag), 1, 0, 50, 7), 0);
}

TEST_F(PresetExports, ShortTextsAndNullArgumentsSendNothing) {
    const NamedCall cases[] = {
        {"VB_PresetPump, five characters", [](CommandTest& t) { return VB_PresetPump(t.text("01"), t.text("00005")); }},
        {"VB_PresetPump, one-character nozzle",
         [](CommandTest& t) { return VB_PresetPump(t.text("1"), t.text("000050")); }},
        {"VB_PresetPump, no value", [](CommandTest& t) { return VB_PresetPump(t.text("01"), nullptr); }},
        {"CobPreset, null", [](CommandTest&) -> int { return CobPreset(nullptr); }},
        {"RefPreset, null",
         [](CommandTest& t) {
             // RefPreset has no return value to check, so the lambda returns a fixed 0; what
             // matters is that a null result pointer stops the preset before it is sent.
             RefPreset(t.text("01"), 50, nullptr);
             return 0;
         }},
    };
    expect_nothing_sent(cases, "(P01)");
}

TEST_F(PresetExports, WaitsOneSecondAndTracesTheFlavoursName) {
    const TracedCall cases[] = {
        {"Preset", kFrame, [](CommandTest& t) { Preset(t.text("01"), 50); }},
        {"RefPreset", kFrame,
         [](CommandTest& t) {
             // Left uninitialised on purpose of the call alone: RefPreset only writes to it and
             // the test never reads it.
             unsigned char code;
             RefPreset(t.text("01"), 50, &code);
         }},
        {"SetPreset", kFrame, [](CommandTest& t) { SetPreset(t.text("01000050")); }},
        {"CobPreset", kFrame, [](CommandTest& t) { CobPreset(t.counted("01000050")); }},
        {"Preset", kFrame, [](CommandTest& t) { VB_PresetPump(t.text("01"), t.text("000050")); }},
        {"Preset", "(?F01PABCDEF0123456789CN000050070000000075)",
         [](CommandTest& t) { PresetId(t.text("01"), t.text(kTag), 1, 0, 50, 7); }},
    };
    // The preset flavours share a wait of 1000 ms, half that of the price change, and a missing
    // link is traced with the text given here.
    expect_timed_and_traced(cases, 1000, Ending::no_link, "FALHA ENVIO");
}

}  // namespace
