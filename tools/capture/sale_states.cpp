/*
 * Holds the rules for locking, unlocking and clearing a sale. decide_state judges a request and
 * hands back the line to write without changing the sale; apply_state_line puts a written line
 * through the same rules and then changes the sale. Live requests and replay therefore agree on
 * who may do what.
 */
#include "sale_states.h"

namespace vn::cli {

bool is_state_kind(std::string_view kind) { return kind == kLockKind || kind == kUnlockKind || kind == kClearKind; }

namespace {

// The end is exclusive: a lock until 5000000 is already gone at 5000000.
bool locked_at(const StoredSale& s, std::int64_t now_us) {
    return s.cleared_by.empty() && !s.locked_by.empty() && s.lock_expires_us > now_us;
}

StateDecision conflict(std::string holder, std::string reason) {
    StateDecision d;
    d.verdict = StateDecision::Verdict::conflict;
    d.holder = std::move(holder);
    d.reason = std::move(reason);
    return d;
}

}  // namespace

std::string_view state_at(const StoredSale& sale, std::int64_t now_us) {
    if (!sale.cleared_by.empty()) return "cleared";
    return locked_at(sale, now_us) ? "locked" : "payable";
}

StoredSale as_of(StoredSale sale, std::int64_t now_us) {
    if (sale.cleared_by.empty() && !locked_at(sale, now_us)) {
        sale.locked_by.clear();
        sale.lock_expires_us = 0;
    }
    return sale;
}

// Checks run from the final state down: a cleared sale refuses changes before locks are looked at.
StateDecision decide_state(const StoredSale& s, const StateRequest& r) {
    const std::string seq = "sale " + std::to_string(s.seq);
    if (!valid_register_name(r.name)) return conflict("", "no register named");
    if (!s.cleared_by.empty()) {
        // The same clear repeated by the same register is no conflict and yields no second line.
        if (r.kind == kClearKind && r.name == s.cleared_by && r.payment == s.payment) {
            StateDecision d;
            d.verdict = StateDecision::Verdict::unchanged;
            return d;
        }
        return conflict(s.cleared_by, seq + " was cleared by " + s.cleared_by + " (payment " + s.payment + ")");
    }
    const bool locked = locked_at(s, r.now_us);
    // The holder itself passes, so locking again renews the lock with a new end.
    if (locked && s.locked_by != r.name) return conflict(s.locked_by, seq + " is locked by " + s.locked_by);
    Line l;
    l.kind = std::string(r.kind);
    l.add("seq", s.seq).add("t", r.now_us).add("register", r.name);
    if (r.kind == kLockKind) {
        const std::int64_t seconds = r.seconds > 0 ? r.seconds : kLockSecondsDefault;
        if (seconds > kLockSecondsMax)
            return conflict("", "a lock lasts at most " + std::to_string(kLockSecondsMax) + " s");
        l.add("until", r.now_us + seconds * 1000000);
    } else if (r.kind == kUnlockKind || r.kind == kClearKind) {
        // A lapsed lock counts as none, so even its former holder must lock again before clearing.
        if (!locked) return conflict("", seq + " is not locked by " + r.name + " (lock it first)");
        if (r.kind == kClearKind) {
            if (!valid_payment(r.payment)) return conflict("", "no payment reference");
            l.add("payment", r.payment);
        }
    } else {
        return conflict("", "no such change");
    }
    StateDecision d;
    d.verdict = StateDecision::Verdict::write;
    d.line = std::move(l);
    return d;
}

// Judges the line at its own time t, not at the time of reading, so a replay gives the same result
// whenever it runs. False leaves the sale untouched.
bool apply_state_line(StoredSale& sale, const Line& line) {
    if (!is_state_kind(line.kind) || line.number("seq") != sale.seq) return false;
    StateRequest r;
    r.kind = line.kind == kLockKind ? kLockKind : line.kind == kUnlockKind ? kUnlockKind : kClearKind;
    r.name = line.value("register");
    r.now_us = line.number("t");
    r.payment = line.value("payment");
    const std::int64_t until = line.number("until");
    if (r.kind == kLockKind) {
        // The lock's end as written; the rules check only who may take it.
        if (until <= r.now_us || until <= 0) return false;
        // Keeps decide_state from judging the real length; the line it builds is dropped and the
        // end comes from until.
        r.seconds = 1;
    }
    const StateDecision d = decide_state(sale, r);
    if (d.verdict != StateDecision::Verdict::write) return false;
    if (r.kind == kLockKind) {
        sale.locked_by = r.name;
        sale.lock_expires_us = until;
    } else if (r.kind == kUnlockKind) {
        sale.locked_by.clear();
        sale.lock_expires_us = 0;
    } else {
        // Clearing also ends the lock, so a sale is not left both locked and cleared.
        sale.locked_by.clear();
        sale.lock_expires_us = 0;
        sale.cleared_by = r.name;
        sale.payment = r.payment;
        sale.cleared_us = r.now_us;
    }
    return true;
}

// Copies the fields without applying the rules; a field the line lacks reads as 0 or empty.
StateEntry state_entry(const Line& line) {
    StateEntry e;
    e.seq = line.number("seq");
    e.time_us = line.number("t");
    e.kind = line.kind;
    e.name = line.value("register");
    e.until_us = line.number("until");
    e.payment = line.value("payment");
    return e;
}

}  // namespace vn::cli
