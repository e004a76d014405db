// The price change exports on scripted links: the frame each flavour makes
// from its arguments, the price digits of a numeric price (and the prices
// that are not sent), the outcome of every ending in every flavour, the
// time-out and the trace names.
#include <clocale>
#include <cmath>
#include <limits>

#include "command_fixture.h"
#include "decimal_comma.h"

using namespace vn;
using namespace vn::testing;

namespace {

using PriceExports = CommandTest;

// The codes after "(" add up to 0x20B, of which only the low byte 0B is kept. The "00" between
// nozzle and digits is part of the frame and of the sum.
const std::string kFrame = "(&U010012390B)";  // nozzle 01, digits 1239

// The flavours differ in who supplies the "00" field. "011239" holds only nozzle and digits and
// the export inserts the field, while STRefAltPreco and VB_SetPrice2 expect it in their text, as
// in "01001239".
TEST_F(PriceExports, EveryFlavourSendsTheSameFrameForTheSameChange) {
    const NamedCall cases[] = {
        {"AlteraPreco", [](CommandTest& t) -> int { return AlteraPreco(t.text("01"), 1.239, 3); }},
        {"SetPrice", [](CommandTest&) -> int { return SetPrice(1, 1.239, 3); }},
        {"RefAltPreco",
         [](CommandTest& t) -> int {
             unsigned char code = 0xEE;
             RefAltPreco(t.text("01"), 1.239, 3, &code);
             return code;
         }},
        {"SetAlteraPreco", [](CommandTest& t) -> int { return SetAlteraPreco(t.text("011239")); }},
        {"CobAlteraPreco", [](CommandTest& t) -> int { return CobAlteraPreco(t.counted("011239")); }},
        {"STRefAltPreco", [](CommandTest& t) -> int { return STRefAltPreco(t.counted("01001239")); }},
        {"VB_SetPrice", [](CommandTest& t) -> int { return VB_SetPrice(t.text("01"), t.text("1239")); }},
        {"VB_SetPrice2", [](CommandTest& t) -> int { return VB_SetPrice2(t.text("01001239")); }},
        {"VB_SetPrice2, ten characters", [](CommandTest& t) -> int { return VB_SetPrice2(t.text("01001239xy")); }},
    };
    // Each call gets a newly arranged link, so the one-frame comparison sees only that call's
    // traffic.
    for (const auto& c : cases) {
        arrange(Ending::reply, "(U01)");
        EXPECT_EQ(c.call(*this), 1) << c.what;
        EXPECT_EQ(sent(), std::vector<std::string>{kFrame}) << c.what;
    }
}

// The price is written as plain decimal text and split at the comma. The fraction is cut or filled
// with zeros on the right to the asked number of decimals, and the whole part is filled on the
// left to the remaining places: 4.5 with 2 decimals gives "04" and "50". A whole part too long for
// its places, such as 10 with 3 decimals, refuses the price instead of losing a digit.
TEST_F(PriceExports, NumericPriceDigits) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double price;
        // From 0 to 4 decimals are accepted. Five are refused even for a price of 0, so the count
        // is judged on its own, not by whether the digits would fit.
        unsigned char decimals;
        // "0000" is a valid price and differs from nullptr: a price whose digits are all cut away,
        // such as 0.5 with 0 decimals, is still sent.
        const char* digits;  // nullptr: not sent
    } cases[] = {
        {1.239, 3, "1239"},
        {4.5, 2, "0450"},
        {2, 3, "2000"},
        {1.2345, 3, "1234"},  // excess decimals are cut, not rounded
        {1.2399, 3, "1239"},
        {0.5, 2, "0050"},
        {7, 0, "0007"},
        {9999, 0, "9999"},
        {99.99, 2, "9999"},
        {0, 3, "0000"},
        {-0.0, 2, "0000"},
        {0.5, 0, "0000"},  // the decimals cut away
        {9.999, 3, "9999"},
        // Four decimals: no place for the whole part, the four digits are
        // the fraction's.
        {0.1234, 4, "1234"},  // FormatFixedDigits would send 0123, ten times off
        {0, 4, "0000"},
        {0.9999, 4, "9999"},
        {0.12349, 4, "1234"},
        {0.0001, 4, "0001"},
        // The general form writes these in the exponent form (1E-5, 5E-5);
        // the digits come from the plain decimal text.
        {0.00001, 3, "0000"},
        {0.00005, 4, "0000"},
        {0.00012, 1, "0000"},
        // Prices four digits cannot carry: nothing is sent.
        {10, 3, nullptr},
        {12.5, 3, nullptr},
        {10000, 0, nullptr},
        {100, 2, nullptr},
        {1.5, 4, nullptr},
        {1, 4, nullptr},
        {9.999999999999998, 3, nullptr},  // its 15-digit text is 10
        {-1.5, 2, nullptr},
        {-0.001, 3, nullptr},
        {-0.00001, 4, nullptr},
        {1.5, 5, nullptr},
        {0, 5, nullptr},
        {0.1234, 255, nullptr},
        {1e20, 0, nullptr},
        {nan, 2, nullptr},
        {inf, 2, nullptr},
        {-inf, 0, nullptr},
    };
    for (const auto& c : cases) {
        // to_string shows six decimals, so neighbouring cases such as 0.00001 and -0.00001 stay
        // distinguishable in a failure message, but 9.999999999999998 is shown as 10.
        SCOPED_TRACE(std::to_string(c.price) + " with " + std::to_string(c.decimals) + " decimals");
        // The expected frame puts the "00" field before the digits, which the numeric flavours add
        // themselves.
        const std::vector<std::string> frame =
            c.digits ? std::vector<std::string>{framed("(&U0100" + std::string(c.digits))} : std::vector<std::string>{};
        arrange(Ending::reply, "(U01)");
        EXPECT_EQ(AlteraPreco(text("01"), c.price, c.decimals), c.digits ? 1 : 0);
        EXPECT_EQ(sent(), frame);
        arrange(Ending::reply, "(U01)");
        // Nozzle number 1 is written as "01", so SetPrice must match the frame of the text
        // flavours for every price and refuse the same ones.
        EXPECT_EQ(SetPrice(1, c.price, c.decimals), c.digits ? 1 : 0);
        EXPECT_EQ(sent(), frame);
        arrange(Ending::reply, "(U01)");
        // Starting from a value that is neither 0 nor 1 shows that RefAltPreco stores its result
        // for a refused price too.
        unsigned char code = 0xEE;
        RefAltPreco(text("01"), c.price, c.decimals, &code);
        EXPECT_EQ(code, c.digits ? 1 : 0);
        EXPECT_EQ(sent(), frame);
    }
}

// The reasons follow the checks: not a finite number, negative, too many decimals, or too long for
// four digits. Text flavours are refused for the length of their text or for a null argument.
TEST_F(PriceExports, APriceNotSentLeavesOneTraceLineWithTheReason) {
    const struct {
        const char* what;
        // The pointer type requires lambdas that capture nothing and return int, so the fixture is
        // passed in as an argument.
        int (*call)(CommandTest&);
        // Prices appear with a decimal comma, as in 12,5. SetPrice, VB_SetPrice and VB_SetPrice2
        // are traced as AlteraPreco, so the trace does not show which of them was called.
        std::string line;  // after "hh:nn:ss:zzz - NOT SENT: "
    } cases[] = {
        {"AlteraPreco", [](CommandTest& t) -> int { return AlteraPreco(t.text("01"), 12.5, 3); },
         "price 12,5 with 3 decimals does not fit four digits - AlteraPreco"},
        {"SetPrice", [](CommandTest&) -> int { return SetPrice(1, -1.5, 2); }, "price -1,5 is negative - AlteraPreco"},
        {"RefAltPreco",
         [](CommandTest& t) -> int {
             unsigned char code = 0xEE;
             RefAltPreco(t.text("01"), 1.5, 5, &code);
             return code;
         },
         "5 decimals, more than the four price digits - RefAltPreco"},
        {"AlteraPreco, NaN", [](CommandTest& t) -> int { return AlteraPreco(t.text("01"), std::nan(""), 2); },
         "price not a finite number - AlteraPreco"},
        {"AlteraPreco, 1.5 with 4 decimals", [](CommandTest& t) -> int { return AlteraPreco(t.text("01"), 1.5, 4); },
         "price 1,5 with 4 decimals does not fit four digits - AlteraPreco"},
        {"VB_SetPrice, three digits", [](CommandTest& t) { return VB_SetPrice(t.text("01"), t.text("123")); },
         "price digits text length 3, not 4 - AlteraPreco"},
        {"VB_SetPrice, one-character nozzle", [](CommandTest& t) { return VB_SetPrice(t.text("1"), t.text("1234")); },
         "nozzle text length 1, not 2 - AlteraPreco"},
        {"VB_SetPrice2, seven characters", [](CommandTest& t) { return VB_SetPrice2(t.text("0100123")); },
         "text length 7, under 8 - AlteraPreco"},
        {"CobAlteraPreco, null", [](CommandTest&) -> int { return CobAlteraPreco(nullptr); },
         "no text given - CobAlteraPreco"},
        {"STRefAltPreco, null", [](CommandTest&) { return STRefAltPreco(nullptr); }, "no text given - STRefAltPreco"},
    };
    for (const auto& c : cases) {
        // An accepting reply is in place, so an export that did send would return 1 and fail the
        // next check.
        arrange(Ending::reply, "(U01)");
        EXPECT_EQ(c.call(*this), 0) << c.what;
        EXPECT_TRUE(sent().empty()) << c.what;
        // Comparing the complete trace also proves that a refusal logs no exchange.
        EXPECT_EQ(trace(), "08:15:02:347 - NOT SENT: " + c.line + "\r\n") << c.what;
    }
    // A price that is sent leaves only its exchange; with the trace log
    // off a refusal writes nothing.
    arrange(Ending::reply, "(U01)");
    EXPECT_EQ(AlteraPreco(text("01"), 0.1234, 4), 1);
    // The trace must equal the exchange alone, so a "NOT SENT" line beside a successful price
    // change would fail.
    EXPECT_EQ(trace(), traced(framed("(&U01001234"), "(U01)", "AlteraPreco"));
    // This step comes last because the cases above need the log that the marker switches on.
    files.files.erase("marker");
    arrange(Ending::reply, "(U01)");
    EXPECT_EQ(AlteraPreco(text("01"), 12.5, 3), 0);
    // The refusal must not create the trace file at all, so its presence is tested and not its
    // content.
    EXPECT_EQ(files.files.count(trace_name()), 0u);
}

TEST_F(PriceExports, DigitsDoNotDependOnTheProcessLocale) {
    // The C locale writes a decimal point; the library splits at its own
    // decimal comma all the same.
    const std::string comma = vn_test::decimal_comma_locale();
    // Without a decimal-comma locale on the machine the test fails with an explanation; otherwise
    // it would pass after trying only half of what it is for.
    ASSERT_FALSE(comma.empty()) << vn_test::kNoDecimalCommaLocale;
    // A copy is needed, since the setlocale calls in the loop may invalidate the returned pointer.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    for (const std::string& locale : {std::string("C"), comma}) {
        ASSERT_TRUE(std::setlocale(LC_NUMERIC, locale.c_str())) << locale;
        SCOPED_TRACE(locale);
        arrange(Ending::reply, "(U01)");
        // 1.239 depends on the split: a separator that is not recognised would leave no usable
        // boundary between "1" and "239".
        EXPECT_EQ(AlteraPreco(text("01"), 1.239, 3), 1);
        EXPECT_EQ(sent(), std::vector<std::string>{kFrame});
        arrange(Ending::reply, "(U01)");
        // The refusal is tried in both locales as well, because the length of the whole part is
        // also found by splitting at the comma.
        EXPECT_EQ(AlteraPreco(text("01"), 12.5, 3), 0);
        EXPECT_TRUE(sent().empty());
    }
    // The numeric locale is shared by the process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// The flavours report the same ending in three ways: the code itself, only whether the code is 1,
// or only whether the acknowledgement was exact. Callers cannot swap one flavour for another
// without looking at this difference.
TEST_F(PriceExports, EveryFlavourReportsEveryEnding) {
    for (const EchoCase& c : echo_cases('U')) {
        SCOPED_TRACE(describe(c));
        const std::vector<std::string> frame = on_wire(c.ending, kFrame);
        // The lambda compares the sent frames after each call, so an ending that causes a repeat
        // or a changed frame is caught for the flavour that caused it.
        const auto check = [&](int got, int want) {
            EXPECT_EQ(got, want);
            EXPECT_EQ(sent(), frame);
        };
        arrange(c.ending, c.reply);
        check(AlteraPreco(text("01"), 1.239, 3), c.code);
        arrange(c.ending, c.reply);
        check(SetPrice(1, 1.239, 3), c.code);
        arrange(c.ending, c.reply);
        // The second byte guards the memory behind the result; RefAltPreco may change only the
        // first.
        unsigned char code[2] = {0xEE, 0xEE};
        RefAltPreco(text("01"), 1.239, 3, code);
        check(code[0], c.code);
        EXPECT_EQ(code[1], 0xEE);
        arrange(c.ending, c.reply);
        check(SetAlteraPreco(text("011239")), c.code == 1);
        arrange(c.ending, c.reply);
        check(CobAlteraPreco(counted("011239")), c.code);
        arrange(c.ending, c.reply);
        // STRefAltPreco reduces the code to success or failure like SetAlteraPreco, while
        // CobAlteraPreco above returns it unchanged.
        check(STRefAltPreco(counted("01001239")), c.code == 1);
        arrange(c.ending, c.reply);
        // Both VB flavours follow exact_ack, so an ending the others report with code 1 need not
        // count as success here.
        check(VB_SetPrice(text("01"), text("1239")), c.exact_ack);
        arrange(c.ending, c.reply);
        check(VB_SetPrice2(text("01001239")), c.exact_ack);
    }
}

TEST_F(PriceExports, NozzleTextsAreSentWholeWhereTheFlavourSaysSo) {
    // AlteraPreco: the whole text before "00", judged on its first two.
    arrange(Ending::reply, "(U01)");
    // The third character stays in the frame and adds 0x32 to the sum, turning 0x20B into 0x23D
    // and the checksum into 3D.
    EXPECT_EQ(AlteraPreco(text("012"), 1.239, 3), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&U0120012393D)"});
    // SetPrice: the number as two hexadecimal digits.
    arrange(Ending::reply, "(U0A)");
    // Ten becomes "0A", and the reply must carry the same two characters. The price 12.5 with 2
    // decimals gives "12" and "50".
    EXPECT_EQ(SetPrice(10, 12.5, 2), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&U0A00125014)"});
    // A long text: AlteraPreco's frame is cut to 75 characters, RefAltPreco's
    // is not.
    const std::string nozzle = "01" + std::string(80, 'n');
    arrange(Ending::reply, "(U01)");
    EXPECT_EQ(AlteraPreco(text(nozzle), 1.239, 3), 1);
    // The check must stop the test if nothing was sent, because the next line reads the first
    // element.
    ASSERT_EQ(sent().size(), 1u);
    // The whole frame would have 3 + 82 + 6 + 3 = 94 characters. The cut leaves "(&U" and 72
    // characters of nozzle text, so the price, the checksum and the closing bracket are lost, yet
    // the call above still returns 1.
    EXPECT_EQ(sent()[0], framed("(&U" + nozzle + "001239").substr(0, 75));
    arrange(Ending::reply, "(U01)");
    unsigned char code = 0;
    RefAltPreco(text(nozzle), 1.239, 3, &code);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U" + nozzle + "001239")});
    // One text: two characters of nozzle, four of digits, the rest ignored;
    // a short text goes out short.
    arrange(Ending::reply, "(U01)");
    // The text is split as "01" and "1239"; the final "999" is dropped.
    EXPECT_EQ(SetAlteraPreco(text("011239999")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{kFrame});
    arrange(Ending::reply, "(U01)");
    // "0112" gives nozzle "01" and the digits "12", which are not filled up to four. The "00" is
    // still inserted before them.
    EXPECT_EQ(CobAlteraPreco(counted("0112")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U010012")});
    // STRefAltPreco: everything after "(&U" is the caller's, field characters
    // included.
    arrange(Ending::reply, "(U01)");
    // Unlike VB_SetPrice2, which stops after eight characters, this flavour also sends "tail".
    EXPECT_EQ(STRefAltPreco(counted("01XY1239tail")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U01XY1239tail")});
    // VB_SetPrice2 takes the two field characters from the text.
    arrange(Ending::reply, "(U01)");
    EXPECT_EQ(VB_SetPrice2(text("01AB1239")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{framed("(&U01AB1239")});
}

// VB_SetPrice demands exactly two and four characters, so a longer text is refused too, where
// VB_PresetPump would cut it. VB_SetPrice2 only sets a minimum of eight, and null counts as too
// short.
TEST_F(PriceExports, ExactFlavoursAndNullArgumentsSendNothing) {
    const NamedCall cases[] = {
        {"VB_SetPrice, three digits", [](CommandTest& t) { return VB_SetPrice(t.text("01"), t.text("123")); }},
        {"VB_SetPrice, five digits", [](CommandTest& t) { return VB_SetPrice(t.text("01"), t.text("12345")); }},
        {"VB_SetPrice, one-character nozzle", [](CommandTest& t) { return VB_SetPrice(t.text("1"), t.text("1234")); }},
        {"VB_SetPrice, three-character nozzle",
         [](CommandTest& t) { return VB_SetPrice(t.text("012"), t.text("1234")); }},
        {"VB_SetPrice2, seven characters", [](CommandTest& t) { return VB_SetPrice2(t.text("0100123")); }},
        {"VB_SetPrice2, empty", [](CommandTest&) { return VB_SetPrice2(nullptr); }},
        {"CobAlteraPreco, null", [](CommandTest&) -> int { return CobAlteraPreco(nullptr); }},
        {"STRefAltPreco, null", [](CommandTest&) { return STRefAltPreco(nullptr); }},
        {"RefAltPreco, null",
         [](CommandTest& t) {
             // With nowhere to store the outcome the price is not sent. The fixed 0 only satisfies
             // the int return type of the table.
             RefAltPreco(t.text("01"), 1.239, 3, nullptr);
             return 0;
         }},
    };
    expect_nothing_sent(cases, "(U01)");
}

TEST_F(PriceExports, WaitsTwoSecondsAndTracesTheFlavoursName) {
    const TracedCall cases[] = {
        {"AlteraPreco", kFrame, [](CommandTest& t) { AlteraPreco(t.text("01"), 1.239, 3); }},
        {"AlteraPreco", kFrame, [](CommandTest&) { SetPrice(1, 1.239, 3); }},
        {"RefAltPreco", kFrame,
         [](CommandTest& t) {
             // No initial value is needed: only the wait and the trace are checked here, not the
             // outcome.
             unsigned char code;
             RefAltPreco(t.text("01"), 1.239, 3, &code);
         }},
        {"SetAlteraPreco", kFrame, [](CommandTest& t) { SetAlteraPreco(t.text("011239")); }},
        {"CobAlteraPreco", kFrame, [](CommandTest& t) { CobAlteraPreco(t.counted("011239")); }},
        {"STRefAltPreco", kFrame, [](CommandTest& t) { STRefAltPreco(t.counted("01001239")); }},
        {"AlteraPreco", kFrame, [](CommandTest& t) { VB_SetPrice(t.text("01"), t.text("1239")); }},
        {"AlteraPreco", kFrame, [](CommandTest& t) { VB_SetPrice2(t.text("01001239")); }},
    };
    // The price change waits 2000 ms. The link here is up but silent, so the traced text is the
    // one for a missing answer, not for a failed send.
    expect_timed_and_traced(cases, 2000, Ending::tcp_silence, "SEM RESPOSTA");
}

}  // namespace
