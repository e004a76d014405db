/*
 * Decides, records and reports what registers do to stored sales. A state change is looked up in
 * events_, judged by decide_state, written to the journal and then applied to events_, with mutex_
 * held throughout. Its audit entry is built from the same journal line that load reads at start,
 * so live and replayed entries agree. Commands enter the audit from memory alone, and audit_json
 * pages through both sorts by id. The unpaid limit reads events_ as well, to refuse a nozzle and
 * to raise or clear one alarm.
 */
#include "sale_book.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "journal_export.h"
#include "log.h"
#include "os.h"
#include "sale_states.h"

namespace vn::server {

using nlohmann::json;

namespace {

// The detail text of a state entry: a lock gives its end, a clear its payment, and other kinds,
// such as an unlock, have none.
std::string state_detail(const cli::StateEntry& e) {
    if (e.kind == cli::kLockKind) return "until " + cli::utc_text(e.until_us);
    if (e.kind == cli::kClearKind) return "payment " + e.payment;
    return "";
}

}  // namespace

namespace {

// An authorisation's audit entry from its line: nullopt for the lines that
// are not one (asked, refused).
struct AuthEntry {
    std::string name, action, detail;
};
// The opening entry takes its name from the authorisation, the cancelling one from the line's
// "register", since another register may have cancelled. Authorisation 7 on nozzle 3 with limit 20
// gives "authorization 7 nozzle 3 limit 20"; an empty limit drops the last part.
std::optional<AuthEntry> auth_entry(const cli::Authorization& a, const cli::Line& line) {
    const std::string step = line.value("step");
    const std::string id = "authorization " + std::to_string(a.id) + " nozzle " + a.nozzle;
    if (step == "open") return AuthEntry{a.name, "authorization", id + (a.limit.empty() ? "" : " limit " + a.limit)};
    if (step == "cancelled")
        return AuthEntry{line.value("register"), "cancel authorization",
                         id + " sent " + line.value("sent") + " sale " + line.value("sale")};
    return std::nullopt;
}

}  // namespace

void SaleBook::note_authorization(const cli::Authorization& a, const cli::Line& line) {
    const std::optional<AuthEntry> e = auth_entry(a, line);
    if (!e) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // The time is the line's own "t", not the clock, so a restart shows the same time. The first 0
    // is a placeholder for the id that add gives; the second is seq, which audit_json shows as
    // null.
    add({0, line.number("t"), e->name, e->action, 0, e->detail, 200, true});
}

// Fills the audit only; events_ is not touched here. The journal is kept as a plain pointer, so it
// must outlive its use by this book. Until this has run, a change that needs writing is answered
// with 503.
void SaleBook::load(const cli::ParsedJournal& parsed, cli::DurableFile& journal) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_ = &journal;
    // The authorisations as their lines come, for their entries.
    cli::Authorizations auths;
    for (const cli::Line& l : parsed.lines) {
        // The line is applied before the lookup, so that the entry describes the authorisation as
        // the line left it, as note_authorization expects.
        if (l.kind == cli::kAuthKind && auths.apply(l)) {
            if (const cli::Authorization* a = auths.find(l.number("id")))
                if (const std::optional<AuthEntry> e = auth_entry(*a, l))
                    add({0, l.number("t"), e->name, e->action, 0, e->detail, 200, true});
            continue;
        }
        // Sale lines feed the authorisations too, but make no audit entry of their own.
        if (l.kind == "sale") auths.apply(l);
        if (!cli::is_state_kind(l.kind)) continue;
        const cli::StateEntry e = cli::state_entry(l);
        add({0, e.time_us, e.name, e.kind, e.seq, state_detail(e), 200, true});
    }
}

// Ids rise in the order of adding and erasing keeps that order, so audit_ stays sorted by id,
// which audit_json relies on.
void SaleBook::add(Entry e) {
    e.id = next_id_++;
    // Only command entries count towards the cap. The 1001st makes commands_ 1001, the oldest
    // command entry goes, wherever it stands among the journal's entries, and the count is 1000
    // again.
    if (!e.journal && ++commands_ > kAuditCommands) {
        const auto oldest = std::find_if(audit_.begin(), audit_.end(), [](const Entry& x) { return !x.journal; });
        if (oldest != audit_.end()) audit_.erase(oldest);
        --commands_;
    }
    audit_.push_back(std::move(e));
}

Result SaleBook::change(std::int64_t seq, const std::string& kind, const std::string& name, std::int64_t seconds,
                        const std::string& payment) {
    // Held from the lookup to the answer, so two registers cannot both decide on the same earlier
    // state of a sale.
    std::lock_guard<std::mutex> lock(mutex_);
    const std::optional<cli::StoredSale> sale = events_.sale(seq);
    if (!sale) return error_result(404, "no such sale", "no sale " + std::to_string(seq) + " is stored");
    cli::StateRequest request;
    // Whatever is neither "lock" nor "unlock" becomes a clear, so kind has to be one of the three
    // words before it gets here.
    request.kind = kind == "lock" ? cli::kLockKind : kind == "unlock" ? cli::kUnlockKind : cli::kClearKind;
    request.name = name;
    request.now_us = cli::os::wall_us();
    request.seconds = seconds;
    request.payment = payment;
    const cli::StateDecision d = cli::decide_state(*sale, request);
    const std::string who = "register " + name + " " + kind + " sale " + std::to_string(seq);
    // A conflict writes nothing. The answer carries the holder, null when the refusal has no
    // holder, and the sale as it stands, so the register need not ask again.
    if (d.verdict == cli::StateDecision::Verdict::conflict) {
        log_line("refused: " + who + ": " + d.reason);
        Result r = error_result(409, d.holder.empty() ? "state refused" : "held by another register", d.reason);
        r.body["holder"] = d.holder.empty() ? json(nullptr) : json(d.holder);
        r.body["sale"] = json::parse(events_.sale_text(seq));
        return r;
    }
    if (d.verdict == cli::StateDecision::Verdict::write) {
        // Durable before it counts, and before anyone is answered.
        if (!journal_ || !journal_->append_durable(cli::format_line(d.line))) {
            // The file's own error is used when there is one, else "write failed". Returning here
            // leaves events_, the alarm and the audit as they were.
            const std::string why = journal_ ? journal_->error() : "";
            log_line("journal not written: " + who + (why.empty() ? "" : ": " + why));
            return error_result(503, "journal not writable",
                                "the state was not kept (" + (why.empty() ? std::string("write failed") : why) +
                                    "); read the sale again before you charge it");
        }
        // The state must be applied before the alarm is updated, because update_alarm counts the
        // payable sales in events_.
        events_.apply_state(d.line);
        update_alarm();
        const cli::StateEntry e = cli::state_entry(d.line);
        add({0, e.time_us, e.name, e.kind, e.seq, state_detail(e), 200, true});
        log_line(who + (e.kind == cli::kLockKind    ? " " + state_detail(e)
                        : e.kind == cli::kClearKind ? " " + state_detail(e)
                                                    : ""));
    }
    // A verdict that is neither conflict nor write also ends here: nothing is journaled or
    // audited, and the sale is returned as it is.
    Result r;
    r.text = events_.sale_text(seq);  // the sale's one JSON form, as /sales has it
    return r;
}

// An empty name is logged as "(none named)" but stored empty, which audit_json turns into null.
// The entry is marked as not from the journal, so it falls under the cap in add.
void SaleBook::note_command(const std::string& name, const std::string& what, const std::string& detail,
                            unsigned status) {
    log_line("register " + (name.empty() ? std::string("(none named)") : name) + ": " + what +
             (detail.empty() ? "" : " " + detail) + " answered " + std::to_string(status));
    std::lock_guard<std::mutex> lock(mutex_);
    add({0, cli::os::wall_us(), name, what, 0, detail, status, false});
}

// One page of entries with ids above after. With ids 1 to 5, after 2 and limit 2 the page holds 3
// and 4, next_after is 4 and more is true. An empty page hands after back unchanged, so a reader
// can go on asking with it.
std::string SaleBook::audit_json(std::int64_t after, std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    json entries = json::array();
    std::int64_t next = after;
    auto it = std::find_if(audit_.begin(), audit_.end(), [&](const Entry& e) { return e.id > after; });
    for (; it != audit_.end() && entries.size() < limit; ++it) {
        entries.push_back({{"id", it->id},
                           {"time", cli::utc_text(it->time_us)},
                           {"register", it->name.empty() ? json(nullptr) : json(it->name)},
                           {"action", it->action},
                           {"seq", it->seq ? json(it->seq) : json(nullptr)},
                           {"detail", it->detail},
                           {"status", it->status},
                           {"kept", it->journal ? "journal" : "memory"}});
        next = it->id;
    }
    // The replace handler puts a replacement character for invalid UTF-8; the default would throw,
    // and one bad detail would block the whole page.
    return json{{"entries", entries}, {"next_after", next}, {"more", it != audit_.end()}}.dump(
        -1, ' ', false, json::error_handler_t::replace);
}

// An empty result means the authorisation may go on. A limit of zero or less switches the check
// off, which also keeps the cast to size_t below from seeing a negative number.
std::optional<Result> SaleBook::unpaid_refusal(int position) {
    if (max_unpaid_ <= 0) return std::nullopt;
    const std::vector<std::int64_t> unpaid = events_.payable(nozzle_code(position));
    // The limit itself already refuses: with a limit of 2, one payable sale passes and two do not.
    if (unpaid.size() < static_cast<std::size_t>(max_unpaid_)) return std::nullopt;
    std::string list;
    for (std::int64_t s : unpaid) list += (list.empty() ? "" : ", ") + std::to_string(s);
    Result r = error_result(409, "unpaid sales",
                            "nozzle " + nozzle_code(position) + " has " + std::to_string(unpaid.size()) +
                                " payable sale" + (unpaid.size() == 1 ? "" : "s") + " (" + list +
                                "): clear them first (the limit is " + std::to_string(max_unpaid_) + ")");
    r.body["sales"] = unpaid;
    update_alarm();  // a lock that ran out since shows here too
    log_line("refused authorisation of nozzle " + nozzle_code(position) + ": " + r.body["detail"].get<std::string>());
    return r;
}

// One alarm covers all full nozzles, its text naming each: "nozzle 1; nozzle 2 unpaid: ...". It is
// cleared only when none is at the limit.
void SaleBook::update_alarm() {
    if (max_unpaid_ <= 0) return;
    const std::vector<std::string> full = events_.nozzles_with_payable(static_cast<std::size_t>(max_unpaid_));
    if (full.empty()) {
        alarms_.clear(AlarmKind::unpaid_limit);
        return;
    }
    std::string text;
    for (const std::string& n : full) text += (text.empty() ? "" : "; ") + ("nozzle " + n);
    alarms_.raise(AlarmKind::unpaid_limit, text + " unpaid: no new authorisation until cleared (--max-unpaid " +
                                               std::to_string(max_unpaid_) + ")");
}

}  // namespace vn::server
