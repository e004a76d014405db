#include "reconcile.h"

#include <algorithm>

namespace vn::collect {

namespace {

Plan alarm(std::int64_t seq, std::string detail) {
    Plan p;
    p.kind = Plan::Kind::alarm;
    p.alarm = Alarm{"journal_replaced", seq, std::move(detail)};
    return p;
}

Plan stale(std::string why) {
    Plan p;
    p.kind = Plan::Kind::stale;
    p.why = std::move(why);
    return p;
}

}  // namespace

Plan reconcile(std::int64_t cursor, std::optional<std::int64_t> anchor, const std::vector<Sale>& collected,
               const std::vector<Sale>& page) {
    if (anchor) {
        if (std::none_of(collected.begin(), collected.end(), [&](const Sale& s) { return s.seq == *anchor; }))
            return stale("sale " + std::to_string(*anchor) + " is not collected");
        if (page.empty() || page.front().seq != *anchor)
            return alarm(*anchor,
                         "the station no longer has sale " + std::to_string(*anchor) + " (collected up to " +
                             std::to_string(cursor) + "); " +
                             (page.empty() ? std::string("it lists no sale after ") + std::to_string(*anchor - 1)
                                           : "its next sale is " + std::to_string(page.front().seq)));
    }
    Plan plan;
    std::size_t k = 0;  // collected, rising
    for (const Sale& s : page) {
        while (k < collected.size() && collected[k].seq < s.seq) {
            if (collected[k].seq <= cursor)
                return alarm(collected[k].seq, "the station no longer has sale " + std::to_string(collected[k].seq) +
                                                   " (it lists " + std::to_string(s.seq) + " after it)");
            ++k;
        }
        const bool known = k < collected.size() && collected[k].seq == s.seq;
        if (s.seq > cursor) {
            if (known) return stale("sale " + std::to_string(s.seq) + " is collected above the cursor");
            plan.inserts.push_back(s);
            continue;
        }
        if (!known)
            return alarm(s.seq, "sale " + std::to_string(s.seq) + " appeared below the cursor " +
                                    std::to_string(cursor) + " and was never collected");
        if (const char* field = first_difference(collected[k], s))
            return alarm(s.seq, "sale " + std::to_string(s.seq) + " differs from the one collected (" + field + ")");
        if (collected[k].acknowledged != s.acknowledged || collected[k].acknowledged_at != s.acknowledged_at)
            plan.updates.push_back(s);
        ++k;
    }
    return plan;
}

}  // namespace vn::collect
