/*
 * Keeps the register of nozzle authorisations as a state machine fed by journal lines. Each
 * authorisation starts as asked, becomes open or ends, and an open one ends by a sale, a
 * replacement or a cancel, which may first leave it due. The by_id_ map keeps the ended ones too,
 * while held_ maps a nozzle to the one authorisation that is open or due on it. The static line
 * builders write the steps that apply() reads back, and replay() rebuilds the whole state by
 * applying a journal in order. The may_ checks only read that state and change nothing.
 */
#include "authorizations.h"

#include <algorithm>

#include "numbers.h"
#include "sale_states.h"

namespace vn::cli {

std::string_view auth_state_name(Authorization::State state) {
    switch (state) {
    case Authorization::State::asked:
        return "asked";
    case Authorization::State::open:
        return "open";
    case Authorization::State::due:
        return "due";
    case Authorization::State::ended:
        return "ended";
    }
    return "?";
}

namespace {

// True for the two states in which an authorisation has its nozzle in held_; a due one still
// occupies the nozzle until its sale arrives.
bool holds(const Authorization& a) {
    return a.state == Authorization::State::open || a.state == Authorization::State::due;
}

// Returns 0 for a missing or unusable number, so 0 can stand for "no id" throughout: real ids
// start at 1.
std::int64_t id_of(const Line& l, std::string_view key) {
    std::int64_t id = 0;
    const std::string* text = l.get(key);
    return text && parse_integer(*text, 1, kMaxSeq, id) ? id : 0;
}

// The decision points at the authorisation kept in by_id_ and does not copy it, so it must not
// outlive the Authorizations it came from.
AuthDecision conflict(const Authorization* held, std::string reason) {
    AuthDecision d;
    d.verdict = AuthDecision::Verdict::conflict;
    d.held = held;
    d.reason = std::move(reason);
    return d;
}

std::string who(const Authorization& a) {
    return a.name.empty() ? std::string("no register named") : "register " + a.name;
}

}  // namespace

Authorizations Authorizations::replay(const ParsedJournal& journal) {
    Authorizations out;
    // Starts from the id recovered from damaged lines, and rises with every id seen, even on lines
    // that apply() then rejects, so that no number already in the journal is given again.
    std::int64_t highest = journal.damaged_auth_id;
    for (const Line& l : journal.lines) {
        if (l.kind == kAuthKind)
            highest = std::max(highest, id_of(l, "id"));
        else if (l.kind == "sale")
            highest = std::max(highest, id_of(l, "authorization"));
        else
            continue;
        out.apply(l);
    }
    // A request whose outcome the journal lacks cannot be resumed. It never entered held_, so
    // ending it here frees no nozzle.
    for (auto& [id, a] : out.by_id_)
        if (a.state == Authorization::State::asked) {
            a.state = Authorization::State::ended;
            a.end = "unanswered";
        }
    // Leaves one number free for each damaged line whose id could not be read: with highest 7 and
    // two such lines the next id is 10. This overrides what apply() put in next_id_.
    out.next_id_ = highest + 1 + static_cast<std::int64_t>(journal.damaged_auth_unnumbered);
    return out;
}

const Authorization* Authorizations::find(std::int64_t id) const {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &it->second;
}

Authorization* Authorizations::mutable_find(std::int64_t id) {
    const auto it = by_id_.find(id);
    return it == by_id_.end() ? nullptr : &it->second;
}

const Authorization* Authorizations::holder(std::string_view nozzle) const {
    const auto it = held_.find(nozzle);
    return it == held_.end() ? nullptr : find(it->second);
}

std::vector<Authorization> Authorizations::all() const {
    std::vector<Authorization> out;
    for (const auto& [id, a] : by_id_) out.push_back(a);
    return out;
}

// A register may authorise again on a nozzle it already holds, as long as the nozzle is not
// fuelling; the later open step then replaces the earlier authorisation. Names are compared as
// they are, so two callers without a name count as the same holder.
AuthDecision Authorizations::may_authorize(std::string_view nozzle, std::string_view name, bool fuelling) const {
    const Authorization* h = holder(nozzle);
    if (!h) return {};
    const std::string held =
        "nozzle " + std::string(nozzle) + " is held by authorisation " + std::to_string(h->id) + " (" + who(*h) + ")";
    // Tested before the name, so even the holder's own register is turned away while a sale is
    // due.
    if (h->state == Authorization::State::due)
        return conflict(h, held +
                               ", cancelled while it fuelled: its sale is still to come (its register may cancel it "
                               "again once the nozzle is idle)");
    if (h->name != name) return conflict(h, held + " until its sale is stored or it is cancelled");
    if (fuelling) return conflict(h, held + " and fuelling under it: cancel it first");
    return {};
}

AuthDecision Authorizations::may_cancel(std::int64_t id, std::string_view name) const {
    const Authorization* a = find(id);
    if (!a) {
        AuthDecision d;
        d.verdict = AuthDecision::Verdict::unknown;
        d.reason = "no authorisation " + std::to_string(id) + " was given";
        return d;
    }
    const std::string which = "authorisation " + std::to_string(id);
    // A cancel of one whose sale is due is its register's way out when no
    // sale comes (nothing was poured before the stop).
    if (a->state != Authorization::State::open && a->state != Authorization::State::due) {
        // Builds the reason from how it ended, for example "authorisation 5 has ended (sale 12)"
        // or "(replaced by 6)".
        std::string why = which + " has ended (" + a->end;
        if (a->end == "sale") why += " " + std::to_string(a->sale_seq);
        if (a->end == "replaced") why += " by " + std::to_string(a->replaced_by);
        return conflict(a, why + ")");
    }
    if (a->name != name) return conflict(a, which + " is held by " + who(*a));
    return {};
}

Line Authorizations::asked_line(std::int64_t id, std::int64_t t_us, const std::string& nozzle, const std::string& name,
                                const std::string& limit) {
    Line l;
    l.kind = std::string(kAuthKind);
    l.add("id", id).add("step", "asked").add("t", t_us).add("nozzle", nozzle);
    if (!name.empty()) l.add("register", name);
    if (!limit.empty()) l.add("limit", limit);
    return l;
}

Line Authorizations::open_line(std::int64_t id, std::int64_t t_us) {
    Line l;
    l.kind = std::string(kAuthKind);
    l.add("id", id).add("step", "open").add("t", t_us);
    return l;
}

Line Authorizations::refused_line(std::int64_t id, std::int64_t t_us, unsigned status) {
    Line l;
    l.kind = std::string(kAuthKind);
    l.add("id", id).add("step", "refused").add("t", t_us).add("status", static_cast<std::int64_t>(status));
    return l;
}

// The "sale" field decides on replay whether the nozzle stays held: apply() keeps it for "due" and
// frees it otherwise.
Line Authorizations::cancelled_line(std::int64_t id, std::int64_t t_us, const std::string& name,
                                    const std::string& sent, bool sale_due) {
    Line l;
    l.kind = std::string(kAuthKind);
    l.add("id", id).add("step", "cancelled").add("t", t_us);
    if (!name.empty()) l.add("register", name);
    l.add("sent", sent).add("sale", sale_due ? "due" : "none");
    return l;
}

// Every check comes before the first change, so a line answered with false leaves the state as it
// was.
bool Authorizations::apply(const Line& l) {
    if (l.kind == "sale") {
        const std::int64_t id = id_of(l, "authorization");
        Authorization* a = id ? mutable_find(id) : nullptr;
        // A sale closes only an authorisation that still holds the same nozzle. Repeats of a
        // stored sale, marked again_of, are rejected, as are sales without a valid seq.
        if (!a || !holds(*a) || a->nozzle != l.value("nozzle") || l.get("again_of") || !id_of(l, "seq")) return false;
        a->state = Authorization::State::ended;
        a->end = "sale";
        a->sale_seq = l.number("seq");
        a->ended_us = l.number("t");
        held_.erase(a->nozzle);
        return true;
    }
    if (l.kind != kAuthKind) return false;
    const std::int64_t id = id_of(l, "id");
    if (!id) return false;
    const std::string step = l.value("step");
    const std::int64_t t = l.number("t");
    if (step == "asked") {
        const std::string name = l.value("register");
        const std::string nozzle = l.value("nozzle");
        // An id can be asked only once; a second asked line must not overwrite the history of the
        // first.
        if (by_id_.count(id) || nozzle.empty() || (!name.empty() && !valid_register_name(name))) return false;
        Authorization a;
        a.id = id;
        a.time_us = t;
        a.nozzle = nozzle;
        a.name = name;
        a.limit = l.value("limit");
        by_id_.emplace(id, std::move(a));
        next_id_ = std::max(next_id_, id + 1);
        return true;
    }
    Authorization* a = mutable_find(id);
    if (!a) return false;
    if (step == "open" || step == "refused") {
        if (a->state != Authorization::State::asked) return false;
        if (step == "refused") {
            // The controller's refusal (409); no answer at all (a time-out,
            // the link gone) leaves unknown whether it took it.
            a->state = Authorization::State::ended;
            a->end = l.number("status") == 409 ? "refused" : "unanswered";
            a->ended_us = t;
            return true;
        }
        // The nozzle's earlier authorisation, if any, is replaced.
        if (const auto it = held_.find(a->nozzle); it != held_.end())
            if (Authorization* other = mutable_find(it->second)) {
                // With 5 holding the nozzle when 6 opens, 5 ends as replaced by 6 and held_ then
                // points to 6. This applies to a due one as well, whose late sale would no longer
                // be accepted.
                other->state = Authorization::State::ended;
                other->end = "replaced";
                other->replaced_by = id;
                other->ended_us = t;
            }
        a->state = Authorization::State::open;
        a->opened_us = t;
        held_[a->nozzle] = id;
        return true;
    }
    if (step == "cancelled") {
        if (!holds(*a)) return false;
        const bool due = l.value("sale") == "due";
        // A due authorisation can be cancelled again: a second line without "due" ends it and
        // releases the nozzle. While due it already carries end "cancelled", which a sale later
        // overwrites with "sale".
        a->state = due ? Authorization::State::due : Authorization::State::ended;
        if (!due) held_.erase(a->nozzle);
        a->end = "cancelled";
        a->ended_us = t;
        a->cancelled_by = l.value("register");
        a->sent = l.value("sent");
        return true;
    }
    return false;
}

// Must run before the sale's own line is applied, because apply() removes the holder this looks
// up. With no holder the sale is left untouched.
void Authorizations::attach(StoredSale& sale) const {
    if (sale.again_of) return;
    if (const Authorization* h = holder(sale.nozzle)) {
        sale.authorization = h->id;
        sale.authorized_by = h->name;
    }
}

}  // namespace vn::cli
