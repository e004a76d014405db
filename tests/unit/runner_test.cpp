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
using cmd::Judge;
using cmd::Row;

namespace {

TEST(Judge, AcceptsByKindThenByTheTestsThatAreSet) {
    // Kept in a variable because the table holds a view of its text, which has to stay alive while
    // the loop runs.
    const Reply frame34 = Reply::bytes("(" + std::string(32, '0') + ")");
    const struct {
        const char* what;
        Judge judge;
        Reply reply;
        // The text after the row's cut, handed over beside the whole reply. The two length cases
        // with reply words show the order of the tests: SEM RESPOSTA as received bytes has 12
        // characters and passes, while FALHA ENVIO has a listed 11 and is refused for its kind.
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
    // 41 + 42 + 43 in hex is C6, the checksum of ABC. The next line has the same value in lower
    // case and is refused, so the digits are compared as text.
    EXPECT_TRUE(with_checksum.accepts(Reply::bytes("(ABCC6)"), "(ABCC6)"));
    EXPECT_FALSE(with_checksum.accepts(Reply::bytes("(ABCc6)"), "(ABCc6)"));
}

// The starting text differs from both the writer's and the failure form's, so a test can see which
// of them ran, if either did.
struct Out {
    std::string text = "untouched";
    int writes = 0;
};

class RunnerTest : public ::testing::Test {
protected:
    FakeClock clock;
    // Built from the clock, so it must be declared after it; com in turn needs the factory.
    // TearDown unloads the library while all the fakes still exist.
    FakeFactory factory{clock};
    FakeFiles files;
    std::shared_ptr<Wire> com = factory.add_port("COM1");

    void SetUp() override {
        Library::load(factory, clock, files);
        // Port number 1 is the fake COM1. A failure here is fatal, so the test body does not run
        // on a closed port.
        ASSERT_TRUE(Library::get()->serial().open(1));
    }
    void TearDown() override { Library::unload(); }
};

// A row with a builder: the nozzle becomes two hex digits after the head;
// nozzle 0 makes no command.
const Row<int, Out*, int> kRead = cmd::row<int, Out*, int>(cmd::command("Test", 300, "(&T").with_checksum())
                                      .fields_from([](Out*, int nozzle) -> std::optional<cmd::Fields> {
                                          // No fields means no command: the runner goes straight
                                          // to the failure value and form without touching the
                                          // link.
                                          if (nozzle == 0) return std::nullopt;
                                          // Nozzle 1 gives 01L after the head, and the checksum of
                                          // &T01L is 127 in hex, so the frame ends in 27.
                                          return protocol::hex2(static_cast<unsigned>(nozzle)) + "L";
                                      })
                                      .judged(Judge::of_lengths({6}, 6))
                                      .writes([](const Answer& a, Out* out, int) {
                                          out->text = a.text;
                                          ++out->writes;
                                          return 1;
                                      })
                                      .fails(-1)
                                      .fails_writing([](Out* out, int) { out->text = "failed"; });

TEST_F(RunnerTest, BuildsTheFrameCutsAndJudgesTheReplyAndWritesIt) {
    Out out;
    // The row cuts the reply to 6 characters before judging its length, so the trailing text
    // neither spoils the match nor reaches the writer.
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
    // Drops the frame of the refused reply above, so the check for an empty link speaks of nozzle
    // 0 alone.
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
    // No reply is scripted, but this judge takes silence too, so the writer is reached and throws.
    // The caller gets the row's failure value instead of the exception.
    const Row<int> throwing = cmd::row<int>(cmd::command("Test", 100, "(&S)"))
                                  .judged(Judge::anything())
                                  .writes([](const Answer&) -> int { throw std::runtime_error("boom"); })
                                  .fails(7);
    EXPECT_EQ(cmd::run(throwing), 7);
    // Silence fails here, and then the failure form itself throws. The return value must not
    // depend on that form finishing.
    const Row<int, Out*> failing_badly =
        cmd::row<int, Out*>(cmd::command("Test", 100, "(&S)")).fails(8).fails_writing([](Out*) {
            throw std::bad_alloc();
        });
    Out out;
    EXPECT_EQ(cmd::run(failing_badly, &out), 8);
}

// The fields a row has beyond frame, judge and writer: the cut after the
// checksum, the tries, the storage it needs, the verdict on an echo and the
// second command once the first answer is written.
TEST_F(RunnerTest, CutsTheFrameAfterItsChecksum) {
    // The cut comes after the checksum is added: (&T01L27) becomes (&T01, so neither the checksum
    // nor the closing bracket goes out.
    const Row<int> cut = cmd::row<int>(cmd::command("Test", 100, "(&T01L").with_checksum().cut_to(5))
                             .judged(Judge::anything())
                             .writes([](const Answer&) { return 0; });
    cmd::run(cut);
    EXPECT_EQ(com->written, std::vector<std::string>{protocol::append_checksum("(&T01L").substr(0, 5)});
}

TEST_F(RunnerTest, TriesUntilTheAnswerIsSettledAndNoMore) {
    // The count is of frames in all, the first included, not of repeats after it. In this test the
    // row hides the fixture's clock of the same name.
    const Row<int> clock = cmd::row<int>(cmd::command("Test", 100, "(&H1)").tried(3))
                               .judged(Judge::exactly("(&H)"))
                               .writes([](const Answer&) { return 1; })
                               .fails(0);
    // Two wrong answers, then the acknowledgement: three frames, accepted.
    com->reply_next(10, "(&h)");
    com->reply_next(10, "(x)");
    com->reply_next(10, "(&H)");
    EXPECT_EQ(cmd::run(clock), 1);
    EXPECT_EQ(com->written.size(), 3u);
    // Silence: three tries, each its own time-out, then the failure value.
    com->written.clear();
    EXPECT_EQ(cmd::run(clock), 0);
    EXPECT_EQ(com->written.size(), 3u);
}

TEST_F(RunnerTest, MissingStorageSendsNothingAndWritesNothing) {
    int failures_written = 0;
    // The failure form below has no captures and can reach only a static. The pointer is set on
    // each run because the counter it names lives on the stack.
    static int* counter;
    counter = &failures_written;
    // Arguments are numbered from zero, so 1 names the Out pointer and the int before it is not
    // tested.
    const Row<int, int, Out*> needs_out = cmd::row<int, int, Out*>(cmd::command("Test", 100, "(&S)"))
                                              .needs({1})
                                              .judged(Judge::anything())
                                              .writes([](const Answer&, int, Out*) { return 1; })
                                              .fails(-3)
                                              .fails_writing([](int, Out*) { ++*counter; });
    EXPECT_EQ(cmd::run(needs_out, 5, static_cast<Out*>(nullptr)), -3);
    EXPECT_TRUE(com->written.empty());
    // The failure form is skipped as well, since it would write through the pointer that is
    // missing. Only the failure value comes back.
    EXPECT_EQ(failures_written, 0);
}

// Compares with the code alone, 0A, and not with the 0AL that went out, because the echo comes
// without the letter. A reply word cannot match, since only received bytes count.
std::uint8_t echo_of(const Answer& a, std::string_view code) {
    return a.reply.received() && a.text == "(M" + std::string(code) + ")" ? cmd::kAcknowledged : 9;
}

TEST_F(RunnerTest, TheVerdictIsOnTheCodeSentAndTheSecondCommandFollowsTheWriter) {
    static std::vector<std::string>* seen;
    seen = &com->written;
    static std::size_t frames_when_written;
    cmd::Then<int> release;
    release.command = cmd::command("Second", 1, "(&I)");
    const Row<int, int> mode = cmd::row<int, int>(cmd::command("Test", 100, "(&M"))
                                   .fields_from([](int n) -> std::optional<cmd::Fields> {
                                       const std::string code = protocol::hex2(static_cast<unsigned>(n));
                                       // The first text goes into the frame and the second is what
                                       // the verdict is judged against. For 10 they are 0AL and
                                       // 0A.
                                       return cmd::Fields{code + "L", code};
                                   })
                                   .judged(Judge::verdict_of(echo_of))
                                   .writes([](const Answer& a, int) {
                                       // Notes how many frames were out when the writer ran. That
                                       // is the only way to see its place before the second
                                       // command.
                                       frames_when_written = seen->size();
                                       return int{a.verdict};
                                   })
                                   .then_sends(release);
    com->reply_next(10, "(M0A)");
    EXPECT_EQ(cmd::run(mode, 10), 1);
    EXPECT_EQ(frames_when_written, 1u);  // the writer had the answer before the second command went out
    EXPECT_EQ(com->written, (std::vector<std::string>{"(&M0AL", "(&I)"}));
    // Another nozzle's echo: the verdict says so, and nothing follows.
    com->written.clear();
    com->reply_next(10, "(M0B)");
    // The 9 is the verdict passed on by the writer, so the writer runs for a wrong echo too. Only
    // the second command depends on the acknowledgement.
    EXPECT_EQ(cmd::run(mode, 10), 9);
    EXPECT_EQ(com->written, std::vector<std::string>{"(&M0AL"});
}

}  // namespace
