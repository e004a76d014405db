/*
 * Compares the sales a station shows with the rows collected and answers with a Plan to apply, an
 * alarm or a stale. reconcile walks a page and the rows side by side, both in rising seq, while
 * reconcile_states looks up each sale on its own because its input has gaps. Both put a known sale
 * through authorization_conflict and first_difference before update_of builds the row to write. An
 * alarm or a stale is returned as a fresh plan, so inserts and updates gathered before it are
 * dropped.
 */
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

// The update of a collected row, when the station's later fields change it.
std::optional<Sale> update_of(const Sale& row, const Sale& station, const std::string& now) {
    const bool ack = row.acknowledged != station.acknowledged || row.acknowledged_at != station.acknowledged_at;
    const bool state = state_changed(row, station, now);
    const bool authorization = authorization_news(row, station);
    if (!ack && !state && !authorization) return std::nullopt;
    // Starts from the station's sale, whose stored-once fields are equal by now, and puts back
    // what brings no news. Without that, a new acknowledgement would also wipe a lock that ran
    // out, or an authorisation this station does not show.
    Sale u = station;
    if (!state) take_state(u, row);
    if (!authorization) {
        u.authorization = row.authorization;
        u.register_name = row.register_name;
    }
    return u;
}

}  // namespace

bool authorization_conflict(const Sale& row, const Sale& station) {
    // Zero on either side means not known and never conflicts: 7 against 0 passes, 7 against 8
    // does not, nor does 7 under another register name.
    return row.authorization != 0 && station.authorization != 0 &&
           (row.authorization != station.authorization || row.register_name != station.register_name);
}

bool state_changed(const Sale& row, const Sale& station, const std::string& now) {
    if (row.cleared()) return false;
    if (station.cleared()) return true;
    // Times are texts of one fixed width, so comparing them as texts orders them in time. A lock
    // ending at 15:30:05.000000Z is a change while now is 15:30:04.000000Z, and no longer at
    // 15:30:05.000000Z.
    if (station.locked_by.empty() && station.lock_expires.empty())
        return !row.locked_by.empty() && row.lock_expires > now;  // taken off before its end
    return row.locked_by != station.locked_by || row.lock_expires != station.lock_expires;
}

void take_state(Sale& row, const Sale& station) {
    row.locked_by = station.locked_by;
    row.lock_expires = station.lock_expires;
    row.cleared_by = station.cleared_by;
    row.payment = station.payment;
    row.cleared_at = station.cleared_at;
}

Plan reconcile_states(std::int64_t cursor, const std::vector<Sale>& collected, std::vector<Sale> sales,
                      const std::string& now) {
    // The latest of each sale: stable, so the last one shown stays last.
    std::stable_sort(sales.begin(), sales.end(), [](const Sale& a, const Sale& b) { return a.seq < b.seq; });
    Plan plan;
    for (std::size_t i = 0; i < sales.size(); ++i) {
        // Equal numbers are neighbours after the sort, and only the last of a run is used: 5, 3, 5
        // becomes 3, 5, 5 and the first 5 is skipped.
        if (i + 1 < sales.size() && sales[i + 1].seq == sales[i].seq) continue;
        const Sale& s = sales[i];
        if (s.seq > cursor) continue;
        const auto row =
            std::find_if(collected.begin(), collected.end(), [&](const Sale& c) { return c.seq == s.seq; });
        if (row == collected.end())
            return alarm(s.seq, "sale " + std::to_string(s.seq) + " appeared below the cursor " +
                                    std::to_string(cursor) + " and was never collected");
        if (const char* field = authorization_conflict(*row, s) ? "authorization" : first_difference(*row, s))
            return alarm(s.seq, "sale " + std::to_string(s.seq) + " differs from the one collected (" + field + ")");
        if (std::optional<Sale> u = update_of(*row, s, now)) plan.updates.push_back(std::move(*u));
    }
    return plan;
}

Plan reconcile(std::int64_t cursor, std::optional<std::int64_t> anchor, const std::vector<Sale>& collected,
               const std::vector<Sale>& page, const std::string& now) {
    // The database's side is tested first: an anchor missing from the rows says nothing about the
    // station, so it must not raise an alarm.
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
        // Rows passed over here are ones the page does not list. With rows 4, 5, 6 and a page of
        // 4, 6, the walk stands at 5 when 6 comes, and 5 is the alarm. Rows past the page's last
        // sale are not looked at.
        while (k < collected.size() && collected[k].seq < s.seq) {
            if (collected[k].seq <= cursor)
                return alarm(collected[k].seq, "the station no longer has sale " + std::to_string(collected[k].seq) +
                                                   " (it lists " + std::to_string(s.seq) + " after it)");
            ++k;
        }
        const bool known = k < collected.size() && collected[k].seq == s.seq;
        if (s.seq > cursor) {
            // The rows hold a sale the cursor does not cover yet, so the two do not belong
            // together; inserting it would store it twice.
            if (known) return stale("sale " + std::to_string(s.seq) + " is collected above the cursor");
            plan.inserts.push_back(s);
            continue;
        }
        if (!known)
            return alarm(s.seq, "sale " + std::to_string(s.seq) + " appeared below the cursor " +
                                    std::to_string(cursor) + " and was never collected");
        if (const char* field =
                authorization_conflict(collected[k], s) ? "authorization" : first_difference(collected[k], s))
            return alarm(s.seq, "sale " + std::to_string(s.seq) + " differs from the one collected (" + field + ")");
        if (std::optional<Sale> u = update_of(collected[k], s, now)) plan.updates.push_back(std::move(*u));
        ++k;
    }
    return plan;
}

}  // namespace vn::collect
