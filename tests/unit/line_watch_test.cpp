// The line watch as a value: sequences of what happened on a line (at set
// ticks) and what the watch then says a drain must wait for.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/line_watch.h"

using namespace vn;

namespace {

enum class Ev {
    outstanding,  // a command whose answer nobody waited for
    collected,    // a reception without a command took a closed frame
    twice,        // one reception held two answers
    drained,      // a quick drain took `bytes`
    quiet,        // a quick drain ended quiet for the guard time (clean unless it took strays)
    gave_up,      // a quick drain listened the standard time
    reconnected,  // the line was replaced by another connection
};

struct Step {
    Step(Ev e, std::uint32_t t = 0, std::string b = {}, int n = 1) : ev(e), at(t), bytes(std::move(b)), times(n) {}
    Ev ev;
    std::uint32_t at;   // the tick it happened at
    std::string bytes;  // drained
    int times;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    int outstanding;
    bool wary;
};

// Runs the steps; a quiet or gave_up step is a clean drain unless a
// drained step since the last drain end took unawaited bytes.
LineWatch run(const std::vector<Step>& steps) {
    LineWatch w;
    bool unawaited = false;
    for (const Step& s : steps) {
        for (int i = 0; i < s.times; ++i) {
            switch (s.ev) {
            case Ev::outstanding:
                w.answer_outstanding();
                break;
            case Ev::collected:
                w.answer_collected();
                break;
            case Ev::twice:
                w.answered_twice(s.at);
                break;
            case Ev::drained:
                unawaited = w.drained(s.bytes, s.at) || unawaited;
                break;
            case Ev::quiet:
            case Ev::gave_up:
                w.drain_ended(unawaited, s.ev == Ev::gave_up, s.at);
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

TEST(LineWatch, WhatIsOutstandingAndWhetherTheLineDoubles) {
    constexpr Ev out = Ev::outstanding, col = Ev::collected, twice = Ev::twice, drained = Ev::drained,
                 quiet = Ev::quiet, gave_up = Ev::gave_up, reconnected = Ev::reconnected;
    const int cleans = kWaryCleanDrains;
    const std::uint32_t minute = kWaryCleanMs;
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
        {"a collected frame takes one off", {{out}, {out}, {col}}, 1, false},
        {"never below nothing", {{col}, {out}, {col}, {col}}, 0, false},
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
        EXPECT_EQ(w.listening(), c.outstanding > 0 || c.wary);
    }
}

}  // namespace
