/*
 * Keeps one slot per alarm kind and turns a change of a slot into a log line and an "alarm" event.
 * raise and clear alter the slot and build its JSON under mutex_, then leave the lock before they
 * log and publish. The readers take the same mutex; json_of does not, because its callers already
 * hold it and std::mutex cannot be locked twice by one thread.
 */
#include "alarms.h"

#include "link_watch.h"
#include "log.h"
#include "os.h"

namespace vn::server {

using nlohmann::json;

const char* alarm_name(AlarmKind kind) {
    switch (kind) {
    case AlarmKind::link_down:
        return "link_down";
    case AlarmKind::controller_silent:
        return "controller_silent";
    case AlarmKind::another_owner:
        return "another_owner";
    case AlarmKind::journal_not_writable:
        return "journal_not_writable";
    case AlarmKind::continuity_gap:
        return "continuity_gap";
    case AlarmKind::wrong_checksum:
        return "wrong_checksum";
    case AlarmKind::unpaid_limit:
        return "unpaid_limit";
    }
    return "?";
}

json Alarms::json_of(int i) const {
    // The slot's index is the AlarmKind's value, so the enum must count from 0 without gaps up to
    // kAlarmKinds.
    const Slot& s = slots_[i];
    return json{{"kind", alarm_name(static_cast<AlarmKind>(i))}, {"text", s.text}, {"since", time_or_null(s.since_us)}};
}

void Alarms::raise(AlarmKind kind, const std::string& text) {
    const int i = static_cast<int>(kind);
    json event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& s = slots_[i];
        if (s.on && s.text == text) return;
        // A new text on an active alarm keeps the first time.
        if (!s.on) s.since_us = cli::os::wall_us();
        s.on = true;
        s.text = text;
        event = json_of(i);
    }
    event["active"] = true;
    log_line(std::string("alarm ") + alarm_name(kind) + ": " + text);
    events_.publish("alarm", event.dump());
}

void Alarms::clear(AlarmKind kind) {
    const int i = static_cast<int>(kind);
    json event;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& s = slots_[i];
        if (!s.on) return;
        // Taken before the slot is reset, so the clearing event still carries the alarm's text and
        // start time.
        event = json_of(i);
        s = Slot{};
    }
    event["active"] = false;
    log_line(std::string("alarm ") + alarm_name(kind) + " cleared");
    events_.publish("alarm", event.dump());
}

bool Alarms::active(AlarmKind kind) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[static_cast<int>(kind)].on;
}

bool Alarms::any() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Slot& s : slots_)
        if (s.on) return true;
    return false;
}

json Alarms::json_list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    json list = json::array();
    for (int i = 0; i < kAlarmKinds; ++i)
        if (slots_[i].on) list.push_back(json_of(i));
    return list;
}

std::string Alarms::first_text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Slot& s : slots_)
        if (s.on) return s.text;
    return "";
}

}  // namespace vn::server
