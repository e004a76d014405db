/*
 * Matches what arrives on a line against the answers still due: receptions report single frames, a
 * quick drain feeds raw bytes to drained() and finishes with drain_ended(), and surplus answers
 * reach learn(), which sets wariness.
 */
#include "engine/line_watch.h"

#include "protocol/frame.h"

namespace vn {

void LineWatch::learn(bool unawaited, std::uint32_t now_ms) {
    if (unawaited) {
        wary_ = true;
        clean_drains_ = 0;
        clean_since_ms_ = now_ms;
        return;
    }
    if (!wary_) return;
    // The count runs on past 100 until the time is reached too: 100 clean drains within 40 s leave
    // the line wary.
    if (++clean_drains_ >= kWaryCleanDrains && now_ms - clean_since_ms_ >= kWaryCleanMs) {
        wary_ = false;
        clean_drains_ = 0;
    }
}

void LineWatch::answer_collected(std::string_view frame, std::uint32_t now_ms) {
    forget_late_acks(now_ms);
    if (frame == protocol::kAcknowledgementAnswer && acks_ > 0)
        --acks_;
    else if (outstanding_ > 0)
        --outstanding_;
}

void LineWatch::ack_answer_dropped(std::uint32_t now_ms) {
    forget_late_acks(now_ms);
    if (acks_ > 0)
        --acks_;
    else
        learn(true, now_ms);
}

bool LineWatch::drained(std::string_view bytes, std::uint32_t now_ms) {
    if (bytes.empty()) return false;
    forget_late_acks(now_ms);
    // Taken before any count falls: with nothing due, even bytes without a ")" are stray.
    bool stray = outstanding_ == 0 && acks_ == 0;
    for (const char c : bytes) {
        if (c == '(') {
            ack_prefix_ = 1;
            continue;
        }
        // A drain starting with "I)" steps 3, 2, then matches at ")"; in "(&I)" the "&" sets 0, so
        // it never matches.
        if (c == 'I' && (ack_prefix_ == 1 || ack_prefix_ == kDrainStart)) {
            ack_prefix_ = 2;
            continue;
        }
        // "(I)", or its rest at the drain's start: its "(" (and "I") went
        // to the acknowledgement's own reception, which ended before the
        // rest came.
        const bool ack_answer = c == ')' && (ack_prefix_ == 2 || ack_prefix_ == kDrainStart);
        ack_prefix_ = 0;
        if (c != ')') continue;
        if (ack_answer && acks_ > 0)
            --acks_;
        else if (outstanding_ > 0)
            --outstanding_;
        else
            stray = true;
    }
    if (stray) learn(true, now_ms);
    return stray;
}

void LineWatch::drain_ended(bool unawaited, bool gave_up, std::uint32_t now_ms) {
    // acks_ is kept, since kAckAnswerMs ends that wait.
    if (gave_up) outstanding_ = 0;
    ack_prefix_ = kDrainStart;
    learn(unawaited, now_ms);
}

}  // namespace vn
