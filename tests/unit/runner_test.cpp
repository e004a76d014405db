// The runner of command exports: how rows judge replies, and that every
// way a call can go wrong ends in the row's failure value and form.
#include <gtest/gtest.h>

#include <stdexcept>

#include "exports/runner.h"
#include "fakes.h"
#include "protocol/frame.h"

using namespace vn;
using namespace vn::testing;
using cmd::Answer;
using cmd::Checksum;
using cmd::Judge;
using cmd::Row;

namespace {

TEST(Judge, AcceptsByKindThenByTheTestsThatAreSet) {
    const Reply frame34 = Reply::bytes("(" + std::string(32, '0') + ")");
    const struct {
        const char* what;
        Judge judge;
        Reply reply;
        std::string_view cut_text;
        bool accepted;
    } cases[] = {
        {"default takes received bytes", Judge{}, Reply::bytes("(x)"), "(x)", true},
        {"default refuses serial silence", Judge{}, Reply::of(ReplyKind::silent), "", false},
        {"default refuses SEM RESPOSTA", Judge{}, Reply::of(ReplyKind::no_answer), "SEM RESPOSTA", false},
        {"bytes that spell a reply word are bytes", Judge::of_lengths({12}), Reply::bytes("SEM RESPOSTA"),
         "SEM RESPOSTA", true},
        {"a reply word never passes a length test", Judge::of_lengths({11, 12}), Reply::of(ReplyKind::send_failed),
         "FALHA ENVIO", false},
        {"listed length", Judge::of_lengths({34, 52}), frame34, frame34.data, true},
        {"unlisted length", Judge::of_lengths({34, 52}), Reply::bytes("(0)"), "(0)", false},
        {"exact text", Judge::exactly("(&H)"), Reply::bytes("(&H)"), "(&H)", true},
        {"exact text, other reply", Judge::exactly("(&H)"), Reply::bytes("(&h)"), "(&h)", false},
        {"kinds: anything takes a failed send", Judge::anything(), Reply::of(ReplyKind::send_failed), "FALHA ENVIO",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.judge.accepts(c.reply, c.cut_text), c.accepted) << c.what;

    Judge with_checksum;
    with_checksum.reply_checksum = true;
    EXPECT_TRUE(with_checksum.accepts(Reply::bytes("(ABCC6)"), "(ABCC6)"));
    EXPECT_FALSE(with_checksum.accepts(Reply::bytes("(ABCc6)"), "(ABCc6)"));
}

struct Out {
    std::string text = "untouched";
    int writes = 0;
};

class RunnerTest : public ::testing::Test {
protected:
    FakeClock clock;
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com = factory.add_port("COM1");

    void SetUp() override {
        Library::load(factory, clock, files);
        ASSERT_TRUE(Library::get()->serial().open(1));
    }
    void TearDown() override { Library::unload(); }
};

// A row with a builder: the nozzle becomes two hex digits after the head;
// nozzle 0 makes no command.
const Row<int, Out*, int> kRead{
    {"Test", 300, "(&T", Checksum::appended},
    [](Out*, int nozzle) -> std::optional<std::string> {
        if (nozzle == 0) return std::nullopt;
        return protocol::hex2(static_cast<unsigned>(nozzle)) + "L";
    },
    Judge::of_lengths({6}, 6),
    [](Library&, const Answer& a, Out* out, int) {
        out->text = a.text;
        ++out->writes;
        return 1;
    },
    -1,
    [](Out* out, int) { out->text = "failed"; },
};

TEST_F(RunnerTest, BuildsTheFrameCutsAndJudgesTheReplyAndWritesIt) {
    Out out;
    com->reply_next(20, "(T01L)trailing");
    EXPECT_EQ(cmd::run(kRead, &out, 1), 1);
    EXPECT_EQ(com->written, std::vector<std::string>{"(&T01L27)"});
    EXPECT_EQ(out.text, "(T01L)");
    EXPECT_EQ(out.writes, 1);
}

TEST_F(RunnerTest, EveryFailureEndsInTheFailureValueAndForm) {
    Out out;
    // Refused reply.
    com->reply_next(20, "(T1)");
    EXPECT_EQ(cmd::run(kRead, &out, 1), -1);
    EXPECT_EQ(out.text, "failed");
    // Arguments that make no command: nothing goes on the link.
    out = {};
    com->written.clear();
    EXPECT_EQ(cmd::run(kRead, &out, 0), -1);
    EXPECT_TRUE(com->written.empty());
    EXPECT_EQ(out.text, "failed");
    // No library.
    Library::unload();
    out = {};
    EXPECT_EQ(cmd::run(kRead, &out, 1), -1);
    EXPECT_EQ(out.text, "failed");
    Library::load(factory, clock, files);
}

TEST_F(RunnerTest, AnExceptionNeverLeavesTheExport) {
    const Row<int> throwing{{"Test", 100, "(&S)"},
                            nullptr,
                            Judge::anything(),
                            [](Library&, const Answer&) -> int { throw std::runtime_error("boom"); },
                            7};
    EXPECT_EQ(cmd::run(throwing), 7);
    const Row<int, Out*> failing_badly{
        {"Test", 100, "(&S)"}, nullptr, Judge{}, nullptr, 8, [](Out*) { throw std::bad_alloc(); }};
    Out out;
    EXPECT_EQ(cmd::run(failing_badly, &out), 8);
}

}  // namespace
