// The station's alarms: the conditions a person at the station must see,
// kept as one list (the "alarms" of /health), each change sent as an
// "alarm" event. Who raises and clears which alarm is the station's
// (station.cpp); this only keeps the list.
//
// An alarm is active until the condition that raised it clears: the link
// up again, a status poll answered, the line settled, a later sale read in
// order and whole. Raising an active alarm again with the same text sends
// nothing; with another text, an event with the new text.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "events.h"

namespace vn::server {

enum class AlarmKind {
    link_down,             // the link to the controller is down
    controller_silent,     // the link is up, the controller does not answer the status poll
    another_owner,         // another program seems to drive the same controller
    journal_not_writable,  // the journal failed: no sale is read any more
    continuity_gap,        // a sale's counters do not follow the previous one's (a gap or a repeat)
    wrong_checksum,        // a sale read with a wrong checksum
    unpaid_limit,          // a nozzle reached its limit of unpaid sales (--max-unpaid)
};
inline constexpr int kAlarmKinds = 7;

// The name the API uses ("link_down", ...).
const char* alarm_name(AlarmKind kind);

class Alarms {
public:
    explicit Alarms(Events& events) : events_(events) {}

    // ---- any thread ----
    void raise(AlarmKind kind, const std::string& text);
    void clear(AlarmKind kind);
    bool active(AlarmKind kind) const;
    bool any() const;
    // The active alarms, in the order of AlarmKind: [{kind, text, since}].
    nlohmann::json json_list() const;
    // The first active alarm's text ("" when none).
    std::string first_text() const;

private:
    nlohmann::json json_of(int i) const;  // under mutex_

    Events& events_;
    mutable std::mutex mutex_;
    struct Slot {
        bool on = false;
        std::string text;
        std::int64_t since_us = 0;
    };
    Slot slots_[kAlarmKinds];
};

}  // namespace vn::server
