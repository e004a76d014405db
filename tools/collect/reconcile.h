// What a station's sales mean against what the database already holds for
// that station: the one rule of "exactly once". Pure code: the database
// side (store.h) reads the rows and applies the plan in one transaction.
//
// A sale at or below the cursor was collected before: it must be the same
// sale (an alarm otherwise: the station's journal was replaced, its numbers
// went back); only its later fields (the acknowledgement, the state) may
// have moved, and they change the row only when state_changed (sale.h) or
// the acknowledgement says so: the same answer twice changes nothing.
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
// page: rising seq; now: the database's time (a time as stored_at), for
// the locks that ran out.
Plan reconcile(std::int64_t cursor, std::optional<std::int64_t> anchor, const std::vector<Sale>& collected,
               const std::vector<Sale>& page, const std::string& now);

// Sales a station showed for their state alone (its sale_state events, its
// lists of the sales in one state): in any order, a sale perhaps more than
// once (the last one is the latest), with gaps between them. Each at or
// below the cursor must be a collected sale, unchanged (an alarm
// otherwise), and updates its row as reconcile does; one above the cursor
// is left to the sales' own read, which brings it with its state. Never
// inserts. collected: the rows of those sales.
Plan reconcile_states(std::int64_t cursor, const std::vector<Sale>& collected, std::vector<Sale> sales,
                      const std::string& now);

}  // namespace vn::collect
