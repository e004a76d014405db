// A sale as the head office keeps it: every field of the station journal's
// JSON form (docs/server.md, GET /api/v1/sales), as texts where the journal
// keeps texts. Pure data: no I/O.
//
// Two kinds of fields: what the station stored once and never rewrites (the
// sale itself), and what the station learns about the sale later (today its
// acknowledgement to the controller; later the sale's states). The first
// kind must never change once collected: a station that shows another value
// for a collected sale has had its journal replaced (an alarm). The second
// kind is the station's latest word and is updated.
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

    // Learnt later by the station.
    std::string acknowledged;     // "no", "unsure", "sent", "again", "presumed"
    std::string acknowledged_at;  // empty, or a time as stored_at

    // The station may still change the later fields of a sale whose
    // acknowledgement is not known: the collector reads it again.
    bool settled() const { return acknowledged != "no" && acknowledged != "unsure"; }
};

// The first field stored once in which a and b differ, or nullptr when the
// sale is the same (the later fields are not compared).
const char* first_difference(const Sale& a, const Sale& b);

}  // namespace vn::collect
