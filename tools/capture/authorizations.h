// A register's authorisation of a nozzle, as the journal keeps it: lines of
// the kind "auth", each naming the authorisation by its id, and the sale
// that ends one naming it on its own line.
//
//   auth id=7 step=asked t=1734950100000000 nozzle=02 register=till-1 limit=amount:50.00 *...
//   auth id=7 step=open t=1734950100200000 *...
//   sale seq=16 ... authorization=7 register=till-1 ... *...
//
// or, instead of its sale:
//
//   auth id=7 step=refused t=... status=409 *...            the controller refused it (another status: no answer)
//   auth id=7 step=cancelled t=... register=till-1 sent=BloqueiaBico sale=none *...
//   auth id=7 step=cancelled t=... register=till-1 sent=ParaBomba sale=due *...
//
// "asked" is written and made durable before the preset and the
// authorisation go to the controller: its id is taken once it is on the
// disk, so no id is ever given twice, whatever the power does. "open" once
// the controller took it: from then on it holds its nozzle against other
// registers, and the next sale stored for that nozzle ends it (the id and
// the register on the sale's line, so the link is as durable as the sale
// and never a line of its own that a power loss could separate from it).
// An authorisation opened on a nozzle that another one holds replaces it.
// A cancel while the nozzle fuels stops it and leaves the sale of what was
// poured to come ("due"): that sale still ends it; a cancel of it again
// once the nozzle is idle ends it without one (nothing was poured, so no
// sale comes). An authorisation found
// asked but never answered when the journal is read again is "unanswered":
// the server does not know whether the controller took it, holds nothing
// for it, and no sale takes its id; so is one whose command had no answer.
//
// Pure code: no files, no clock (times come in).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"

namespace vn::cli {

inline constexpr std::string_view kAuthKind = "auth";

struct Authorization {
    enum class State {
        asked,  // written, the controller not answered yet
        open,   // the controller took it: it holds its nozzle until its sale
        due,    // cancelled while its nozzle fuelled: its sale is still to come
        ended,  // by its sale, refused, cancelled, replaced or unanswered (end)
    };
    std::int64_t id = 0;
    std::int64_t time_us = 0;  // asked
    std::string nozzle;        // "02"
    std::string name;          // the register ("" none named)
    std::string limit;         // "amount:50.00", "volume:20", "" none
    State state = State::asked;
    std::int64_t opened_us = 0;
    // due and ended: "sale", "refused", "cancelled", "replaced", "unanswered".
    std::string end;
    std::int64_t ended_us = 0;
    std::int64_t sale_seq = 0;     // the sale that ended it
    std::int64_t replaced_by = 0;  // the authorisation that replaced it
    std::string cancelled_by;      // the register that cancelled it
    std::string sent;              // cancelled: the command sent ("ParaBomba", "BloqueiaBico")
};

std::string_view auth_state_name(Authorization::State state);

// What the rules say of a register's authorisation or cancel.
struct AuthDecision {
    enum class Verdict {
        go,        // write the line, send the commands
        unknown,   // 404: no authorisation has that id
        conflict,  // 409: another register holds it, or it has ended
    };
    Verdict verdict = Verdict::go;
    const Authorization* held = nullptr;  // conflict: the authorisation in the way
    std::string reason;                   // conflict, unknown: for people
};

class Authorizations {
public:
    // Every "auth" line and every sale line of a journal, in order; the
    // authorisations left asked end as "unanswered". Damaged lines that may
    // have held an id count toward next_id (ParsedJournal).
    static Authorizations replay(const ParsedJournal& journal);

    // Above every id the journal may hold, legible or not.
    std::int64_t next_id() const { return next_id_; }
    const Authorization* find(std::int64_t id) const;
    // The authorisation that holds a nozzle: open, or due; null when none.
    const Authorization* holder(std::string_view nozzle) const;
    std::vector<Authorization> all() const;

    // Whether register `name` may authorise the nozzle now: not while
    // another register's holds it (nor while one's sale is due); the same
    // register authorising again replaces its own, except while the nozzle
    // fuels under it (fuelling: as the forecourt last saw it).
    AuthDecision may_authorize(std::string_view nozzle, std::string_view name, bool fuelling) const;
    // Whether register `name` may cancel authorisation `id`: an open one,
    // or one cancelled whose sale is due (again: what it sends then says
    // whether it still is), of the same register.
    AuthDecision may_cancel(std::int64_t id, std::string_view name) const;

    // The lines, as the server writes them.
    static Line asked_line(std::int64_t id, std::int64_t t_us, const std::string& nozzle, const std::string& name,
                           const std::string& limit);
    static Line open_line(std::int64_t id, std::int64_t t_us);
    static Line refused_line(std::int64_t id, std::int64_t t_us, unsigned status);
    static Line cancelled_line(std::int64_t id, std::int64_t t_us, const std::string& name, const std::string& sent,
                               bool sale_due);

    // A durable line applied by the rules: an "auth" line, or a sale line
    // that names an authorisation. false (nothing changed) when the rules
    // refuse it, or it is of another kind.
    bool apply(const Line& line);
    // The sale about to be stored: the id and register of its nozzle's
    // holder, when one holds it. A sale presented again after its
    // acknowledgement (again_of) takes none: its fuelling's authorisation
    // was ended by the sale it doubles.
    void attach(StoredSale& sale) const;

private:
    Authorization* mutable_find(std::int64_t id);
    std::map<std::int64_t, Authorization> by_id_;
    // Each nozzle's holder (open or due): one at a time, an open one
    // replacing the one before.
    std::map<std::string, std::int64_t, std::less<>> held_;
    std::int64_t next_id_ = 1;
};

}  // namespace vn::cli
