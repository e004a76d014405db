#include "engine/line_watch.h"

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

bool LineWatch::drained(std::string_view bytes, std::uint32_t now_ms) {
    if (bytes.empty()) return false;
    bool stray = outstanding_ == 0;
    for (const char c : bytes) {
        if (c != ')') continue;
        if (outstanding_ > 0)
            --outstanding_;
        else
            stray = true;
    }
    if (stray) learn(true, now_ms);
    return stray;
}

void LineWatch::drain_ended(bool unawaited, bool gave_up, std::uint32_t now_ms) {
    if (gave_up) outstanding_ = 0;
    learn(unawaited, now_ms);
}

}  // namespace vn
