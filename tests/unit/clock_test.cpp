// The controller clock exports on scripted links: the time command each
// builds, the three attempts that end at the first "(&H)", what a silent
// controller costs on the fake clock, and SetFullClock's date command, sent
// only after an acknowledged time command and never waited for.
#include <functional>

#include "command_fixture.h"

using namespace vn;
using namespace vn::testing;

namespace {

using ClockExports = CommandTest;

struct ClockCall {
    const char* name;  // the trace name
    std::uint32_t timeout;
    std::string frame;  // the time command it sends
    std::function<int(CommandTest&)> call;
};

// One call of each export, all sending the time command for day 3, 09:05.
std::vector<ClockCall> every_export() {
    return {
        {"SetClock", 5000, "(&H030905)", [](CommandTest& t) { return SetClock(t.text("030905")); }},
        {"CobSetClock", 500, "(&H030905)", [](CommandTest& t) { return CobSetClock(t.counted("030905")); }},
        {"SetIntClock", 500, "(&H030905)", [](CommandTest&) { return SetIntClock(3, 9, 5); }},
        {"CLK", 500, "(&H030905)", [](CommandTest&) { return SetFullClock(3, 7, 2024, 9, 5); }},
    };
}

const std::string kDate = "(&CH0203072443)";  // SetFullClock's date for 03/07/2024

TEST_F(ClockExports, TimeCommandsAsTheyGoOut) {
    clock.wall = {2024, 7, 3, 9, 5, 41, 0};
    const struct {
        const char* what;
        std::function<int(CommandTest&)> call;
        std::string frame;
    } cases[] = {
        {"SetClock, six digits", [](CommandTest& t) { return SetClock(t.text("311259")); }, "(&H311259)"},
        {"SetClock, AUTO", [](CommandTest& t) { return SetClock(t.text("AUTO")); }, "(&H030905)"},
        {"SetClock, auto", [](CommandTest& t) { return SetClock(t.text("auto")); }, "(&H030905)"},
        {"SetClock, aUtO", [](CommandTest& t) { return SetClock(t.text("aUtO")); }, "(&H030905)"},
        {"SetClock, not quite AUTO", [](CommandTest& t) { return SetClock(t.text("autos")); }, "(&Hautos)"},
        {"SetClock, any text as it is", [](CommandTest& t) { return SetClock(t.text("32x25")); }, "(&H32x25)"},
        {"SetClock, empty: the acknowledgement's own text", [](CommandTest&) { return SetClock(nullptr); }, "(&H)"},
        {"CobSetClock, auto", [](CommandTest& t) { return CobSetClock(t.counted("Auto")); }, "(&H030905)"},
        {"CobSetClock, text", [](CommandTest& t) { return CobSetClock(t.counted("311259")); }, "(&H311259)"},
        {"SetIntClock", [](CommandTest&) { return SetIntClock(3, 9, 5); }, "(&H030905)"},
        {"SetIntClock, cut to two", [](CommandTest&) { return SetIntClock(123, 0, 255); }, "(&H120025)"},
        {"SetIntClock, not checked", [](CommandTest&) { return SetIntClock(32, 25, 61); }, "(&H322561)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        arrange(Ending::reply, "(&H)");
        EXPECT_EQ(c.call(*this), 1);
        EXPECT_EQ(sent(), std::vector<std::string>{c.frame});
    }
    // AUTO reads the clock at the call: midnight on the 31st.
    clock.wall = {2024, 12, 31, 0, 0, 0, 0};
    arrange(Ending::reply, "(&H)");
    EXPECT_EQ(SetClock(text("AUTO")), 1);
    EXPECT_EQ(sent(), std::vector<std::string>{"(&H310000)"});
}

TEST_F(ClockExports, SetFullClockFieldsAndItsDateCommand) {
    const struct {
        int day, month, year, hour, minute;
        std::string time, date_fields;  // after "(&H", after "(&CH02"
    } cases[] = {
        {3, 7, 2024, 9, 5, "030905", "030724"},
        {31, 12, 1999, 23, 59, "312359", "311299"},
        {7, 1, 24, 0, 0, "070000", "070124"},
        {7, 1, 5, 0, 0, "070000", "07015"},       // a year of one digit as it stands
        {7, 1, 999, 0, 0, "070000", "0701999"},   // three digits as well
        {7, 1, 12345, 0, 0, "070000", "070134"},  // first four characters, "1234": its last two
        {7, 1, -123, 0, 0, "070000", "070123"},   // "-123" has four characters
        {7, 1, -5, 0, 0, "070000", "0701-5"},
        {123, 456, 2024, 789, 10, "127810", "124524"},  // larger values: their first two characters
        {-5, 0, 2024, -12, 9, "0-0-09", "0-0024"},      // below 10, signed: "0" and the number, cut to two
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time + " " + c.date_fields);
        arrange(Ending::reply, "(&H)");
        EXPECT_EQ(SetFullClock(c.day, c.month, c.year, c.hour, c.minute), 1);
        EXPECT_EQ(sent(), (std::vector<std::string>{"(&H" + c.time + ")", framed("(&CH02" + c.date_fields)}));
    }
    arrange(Ending::reply, "(&H)");
    EXPECT_EQ(SetFullClock(3, 7, 2024, 9, 5), 1);
    EXPECT_EQ(sent(), (std::vector<std::string>{"(&H030905)", kDate}));
}

// Up to three attempts, stopping at the first exact "(&H)"; counted on the
// link. SetFullClock sends its date only after an acknowledgement.
TEST_F(ClockExports, RetriesEndAtTheFirstAcknowledgement) {
    const struct {
        const char* what;
        Ending ending;
        std::vector<std::string> replies;  // one per attempt ("" no answer)
        std::size_t attempts;
        int result;
    } cases[] = {
        {"first attempt", Ending::reply, {"(&H)"}, 1, 1},
        {"second attempt", Ending::reply, {"", "(&H)"}, 2, 1},
        {"third attempt", Ending::reply, {"(0)", "(&H1)", "(&H)"}, 3, 1},
        {"another frame three times", Ending::reply, {"(%H)", "(&h)", "(H)"}, 3, 0},
        {"serial silence", Ending::silence, {}, 3, 0},
        {"TCP, second attempt", Ending::tcp_reply, {"(&H)(&H)", "(&H)"}, 2, 1},
        {"TCP, junk around it three times", Ending::tcp_reply, {"x(&H)", "(&H)x", "(&H)("}, 3, 0},
        {"SEM RESPOSTA", Ending::tcp_silence, {}, 3, 0},
        {"DESCONECTADO, then no link", Ending::hang_up, {}, 1, 0},
        {"FALHA ENVIO", Ending::no_link, {}, 0, 0},
    };
    for (const ClockCall& e : every_export()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(e.name) + ": " + c.what);
            arrange(c.ending, c.replies.empty() ? "" : c.replies[0]);
            Wire& w = c.ending == Ending::tcp_reply ? *peer : *com;
            for (std::size_t i = 1; i < c.replies.size(); ++i) w.reply_next(20, c.replies[i]);
            EXPECT_EQ(e.call(*this), c.result);
            std::vector<std::string> frames(c.attempts, e.frame);
            if (c.result == 1 && std::string(e.name) == "CLK") frames.push_back(kDate);
            EXPECT_EQ(sent(), frames);
            // Each attempt is traced, a failed transmission too.
            std::string lines;
            const std::size_t traced_attempts =
                c.ending == Ending::hang_up || c.ending == Ending::no_link ? 3 : c.attempts;
            for (std::size_t i = 0; i < traced_attempts; ++i) {
                const std::string reply = c.ending == Ending::hang_up       ? (i == 0 ? "DESCONECTADO" : "FALHA ENVIO")
                                          : c.ending == Ending::no_link     ? "FALHA ENVIO"
                                          : c.ending == Ending::tcp_silence ? "SEM RESPOSTA"
                                          : i < c.replies.size()            ? c.replies[i]
                                                                            : "";
                lines += traced(e.frame, reply, e.name);
            }
            if (c.result == 1 && std::string(e.name) == "CLK")
                EXPECT_EQ(trace().substr(0, lines.size()), lines);
            else
                EXPECT_EQ(trace(), lines);
        }
    }
}

// A controller that never answers: three exchanges of the export's
// time-out each (after the two 100 ms drains that precede every command),
// and nothing more.
TEST_F(ClockExports, ASilentControllerCostsThreeTimeOutsAndNoMore) {
    for (const ClockCall& e : every_export()) {
        for (Ending ending : {Ending::silence, Ending::tcp_silence}) {
            SCOPED_TRACE(std::string(e.name) + " " + ending_name(ending));
            arrange(ending);
            const std::uint32_t start = clock.now;
            EXPECT_EQ(e.call(*this), 0);
            const Wire& w = ending == Ending::silence ? *com : *peer;
            ASSERT_EQ(w.written_at.size(), 3u);
            EXPECT_EQ(w.written_at[0] - start, 200u);
            EXPECT_EQ(w.written_at[1] - w.written_at[0], e.timeout + 200);
            EXPECT_EQ(w.written_at[2] - w.written_at[1], e.timeout + 200);
            EXPECT_EQ(clock.now - w.written_at[2], e.timeout);
            EXPECT_EQ(clock.now - start, 3 * (e.timeout + 200));
        }
    }
}

// The date command goes out with a time-out of 0: the export returns as
// soon as it is written, and the controller's late answer is drained by the
// next exchange instead of being taken for its reply.
TEST_F(ClockExports, TheDateCommandIsNotWaitedFor) {
    for (Ending ending : {Ending::reply, Ending::tcp_reply}) {
        SCOPED_TRACE(ending_name(ending));
        arrange(ending, "(&H)");
        Wire& w = ending == Ending::reply ? *com : *peer;
        w.reply_next(30, "(CH)");  // the date's answer, 30 ms after it
        w.reply_next(20, "(ev)");  // the next command's answer
        EXPECT_EQ(SetFullClock(3, 7, 2024, 9, 5), 1);
        ASSERT_EQ(w.written.size(), 2u);
        EXPECT_EQ(w.written[1], kDate);
        EXPECT_EQ(clock.now, w.written_at[1]);  // no wait after the date command
        const std::string date_reply = ending == Ending::reply ? "" : "SEM RESPOSTA";
        EXPECT_EQ(trace(), traced("(&H030905)", "(&H)", "CLK") + traced(kDate, date_reply, "CLK"));
        unsigned char buf[256];
        LeEvento(buf, 1);
        EXPECT_EQ(counted_text(buf), "(ev)");
    }
}

TEST_F(ClockExports, NothingIsSentWithoutTextOrLibrary) {
    arrange(Ending::reply, "(&H)");
    EXPECT_EQ(CobSetClock(nullptr), 0);
    EXPECT_TRUE(sent().empty());
    Library::unload();
    EXPECT_EQ(SetClock(text("AUTO")), 0);
    EXPECT_EQ(CobSetClock(counted("AUTO")), 0);
    EXPECT_EQ(SetIntClock(1, 2, 3), 0);
    EXPECT_EQ(SetFullClock(1, 2, 2024, 3, 4), 0);
    Library::load(links, clock, files);
}

}  // namespace
