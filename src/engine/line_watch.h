// The line watch: what the engine knows of one line between exchanges -
// how many answers may still be on their way (the answers of sale
// acknowledgements, "(I)", counted apart), and whether the line has shown
// that it answers twice (the learned window of the quick drain).
//
// A plain value: it reads no link and no clock; the engine tells it what
// happened and when (ticks of its clock), and asks it what a drain must
// wait for. Which line a watch belongs to is the engine's business
// (engine/line.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace vn {

// Answers that may still be on their way are counted up to this many.
inline constexpr int kMaxOutstanding = 8;
// The learned window of the quick drain: a line that showed an unawaited
// answer stays wary until this many drains in a row, over at least this
// long, took nothing unawaited.
inline constexpr int kWaryCleanDrains = 100;
inline constexpr std::uint32_t kWaryCleanMs = 60000;
// An acknowledgement's answer is expected up to this long after the last
// acknowledgement, as long as the standard drains of an exchange listen;
// later ones are no longer counted (a controller that never confirms).
inline constexpr std::uint32_t kAckAnswerMs = 200;

class LineWatch {
public:
    // A command went out and nothing waited for its answer (a transmission
    // alone), or its reception ended without a closed frame: its answer
    // may still come.
    void answer_outstanding() {
        if (outstanding_ < kMaxOutstanding) ++outstanding_;
    }
    // The same for a sale acknowledgement ("(&I)", "(&I6F)"): its answer,
    // "(I)", is never the reply to anything else, so the quick drain waits
    // for none of these; it counts each when it comes.
    void ack_outstanding(std::uint32_t now_ms) {
        if (acks_ < kMaxOutstanding) ++acks_;
        last_ack_ms_ = now_ms;
    }
    // A reception without a command of its own took this closed frame: one
    // of the outstanding answers.
    void answer_collected(std::string_view frame, std::uint32_t now_ms);
    // A reception of another command took an acknowledgement's answer and
    // dropped it: one of the outstanding ones, or, when none was, an
    // answer nobody was waiting for (the line is then wary).
    void ack_answer_dropped(std::uint32_t now_ms);
    // One reception held two answers where one was asked for.
    void answered_twice(std::uint32_t now_ms) { learn(true, now_ms); }

    // A quick drain took these bytes (a frame may be cut between two
    // calls): an acknowledgement's answer closes an outstanding one of its
    // kind (so does its rest, "I)" or ")", at the start of a drain: the
    // answer's start went to the acknowledgement's own reception), any
    // other ")" an outstanding answer of another kind. Returns whether any of
    // them was unawaited (nothing was outstanding for it, or nothing at
    // all was outstanding when they came); the line is then wary from this
    // moment on.
    bool drained(std::string_view bytes, std::uint32_t now_ms);
    // A quick drain ended: quiet for the guard time (`gave_up` false), or
    // after listening the standard time, when what has not come is no
    // longer expected (`gave_up` true). `unawaited`: it took an answer
    // nothing was waiting for.
    void drain_ended(bool unawaited, bool gave_up, std::uint32_t now_ms);

    // The engine has read the line up to now (a reception or a drain
    // ended): whatever comes later is waiting at the next look.
    void listened(std::uint32_t now_ms) {
        heard_ = true;
        heard_at_ms_ = now_ms;
    }
    // Whether the engine has listened since the line's connection began.
    bool heard() const { return heard_; }
    // How long since it last listened.
    std::uint32_t unheard_for(std::uint32_t now_ms) const { return now_ms - heard_at_ms_; }

    // The line was replaced by another connection: nothing sent on the
    // old one can arrive on it. Wariness, which is the controller's, stays.
    void new_connection() {
        outstanding_ = 0;
        acks_ = 0;
        heard_ = false;
    }

    // Answers that may still come, acknowledgements' apart.
    int outstanding() const { return outstanding_; }
    int acks() const { return acks_; }
    // Acknowledgements' answers later than kAckAnswerMs are no longer
    // counted.
    void forget_late_acks(std::uint32_t now_ms) {
        if (acks_ > 0 && now_ms - last_ack_ms_ > kAckAnswerMs) acks_ = 0;
    }
    bool wary() const { return wary_; }
    // Whether a quick drain must listen the standard time rather than the
    // guard time: an answer other than an acknowledgement's may still
    // come, or the line doubles.
    bool listening() const { return outstanding_ > 0 || wary_; }

private:
    // A drain (or reception) showed, or did not show, an unawaited answer.
    void learn(bool unawaited, std::uint32_t now_ms);

    int outstanding_ = 0;
    int acks_ = 0;
    // How much of "(I)" the drained bytes since the last "(" are: 1 after
    // the "(", 2 after "(I"; 0 in any other frame; kDrainStart before a
    // drain's first byte.
    static constexpr int kDrainStart = 3;
    int ack_prefix_ = kDrainStart;
    std::uint32_t last_ack_ms_ = 0;
    bool wary_ = false;
    bool heard_ = false;
    std::uint32_t heard_at_ms_ = 0;
    int clean_drains_ = 0;
    std::uint32_t clean_since_ms_ = 0;
};

}  // namespace vn
