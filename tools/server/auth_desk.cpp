/*
 * Keeps the book of which register holds which nozzle, and turns each request to authorise or
 * cancel into a decision, a command to the controller and a journal line. The book changes by
 * applying the same kind of line that goes to the journal, so load can rebuild it by replay.
 * mutex_ guards the book, the read counter and the map of opening reads, but is released while a
 * callback sends to the controller, so authorize and cancel work in two locked halves. For sales
 * the order is note_read, then annotate, then stored: counted, linked to an authorisation, then
 * ending it.
 */
#include "auth_desk.h"

#include "journal_export.h"
#include "log.h"
#include "os.h"

namespace vn::server {

using nlohmann::json;
using State = cli::Authorization::State;

namespace {

json name_or_null(const std::string& name) { return name.empty() ? json(nullptr) : json(name); }

std::string who(const std::string& name) { return "register " + (name.empty() ? std::string("(none named)") : name); }

// The limit as the answer shows it: {"amount": "50.00"}, or null.
json limit_json(const std::string& limit) {
    // Split at the first colon, the value staying text so its digits are kept: "volume:20" becomes
    // {"volume": "20"}. A limit without a colon, the empty one included, gives null.
    const std::size_t colon = limit.find(':');
    if (colon == std::string::npos) return nullptr;
    return json{{limit.substr(0, colon), limit.substr(colon + 1)}};
}

// Reads the authorisation through d.held, which points into the book, so the caller must still
// hold mutex_. Without a held authorisation the answer carries only the error and the reason.
Result conflict_result(const cli::AuthDecision& d, const std::string& error) {
    Result r = error_result(409, error, d.reason);
    if (d.held) {
        r.body["holder"] = name_or_null(d.held->name);
        r.body["authorization"] = d.held->id;
    }
    return r;
}

}  // namespace

// Keeps a pointer to the journal without owning it: the file must outlive the desk's last write.
void AuthDesk::load(const cli::ParsedJournal& parsed, cli::DurableFile& journal) {
    std::lock_guard<std::mutex> lock(mutex_);
    journal_ = &journal;
    book_ = cli::Authorizations::replay(parsed);
}

// Takes no lock itself, as its callers already hold mutex_, which can't be locked twice. It leaves
// the book alone: each caller decides whether a line that failed to be written is applied. The
// reason is never empty on failure, even before load has set a journal.
bool AuthDesk::write(const cli::Line& line, std::string& why) {
    if (journal_ && journal_->append_durable(cli::format_line(line))) return true;
    why = journal_ ? journal_->error() : "";
    if (why.empty()) why = "write failed";
    return false;
}

// Zero ids and times and empty texts mean "not set" and become null. cancelled_by is null both
// without a cancel and for a cancel by an unnamed register; "sent" tells the two apart.
json AuthDesk::to_json(const cli::Authorization& a) {
    return json{{"authorization", a.id},
                {"nozzle", a.nozzle},
                {"register", name_or_null(a.name)},
                {"limit", limit_json(a.limit)},
                {"state", std::string(cli::auth_state_name(a.state))},
                {"end", a.end.empty() ? json(nullptr) : json(a.end)},
                {"sale", a.sale_seq ? json(a.sale_seq) : json(nullptr)},
                {"replaced_by", a.replaced_by ? json(a.replaced_by) : json(nullptr)},
                {"cancelled_by", a.sent.empty() ? json(nullptr) : name_or_null(a.cancelled_by)},
                {"sent", a.sent.empty() ? json(nullptr) : json(a.sent)},
                {"asked_at", cli::utc_text(a.time_us)},
                {"opened_at", a.opened_us ? json(cli::utc_text(a.opened_us)) : json(nullptr)},
                {"ended_at", a.ended_us ? json(cli::utc_text(a.ended_us)) : json(nullptr)}};
}

json AuthDesk::json_of(std::int64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::Authorization* a = book_.find(id);
    return a ? to_json(*a) : json(nullptr);
}

json AuthDesk::holder_json(const std::string& nozzle) {
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::Authorization* h = book_.holder(nozzle);
    if (!h) return nullptr;
    return json{
        {"id", h->id}, {"register", name_or_null(h->name)}, {"state", std::string(cli::auth_state_name(h->state))}};
}

Result AuthDesk::authorize(const std::string& nozzle, const std::string& name, const std::string& limit, bool fuelling,
                           const std::function<Result()>& send) {
    std::int64_t id = 0;
    {
        // This lock ends with the block, before send runs, so readers need not wait for the
        // controller.
        std::lock_guard<std::mutex> lock(mutex_);
        const cli::AuthDecision d = book_.may_authorize(nozzle, name, fuelling);
        if (d.verdict != cli::AuthDecision::Verdict::go) {
            log_line("refused: " + who(name) + " authorise nozzle " + nozzle + ": " + d.reason);
            return conflict_result(d,
                                   d.held && d.held->name != name ? "held by another register" : "authorization open");
        }
        // Its id is taken once this line is on the disk, before anything
        // goes to the controller: a restart never gives it again.
        id = book_.next_id();
        const cli::Line asked = cli::Authorizations::asked_line(id, cli::os::wall_us(), nozzle, name, limit);
        std::string why;
        if (!write(asked, why)) {
            log_line("journal not written: " + who(name) + " authorise nozzle " + nozzle + ": " + why);
            return error_result(503, "journal not writable",
                                "the authorisation was not kept (" + why + "); nothing was sent");
        }
        // Applied only after the write succeeded, so that a failed "asked" line leaves no hold on
        // the nozzle.
        book_.apply(asked);
    }
    Result r = send();
    std::lock_guard<std::mutex> lock(mutex_);
    std::string why;
    // The controller's error goes back unchanged, whether or not the "refused" line could be
    // written. If it could not, the book keeps the authorisation as asked.
    if (r.status != 200) {
        const cli::Line refused = cli::Authorizations::refused_line(id, cli::os::wall_us(), r.status);
        if (write(refused, why)) book_.apply(refused);
        return r;
    }
    const cli::Line open = cli::Authorizations::open_line(id, cli::os::wall_us());
    const bool kept = write(open, why);
    // Held in memory all the same: the controller took it.
    book_.apply(open);
    // Called with mutex_ held: a listener that calls back into the desk's locking methods would
    // deadlock.
    if (kept && listener_) listener_(*book_.find(id), open);
    // Marks where reads stood at opening. With 7 counted, the seventh sale read is too early (7 >=
    // 7) and annotate skips it; the eighth passes (7 >= 8 is false).
    opened_at_read_[id] = reads_;
    log_line(who(name) + " authorised nozzle " + nozzle + ": authorisation " + std::to_string(id) +
             (limit.empty() ? "" : " (limit " + limit + ")") + (kept ? "" : "; its line not written: " + why));
    // A 503 here does not mean nothing happened: the nozzle is authorised and the book has it
    // open. The text gives the id, which a cancel needs.
    if (!kept)
        return error_result(503, "journal not writable",
                            "nozzle " + nozzle + " is authorised (authorisation " + std::to_string(id) +
                                ") but that was not kept (" + why + ")");
    r.body["authorization"] = id;
    r.body["limit"] = limit_json(limit);
    r.body["register"] = name_or_null(name);
    return r;
}

Result AuthDesk::cancel(std::int64_t id, const std::string& name, char letter,
                        const std::function<Result(char)>& send_mode) {
    std::string nozzle;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const cli::AuthDecision d = book_.may_cancel(id, name);
        if (d.verdict == cli::AuthDecision::Verdict::unknown)
            return error_result(404, "no such authorization", d.reason);
        // The lines below read held without testing it, so a conflict from may_cancel must carry
        // one.
        if (d.verdict == cli::AuthDecision::Verdict::conflict) {
            log_line("refused: " + who(name) + " cancel authorisation " + std::to_string(id) + ": " + d.reason);
            // Only an open or due authorisation counts as another register's hold; one that has
            // ended answers "authorization ended" whoever owned it.
            const bool other = (d.held->state == State::open || d.held->state == State::due) && d.held->name != name;
            Result r = conflict_result(d, other ? "held by another register" : "authorization ended");
            r.body["end"] = d.held->end.empty() ? json(nullptr) : json(d.held->end);
            r.body["sale"] = d.held->sale_seq ? json(d.held->sale_seq) : json(nullptr);
            return r;
        }
        // Copied, since the book's entry may only be read under the lock, which ends here.
        nozzle = book_.find(id)->nozzle;
    }
    // A nozzle that pours, or has poured and is not hung up yet, is
    // stopped and its sale still ends this authorisation; any other is
    // blocked, so that the authorisation given to it pours nothing (free,
    // AutoLibera, would let it pour on the next lift).
    const bool poured = letter == 'A' || letter == 'C';
    // Any letter but 'A' and 'C' blocks, '?' for an unknown state included.
    const char mode = poured ? 'S' : 'B';
    Result r = send_mode(mode);
    if (r.status != 200) return r;  // still open: the controller did not take it
    const std::string sent = mode == 'S' ? "ParaBomba" : "BloqueiaBico";
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::Line line = cli::Authorizations::cancelled_line(id, cli::os::wall_us(), name, sent, poured);
    std::string why;
    const bool kept = write(line, why);
    // Applied even when the write failed, because the controller has already carried out the
    // command.
    book_.apply(line);
    if (kept && listener_) listener_(*book_.find(id), line);
    log_line(who(name) + " cancelled authorisation " + std::to_string(id) + " of nozzle " + nozzle + ": sent " + sent +
             (poured ? " (it was fuelling; its sale still ends it)" : "") +
             (kept ? "" : "; its line not written: " + why));
    if (!kept)
        return error_result(503, "journal not writable",
                            "nozzle " + nozzle + " was sent " + sent + " but the cancel was not kept (" + why + ")");
    r.body["authorization"] = id;
    r.body["register"] = name_or_null(name);
    r.body["sent"] = sent;
    // The letter the caller passed in, so the state before the stop or block, not after it.
    r.body["nozzle_state"] = letter == '?' ? std::string("unknown") : std::string(1, letter);
    r.body["sale"] = poured ? "due" : "none";
    return r;
}

namespace {

// Why a command may not go on another register's authorisation: a preset
// changes its limit; a free, or a call of an export that authorises or
// frees (what: its name), lets it pour.
std::string held_reason(const std::string& what) {
    if (what == "preset") return "a preset would change the limit that register gave it";
    if (what == "free") return "a free would let it pour for that register";
    return what + " would let it pour, or change its limit, for that register";
}

}  // namespace

std::optional<Result> AuthDesk::held_refusal(const std::string& nozzle, const std::string& name, const char* what) {
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::Authorization* h = book_.holder(nozzle);
    // Names are compared as they are, so a request without a register passes a hold that has none
    // either.
    if (!h || h->name == name) return std::nullopt;
    cli::AuthDecision d;
    d.verdict = cli::AuthDecision::Verdict::conflict;
    d.held = h;
    d.reason = "nozzle " + nozzle + " is held by authorisation " + std::to_string(h->id) + " (" + who(h->name) +
               "): " + held_reason(what);
    log_line("refused: " + who(name) + " " + what + " nozzle " + nozzle + ": " + d.reason);
    return conflict_result(d, "held by another register");
}

void AuthDesk::note_read() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_;
}

void AuthDesk::annotate(cli::StoredSale& sale) {
    std::lock_guard<std::mutex> lock(mutex_);
    const cli::Authorization* h = book_.holder(sale.nozzle);
    if (!h) return;
    // Read before the controller took it: a sale of an earlier fuelling.
    if (const auto it = opened_at_read_.find(h->id); it != opened_at_read_.end() && it->second >= reads_) return;
    // An authorisation with no entry in the map, such as one replayed after a restart, skips the
    // read test and gets the sale.
    book_.attach(sale);
}

void AuthDesk::stored(const cli::StoredSale& sale) {
    // Zero means annotate linked no authorisation, so there is nothing to end.
    if (!sale.authorization) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (book_.apply(cli::sale_line(sale)))
        log_line("sale " + std::to_string(sale.seq) + " ends authorisation " + std::to_string(sale.authorization) +
                 " (" + who(sale.authorized_by) + ")");
}

}  // namespace vn::server
