// The line watch as a value: sequences of what happened on a line (at set
// ticks) and what the watch then says a drain must wait for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/line_watch.h"

using namespace vn;

namespace {

// Plays short histories of a controller line into a LineWatch and compares the state it ends in
// with a table. A Case holds Steps, each an event with its tick, bytes and repeat count; run()
// turns them in order into calls on a new watch and returns it by value. Time comes only from the
// ticks in the steps, so no clock or link takes part. Order matters: a drain's bytes must come
// before the quiet or gave_up step that ends it.
enum class Ev {
    outstanding,  // a command whose answer nobody waited for
    ack,          // an acknowledgement whose answer nobody waited for
    collected,    // a reception without a command took the closed frame `bytes`
    ack_dropped,  // another command's reception dropped an acknowledgement's answer
    twice,        // one reception held two answers
    drained,      // a quick drain took `bytes`
    quiet,        // a quick drain ended quiet for the guard time (clean unless it took strays)
    gave_up,      // a quick drain listened the standard time
    reconnected,  // the line was replaced by another connection
};

struct Step {
    // Not explicit, so that a table row can write {out} or {quiet, minute} and leave the rest to
    // the defaults: tick 0, no bytes, once.
    Step(Ev e, std::uint32_t t = 0, std::string b = {}, int n = 1) : ev(e), at(t), bytes(std::move(b)), times(n) {}
    Ev ev;
    std::uint32_t at;   // the tick it happened at
    // Also the frame a collected step hands over; the other events ignore it.
    std::string bytes;  // drained
    // Repeats share one tick: {quiet, 100, "", 5} is five drains ending at 100 with no time
    // between them.
    int times;
};

// The values are the state expected after the last step. acks comes last with a default, so rows
// without acknowledgements leave it out.
struct Case {
    const char* name;
    std::vector<Step> steps;
    int outstanding;
    bool wary;
    int acks = 0;
};

// Runs the steps; a quiet or gave_up step is a clean drain unless a
// drained step since the last drain end took unawaited bytes.
LineWatch run(const std::vector<Step>& steps) {
    LineWatch w;
    // Gathers over the drained steps of one drain, since bytes may come in pieces and one
    // unawaited piece makes the whole drain unclean.
    bool unawaited = false;
    for (const Step& s : steps) {
        for (int i = 0; i < s.times; ++i) {
            switch (s.ev) {
            case Ev::outstanding:
                w.answer_outstanding();
                break;
            case Ev::ack:
                w.ack_outstanding(s.at);
                break;
            case Ev::collected:
                w.answer_collected(s.bytes, s.at);
                break;
            case Ev::ack_dropped:
                w.ack_answer_dropped(s.at);
                break;
            case Ev::twice:
                w.answered_twice(s.at);
                break;
            case Ev::drained:
                // drained() stands left of the || so that it runs even when unawaited is already
                // true; the other way round, short-circuiting would skip the call and the watch
                // would miss those bytes.
                unawaited = w.drained(s.bytes, s.at) || unawaited;
                break;
            case Ev::quiet:
            case Ev::gave_up:
                // The second argument tells the endings apart: only giving up is expected to
                // forget outstanding answers, so {out}, {out}, {gave_up, 200} ends at 0.
                w.drain_ended(unawaited, s.ev == Ev::gave_up, s.at);
                // Cleared for the next drain, so with times above 1 the strays count against the
                // first repeat only.
                unawaited = false;
                break;
            case Ev::reconnected:
                w.new_connection();
                break;
            }
        }
    }
    return w;
}

// Tests both sides of the limits. An acknowledgement at tick 0 still explains an "(I)" drained at
// kAckAnswerMs; one tick later it has expired, so the same bytes are unawaited and the watch turns
// wary with acks at 0.
TEST(LineWatch, WhatIsOutstandingAndWhetherTheLineDoubles) {
    constexpr Ev out = Ev::outstanding, ack = Ev::ack, dropped = Ev::ack_dropped, col = Ev::collected,
                 twice = Ev::twice, drained = Ev::drained, quiet = Ev::quiet, gave_up = Ev::gave_up,
                 reconnected = Ev::reconnected;
    const int cleans = kWaryCleanDrains;
    const std::uint32_t minute = kWaryCleanMs;
    // The last two rows differ by one tick. After twice at 0, cleans - 1 quiet drains leave the
    // count one short; "(P2)" at minute then makes the next quiet unclean and restarts the spell
    // there. The final drains meet the count, but at 2 * minute - 1 the time is one tick short and
    // the watch stays wary; at 2 * minute it no longer is.
    const Case cases[] = {
        {"nothing happened", {}, 0, false},
        {"an answer nobody waited for is outstanding", {{out}}, 1, false},
        {"outstanding answers are counted up to the bound",
         {{out, 0, "", kMaxOutstanding + 3}},
         kMaxOutstanding,
         false},
        {"a drained answer closes one outstanding", {{out}, {out}, {drained, 10, "(I)"}}, 1, false},
        {"an answer cut in two closes one", {{out}, {drained, 10, "(T01L"}, {drained, 11, "0001)"}}, 0, false},
        {"bytes with nothing outstanding are unawaited", {{drained, 10, "(P2)"}}, 0, true},
        {"noise with nothing outstanding is unawaited too", {{drained, 10, "xx"}}, 0, true},
        {"more answers than were outstanding", {{out}, {drained, 10, "(I)(I)"}}, 0, true},
        {"a drain that gives up forgets what did not come", {{out}, {out}, {gave_up, 200}}, 0, false},
        {"a collected frame takes one off", {{out}, {out}, {col, 0, "(S00)"}}, 1, false},
        {"never below nothing", {{col, 0, "(S00)"}, {out}, {col, 0, "(S00)"}, {col, 0, "(S00)"}}, 0, false},
        // Acknowledgements' answers, "(I)", counted apart.
        {"an acknowledgement's answer keeps no drain listening", {{ack}}, 0, false, 1},
        {"acknowledgements are counted up to the bound",
         {{ack, 0, "", kMaxOutstanding + 3}},
         0,
         false,
         kMaxOutstanding},
        {"a drained (I) closes an acknowledgement's, not another answer",
         {{out}, {ack}, {drained, 10, "(I)"}},
         1,
         false,
         0},
        {"a drained (I) cut in two", {{ack}, {drained, 10, "(I"}, {drained, 11, ")"}}, 0, false, 0},
        {"a drained (I) with no acknowledgement outstanding closes another answer",
         {{out}, {drained, 10, "(I)"}},
         0,
         false,
         0},
        {"the rest of an acknowledgement's answer closes it", {{ack}, {drained, 10, "I)"}}, 0, false, 0},
        {"its rest at a drain's start too", {{ack}, {drained, 10, ")"}}, 0, false, 0},
        {"but not in the middle of a drain", {{ack}, {drained, 10, "xI)"}}, 0, true, 1},
        {"another answer with only acknowledgements outstanding is unawaited",
         {{ack}, {drained, 10, "(S00)"}},
         0,
         true,
         1},
        {"acknowledgements' answers are expected for 200 ms",
         {{ack, 0}, {drained, kAckAnswerMs, "(I)"}, {quiet, kAckAnswerMs}},
         0,
         false,
         0},
        {"and no longer", {{ack, 0}, {drained, kAckAnswerMs + 1, "(I)"}}, 0, true, 0},
        {"a dropped (I) too", {{ack, 0}, {dropped, kAckAnswerMs + 1}}, 0, true, 0},
        {"(II) is not an acknowledgement's answer", {{out}, {ack}, {drained, 10, "(II)"}}, 0, false, 1},
        {"a collected (I) closes an acknowledgement's", {{out}, {ack}, {col, 0, "(I)"}}, 1, false, 0},
        {"a collected reply closes another answer", {{out}, {ack}, {col, 0, "(S00)"}}, 0, false, 1},
        {"a dropped (I) takes one acknowledgement off", {{ack}, {ack}, {dropped, 10}}, 0, false, 1},
        {"a dropped (I) with none outstanding: the line doubles", {{out}, {dropped, 10}}, 1, true, 0},
        {"a drain that gives up keeps the acknowledgements", {{ack}, {out}, {gave_up, 200}}, 0, false, 1},
        {"a new connection drops them too", {{ack}, {out}, {reconnected}}, 0, false, 0},
        {"two answers in one reception", {{twice, 10}}, 0, true},
        {"a new connection drops what is outstanding", {{out}, {out}, {reconnected}}, 0, false},
        {"and keeps the wariness, the controller's", {{out}, {twice, 10}, {reconnected}}, 0, true},
        {"wary until enough clean drains and a minute: both",
         {{twice, 0}, {quiet, 100, "", cleans - 1}, {quiet, minute}},
         0,
         false},
        {"the drains alone are not enough", {{twice, 0}, {quiet, 100, "", cleans + 50}}, 0, true},
        {"the minute alone is not enough", {{twice, 0}, {quiet, minute + 1, "", cleans - 1}}, 0, true},
        {"drains that gave up count as clean", {{twice, 0}, {gave_up, minute, "", cleans}}, 0, false},
        {"an unawaited answer starts the clean spell again",
         {{twice, 0},
          {quiet, minute, "", cleans - 1},
          {drained, minute, "(P2)"},
          {quiet, minute},
          {quiet, 2 * minute - 1, "", cleans}},
         0,
         true},
        {"and it ends a minute after that answer",
         {{twice, 0},
          {quiet, minute, "", cleans - 1},
          {drained, minute, "(P2)"},
          {quiet, minute},
          {quiet, 2 * minute, "", cleans}},
         0,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LineWatch w = run(c.steps);
        EXPECT_EQ(w.outstanding(), c.outstanding);
        EXPECT_EQ(w.wary(), c.wary);
        EXPECT_EQ(w.acks(), c.acks);
        // This has no column because it follows from the others: outstanding answers or wariness
        // keep a drain listening, acknowledgements alone do not, so {ack} gives acks 1 and
        // listening false.
        EXPECT_EQ(w.listening(), c.outstanding > 0 || c.wary);
    }
}

}  // namespace
