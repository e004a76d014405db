// A sale as the head office keeps it: every field of the station journal's
// JSON form (docs/server.md, GET /api/v1/sales), as texts where the journal
// keeps texts. Pure data: no I/O.
//
// Two kinds of fields: what the station stored once and never rewrites (the
// sale itself), and what the station learns about the sale later (its
// acknowledgement to the controller, and its state: locked by a register,
// cleared with a payment reference). The first kind must never change once
// collected: a station that shows another value for a collected sale has
// had its journal replaced (an alarm). The second kind is the station's
// latest word and is updated (state_changed below says when).
#pragma once

#include <cstdint>
#include <string>

namespace vn::collect {

struct Sale {
    // Stored once by the station.
    std::int64_t seq = 0;
    std::string stored_at;  // "2026-12-25T15:30:01.123456Z"
    std::string link, layout, nozzle;
    std::string volume, price, amount;  // decimal texts ("25.00"), as stored
    std::string date, time, duration;   // the controller's, as it sent them
    std::int64_t number = 0;
    std::string totalizer;  // a decimal text, or empty (short layout)
    std::string status, checksum, continuity, continuity_detail;
    std::int64_t again_of = 0;  // 0: not a sale presented again
    std::string reply;
    // The authorisation the sale ended (its id at the station, 0: none)
    // and the register that asked for it (empty: none named). Stored with
    // the sale; a row collected before the collector knew them takes them
    // from the station's next word (see authorization_conflict).
    std::int64_t authorization = 0;
    std::string register_name;

    // Learnt later by the station.
    std::string acknowledged;     // "no", "unsure", "sent", "again", "presumed"
    std::string acknowledged_at;  // empty, or a time as stored_at
    // Its state. A station shows a lock only while it lasts; a row keeps
    // the last lock it saw, and the lock's end says whether it still holds
    // (a lock runs out without the station writing anything). Empty: none.
    std::string locked_by, lock_expires;          // the register, the lock's end (a time as stored_at)
    std::string cleared_by, payment, cleared_at;  // cleared: for good

    bool cleared() const { return !cleared_by.empty(); }

    // The station may still change the later fields of a sale whose
    // acknowledgement is not known: the collector reads it again.
    bool settled() const { return acknowledged != "no" && acknowledged != "unsure"; }
};

// The first field stored once in which a and b differ, or nullptr when the
// sale is the same (the later fields are not compared).
const char* first_difference(const Sale& a, const Sale& b);

// Whether what a station now shows of a sale's state changes the row
// collected, at the time now (a time as stored_at, the database's clock):
// - a cleared row is final (a station clears a sale once, for good; a
//   station that shows it otherwise answered from before the clear);
// - a lock the station no longer shows changes nothing once the row's lock
//   has run out by now (its end is computed, not a change of state);
//   before that it was taken off (unlocked);
// - anything else the station shows differently is a change.
bool state_changed(const Sale& row, const Sale& station, const std::string& now);
// The row's state fields replaced by the station's.
void take_state(Sale& row, const Sale& station);

// The authorisation: a row that holds one must see the same from the
// station (a station that shows none is older than the field, which
// changes nothing); true when it does not. A row without one takes the
// station's (authorization_news).
bool authorization_conflict(const Sale& row, const Sale& station);
inline bool authorization_news(const Sale& row, const Sale& station) {
    return row.authorization == 0 && station.authorization != 0;
}

}  // namespace vn::collect
