// What a station's sales mean against what the database already holds for
// that station: the one rule of "exactly once". Pure code: the database
// side (store.h) reads the rows and applies the plan in one transaction.
//
// A sale at or below the cursor was collected before: it must be the same
// sale (an alarm otherwise: the station's journal was replaced, its numbers
// went back); only its later fields (the acknowledgement) may have moved.
// A sale above the cursor is new. A collected sale the station no longer
// lists inside the page's range is an alarm too. Nothing collected is ever
// overwritten or deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sale.h"

namespace vn::collect {

struct Alarm {
    std::string kind;  // "journal_replaced"
    std::int64_t seq = 0;
    std::string detail;
};

struct Plan {
    enum class Kind {
        apply,  // inserts and updates (either may be empty)
        alarm,  // nothing to write but the alarm
        stale,  // the database moved under the reader (its anchor is not there): load again
    };
    Kind kind = Kind::apply;
    std::vector<Sale> inserts;  // above the cursor, rising
    std::vector<Sale> updates;  // collected sales whose later fields changed
    Alarm alarm;
    std::string why;  // for stale
};

// cursor: the highest seq collected; anchor: a collected seq the page must
// start with (a read that overlaps what is known, so that a station whose
// journal is shorter now is seen), none for a live event's sales;
// collected: the collected rows with seq within the page's first and last;
// page: rising seq.
Plan reconcile(std::int64_t cursor, std::optional<std::int64_t> anchor, const std::vector<Sale>& collected,
               const std::vector<Sale>& page);

}  // namespace vn::collect
