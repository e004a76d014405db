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
    if (++clean_drains_ >= kWaryCleanDrains && now_ms - clean_since_ms_ >= kWaryCleanMs) {
        wary_ = false;
        clean_drains_ = 0;
    }
}

void LineWatch::answer_collected(std::string_view frame) {
    if (frame == protocol::kAcknowledgementAnswer && acks_ > 0)
        --acks_;
    else if (outstanding_ > 0)
        --outstanding_;
}

void LineWatch::ack_answer_dropped(std::uint32_t now_ms) {
    if (acks_ > 0)
        --acks_;
    else
        learn(true, now_ms);
}

bool LineWatch::drained(std::string_view bytes, std::uint32_t now_ms) {
    if (bytes.empty()) return false;
    bool stray = outstanding_ == 0 && acks_ == 0;
    for (const char c : bytes) {
        if (c == '(') {
            ack_prefix_ = 1;
            continue;
        }
        if (c == 'I' && ack_prefix_ == 1) {
            ack_prefix_ = 2;
            continue;
        }
        const bool ack_answer = c == ')' && ack_prefix_ == 2;
        ack_prefix_ = 0;
        if (c != ')') continue;
        // An acknowledgement's answer closes one of its kind; any other
        // answer one of the others, or, when only acknowledgements are
        // outstanding, one of theirs: its "(" may have gone to the
        // acknowledgement's own reception, which ended before the rest came.
        if (ack_answer && acks_ > 0)
            --acks_;
        else if (outstanding_ > 0)
            --outstanding_;
        else if (acks_ > 0)
            --acks_;
        else
            stray = true;
    }
    if (stray) learn(true, now_ms);
    return stray;
}

void LineWatch::drain_ended(bool unawaited, bool gave_up, std::uint32_t now_ms) {
    if (gave_up) outstanding_ = 0;
    ack_prefix_ = 0;
    learn(unawaited, now_ms);
}

}  // namespace vn
