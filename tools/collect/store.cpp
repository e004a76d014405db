/*
 * Keeps the collected sales, the stations' cursors and the alarms in PostgreSQL through libpqxx.
 * Every public operation works in one transaction, and on an exception drops the connection and
 * hands back the error text, so the next call starts on a fresh connection. Storing a page or a
 * set of states follows one path: lock the station's row, read the sales concerned, let the
 * reconcile functions compare them with the station's, then write the resulting plan and commit. A
 * return before the commit rolls everything back. The prepared statements belong to the connection
 * and are made again after it is dropped.
 */
#include "store.h"

#include <algorithm>

#include <pqxx/pqxx>

#include "station_json.h"

namespace vn::collect {

namespace {

// The single quotes are part of the value, because it is spliced into SQL as a literal. US gives
// six digits, so a time reads back like 2026-12-25T15:30:01.123456Z, the form is_utc_time
// describes.
constexpr const char* kTimeFormat = "'YYYY-MM-DD\"T\"HH24:MI:SS.US\"Z\"'";

// libpqxx sends a null pointer as SQL NULL; the coalesce calls in the SELECTs turn it back into an
// empty text. The pointer belongs to s, so s must outlive the statement's call.
const char* null_if_empty(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// The authorisation's id, NULL when the sale ended none.
std::optional<std::int64_t> authorization_of(const Sale& s) {
    // 0 stands for none here, and "collected" reads NULL back as 0, so the value survives the
    // round trip.
    return s.authorization ? std::optional<std::int64_t>(s.authorization) : std::nullopt;
}

// Converting to UTC first keeps the text independent of the session's time zone. The argument goes
// into the SQL as it stands, so an expression works as well as a column: lock_station passes
// now().
std::string utc(const char* column) {
    return std::string("coalesce(to_char(") + column + " AT TIME ZONE 'UTC', " + kTimeFormat + "), '')";
}

// A failure's text, one line.
std::string what_of(const std::exception& e) {
    std::string w = e.what();
    while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
    for (char& c : w)
        if (c == '\n') c = ' ';
    return w;
}

void prepare(pqxx::connection& c) {
    // The parameters' order is that of the exec_prepared call in apply; change both together.
    // Volume, price, amount and totalizer travel as text and are cast to numeric by the database,
    // so no decimal passes through a floating-point number.
    c.prepare(
        "insert_sale",
        "INSERT INTO sales (station, seq, stored_at, link, layout, nozzle, volume, price, amount, date, time, "
        "duration, number, totalizer, status, checksum, continuity, continuity_detail, again_of, reply, "
        "acknowledged, acknowledged_at, sale_day, locked_by, lock_expires, cleared_by, payment, cleared_at, "
        "authorization_id, register) VALUES ($1, $2::bigint, $3::timestamptz, $4, $5, $6, $7::numeric, "
        "$8::numeric, $9::numeric, $10, $11, $12, $13::bigint, $14::numeric, $15, $16, $17, $18, $19::bigint, $20, "
        "$21, $22::timestamptz, $23::date, $24, $25::timestamptz, $26, $27, $28::timestamptz, $29::bigint, $30)");
    // Touches just what can change after a sale was stored: acknowledgement, lock, clearing,
    // authorisation and register. The measured values and the checksum stay as inserted.
    c.prepare("update_later",
              "UPDATE sales SET acknowledged = $3, acknowledged_at = $4::timestamptz, locked_by = $5, lock_expires = "
              "$6::timestamptz, cleared_by = $7, payment = $8, cleared_at = $9::timestamptz, authorization_id = "
              "$10::bigint, register = $11 WHERE station = $1 AND seq = $2::bigint");
    // sale_of reads these columns by position, so a column added or moved here must be added or
    // moved there too. The coalesce calls matter because converting a NULL to a string or integer
    // throws.
    const std::string columns = "seq, " + utc("stored_at") +
                                ", link, layout, nozzle, volume::text, price::text, amount::text, date, time, "
                                "duration, number, coalesce(totalizer::text, ''), status, checksum, continuity, "
                                "continuity_detail, coalesce(again_of, 0), reply, acknowledged, " +
                                utc("acknowledged_at") + ", coalesce(locked_by, ''), " + utc("lock_expires") +
                                ", coalesce(cleared_by, ''), coalesce(payment, ''), " + utc("cleared_at") +
                                ", coalesce(authorization_id, 0), coalesce(register, '')";
    c.prepare("collected", "SELECT " + columns +
                               " FROM sales WHERE station = $1 AND seq BETWEEN $2::bigint AND $3::bigint ORDER BY seq");
    c.prepare("collected_of",
              "SELECT " + columns + " FROM sales WHERE station = $1 AND seq = ANY($2::bigint[]) ORDER BY seq");
    // The station's row locked, and the database's time for the locks
    // that ran out.
    c.prepare("lock_station", "SELECT cursor_seq, " + utc("now()") + " FROM stations WHERE name = $1 FOR UPDATE");
    // Ends the locks in a range that the station no longer reports. Cleared sales, locks that
    // already ran out and the numbers in $4 are left alone. With an empty array the last condition
    // holds for every row, so all live locks of uncleared sales in the range end.
    c.prepare("unlocked",
              "UPDATE sales SET locked_by = NULL, lock_expires = NULL WHERE station = $1 AND seq BETWEEN $2::bigint "
              "AND $3::bigint AND cleared_by IS NULL AND lock_expires > now() AND seq <> ALL($4::bigint[])");
    // Four values in the order state_of reads them: the cursor, the lowest sale whose
    // acknowledgement is 'no' or 'unsure', the lowest uncleared sale, and the open alarm with the
    // lowest id. 0 or an empty text means there is none.
    c.prepare("state",
              "SELECT s.cursor_seq, coalesce((SELECT min(seq) FROM sales WHERE station = s.name AND acknowledged IN "
              "('no', 'unsure')), 0), coalesce((SELECT min(seq) FROM sales WHERE station = s.name AND cleared_by IS "
              "NULL), 0), coalesce((SELECT detail FROM alarms WHERE station = s.name AND resolved_at IS NULL ORDER BY "
              "id LIMIT 1), '') FROM stations s WHERE s.name = $1");
}

// A bigint[] literal of the sales' numbers.
std::string seq_array(const std::vector<Sale>& sales) {
    std::string out = "{";
    // The size is 1 while only the brace is there, so the first number gets no comma: 7 and 9 give
    // {7,9}, no sales give {}.
    for (const Sale& s : sales) out += (out.size() > 1 ? "," : "") + std::to_string(s.seq);
    return out + "}";
}

Sale sale_of(const pqxx::row& r) {
    Sale s;
    // Counts through the column list of prepare; the reads below must stay in that order,
    // including the fields inside the loops' lists.
    int i = 0;
    s.seq = r[i++].as<std::int64_t>();
    for (std::string* t :
         {&s.stored_at, &s.link, &s.layout, &s.nozzle, &s.volume, &s.price, &s.amount, &s.date, &s.time, &s.duration})
        *t = r[i++].as<std::string>();
    s.number = r[i++].as<std::int64_t>();
    for (std::string* t : {&s.totalizer, &s.status, &s.checksum, &s.continuity, &s.continuity_detail})
        *t = r[i++].as<std::string>();
    s.again_of = r[i++].as<std::int64_t>();
    s.reply = r[i++].as<std::string>();
    s.acknowledged = r[i++].as<std::string>();
    s.acknowledged_at = r[i++].as<std::string>();
    for (std::string* t : {&s.locked_by, &s.lock_expires, &s.cleared_by, &s.payment, &s.cleared_at})
        *t = r[i++].as<std::string>();
    s.authorization = r[i++].as<std::int64_t>();
    s.register_name = r[i++].as<std::string>();
    return s;
}

// exec_prepared1 throws unless exactly one row comes back, so the station's row must exist. Run
// inside the caller's transaction, it sees that transaction's own uncommitted writes.
StationState state_of(pqxx::transaction_base& t, const std::string& station) {
    const pqxx::row r = t.exec_prepared1("state", station);
    return StationState{r[0].as<std::int64_t>(), r[1].as<std::int64_t>(), r[2].as<std::int64_t>(),
                        r[3].as<std::string>()};
}

// Writes the whole changeable part of the row, so s must be the complete sale and not just the
// differences: an empty lock, clearing or register field sets its column to NULL.
void update_later(pqxx::transaction_base& t, const std::string& station, const Sale& s) {
    t.exec_prepared("update_later", station, s.seq, s.acknowledged, null_if_empty(s.acknowledged_at),
                    null_if_empty(s.locked_by), null_if_empty(s.lock_expires), null_if_empty(s.cleared_by),
                    null_if_empty(s.payment), null_if_empty(s.cleared_at), authorization_of(s),
                    null_if_empty(s.register_name));
}

// The alarm of a plan, in its transaction.
void raise_alarm(pqxx::transaction_base& t, const std::string& station, const Alarm& alarm) {
    // The conflict target needs a partial unique index on station and kind for unresolved alarms.
    // While one alarm of a kind is open, another of that kind adds no row and the first detail
    // stays.
    t.exec_params(
        "INSERT INTO alarms (station, kind, seq, detail) VALUES ($1, $2, $3, $4) "
        "ON CONFLICT (station, kind) WHERE resolved_at IS NULL DO NOTHING",
        station, alarm.kind, alarm.seq, alarm.detail);
    // Runs even when the insert above did nothing, so last_error shows the latest detail while the
    // alarm row keeps the first.
    t.exec_params("UPDATE stations SET last_error = $2, last_error_at = now() WHERE name = $1", station,
                  "alarm: " + alarm.detail);
}

// The station's row, locked for the transaction: its cursor and the
// database's time now (utc). nullopt when the station has no row.
struct LockedStation {
    std::int64_t cursor = 0;
    std::string now;
};
// The row lock lasts until the transaction ends, so two writers for one station take turns.
// PostgreSQL's now() is the transaction's start, hence the time returned here equals the now() in
// the later statements of the same transaction.
std::optional<LockedStation> lock_station(pqxx::transaction_base& t, const std::string& station) {
    const pqxx::result locked = t.exec_prepared("lock_station", station);
    if (locked.empty()) return std::nullopt;
    return LockedStation{locked[0][0].as<std::int64_t>(), locked[0][1].as<std::string>()};
}

Applied applied(Applied::Kind kind, std::string message) {
    Applied out;
    out.kind = kind;
    out.message = std::move(message);
    return out;
}

// A plan's alarm raised and committed, nothing else stored.
Applied alarmed(pqxx::work& t, const std::string& station, const Alarm& alarm) {
    // Commits whatever the transaction holds, so it must be called before any of the plan's sales
    // are written.
    raise_alarm(t, station, alarm);
    t.commit();
    return applied(Applied::Kind::alarm, alarm.detail);
}

}  // namespace

struct Store::Connection {
    explicit Connection(const std::string& conninfo) : c(conninfo) {}
    pqxx::connection c;
};

// Only keeps the connection string; the first operation connects, so an unreachable database shows
// up there as a failed result.
Store::Store(std::string conninfo) : conninfo_(std::move(conninfo)) {}
// Defined here, where Connection is a complete type, as destroying conn_ requires.
Store::~Store() = default;

// Connects when there is no connection or the last one was closed. The reference is good until the
// next drop().
Store::Connection& Store::connection() {
    if (conn_ && !conn_->c.is_open()) drop();
    if (!conn_) {
        // conn_ is set before the timeout is. Should the SET throw, the caller's catch drops the
        // connection, so none stays in use without its timeout. A nontransaction makes the setting
        // last for the session.
        conn_ = std::make_unique<Connection>(conninfo_);
        // Every statement at most a minute: a database that hangs is a
        // failure to retry, not a collector that hangs.
        pqxx::nontransaction(conn_->c).exec("SET statement_timeout = '60s'");
    }
    return *conn_;
}

// For operations that need the statements, whose tables migrate creates; migrate and status must
// work without those tables and use connection() instead. connection() has to come first, since it
// may drop a closed connection and reset prepared_.
Store::Connection& Store::prepared() {
    Connection& c = connection();
    if (!prepared_) {
        prepare(c.c);
        prepared_ = true;
    }
    return c;
}

// The two change together: a new connection knows none of the old one's prepared statements.
void Store::drop() {
    conn_.reset();
    prepared_ = false;
}

// All migrations share one transaction, so a failure in the third also undoes the first two. Names
// enter applied before the commit and count only when the outcome is true.
Outcome Store::migrate(const std::vector<Migration>& all, std::vector<std::string>& applied) {
    try {
        pqxx::work t(connection().c);
        // Held until the transaction ends. A second program starting at the same time waits here,
        // then finds the first one's migrations recorded and skips them. It must precede the
        // table's creation.
        t.exec("SELECT pg_advisory_xact_lock(7731020501)");
        t.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
            "checksum text NOT NULL, applied_at timestamptz NOT NULL DEFAULT now())");
        int highest_known = 0;
        for (const Migration& m : all) highest_known = std::max(highest_known, m.version);
        const pqxx::row top = t.exec1("SELECT coalesce(max(version), 0) FROM schema_migrations");
        // A database at version 5 is refused by a program that knows up to 4. A new database
        // counts as 0 and passes.
        if (top[0].as<int>() > highest_known)
            return Outcome{false, "the database's schema is at version " + top[0].as<std::string>() +
                                      ", newer than this program's " + std::to_string(highest_known)};
        for (const Migration& m : all) {
            const pqxx::result r = t.exec_params("SELECT checksum = md5($2) FROM schema_migrations WHERE version = $1",
                                                 m.version, std::string(m.sql));
            // An applied migration's text is fixed: even a changed space alters its md5 and stops
            // the start. Put schema changes in a new migration.
            if (!r.empty()) {
                if (!r[0][0].as<bool>())
                    return Outcome{
                        false, "migration " + std::string(m.name) + " differs from the one applied to the database"};
                continue;
            }
            // Migrations run in the order of the list, which is not sorted here. Their SQL must be
            // allowed inside a transaction block, which rules out CREATE INDEX CONCURRENTLY.
            t.exec(m.sql);
            t.exec_params("INSERT INTO schema_migrations (version, name, checksum) VALUES ($1, $2, md5($3))", m.version,
                          std::string(m.name), std::string(m.sql));
            applied.push_back(m.name);
        }
        t.commit();
        if (!applied.empty()) drop();  // prepared statements see the new tables
        return Outcome{true, {}};
    } catch (const std::exception& e) {
        drop();
        return Outcome{false, what_of(e)};
    }
}

Loaded Store::load(const std::string& station) {
    try {
        pqxx::work t(prepared().c);
        // Creates the row that apply and apply_states lock; without it they answer stale. An
        // existing row keeps its cursor.
        t.exec_params("INSERT INTO stations (name) VALUES ($1) ON CONFLICT DO NOTHING", station);
        Loaded l;
        l.state = state_of(t, station);
        t.commit();
        return l;
    } catch (const std::exception& e) {
        drop();
        return Loaded{std::nullopt, what_of(e)};
    }
}

Applied Store::apply(const std::string& station, std::optional<std::int64_t> anchor, const std::vector<Sale>& page,
                     std::int64_t station_last, bool caught_up) {
    Applied out;
    try {
        pqxx::work t(prepared().c);
        // The lock comes before the sales are read, so neither the cursor nor the rows compared
        // can be changed by another apply before this one commits.
        const std::optional<LockedStation> row = lock_station(t, station);
        if (!row) return applied(Applied::Kind::stale, "the station has no row");
        const std::int64_t cursor = row->cursor;
        const std::string& now = row->now;
        std::vector<Sale> collected;
        // The rows the page covers, and the anchor it must start with.
        if (!page.empty() || anchor) {
            // The page is taken to rise by seq, so its ends bound it. Anchor 10 with sales 11 to
            // 20 reads 10 to 20; anchor 10 with an empty page reads just 10; without an anchor the
            // page alone sets the range.
            const std::int64_t lo = page.empty() ? *anchor
                                    : anchor     ? std::min(*anchor, page.front().seq)
                                                 : page.front().seq;
            const std::int64_t hi = page.empty() ? *anchor
                                    : anchor     ? std::max(*anchor, page.back().seq)
                                                 : page.back().seq;
            for (const pqxx::row& r : t.exec_prepared("collected", station, lo, hi)) collected.push_back(sale_of(r));
        }
        const Plan plan = reconcile(cursor, anchor, collected, page, now);
        if (plan.kind == Plan::Kind::stale) return applied(Applied::Kind::stale, plan.why);
        // Nothing of the page is written before this point, so an alarm leaves the cursor where it
        // was.
        if (plan.kind == Plan::Kind::alarm) return alarmed(t, station, plan.alarm);
        // Starting from the cursor keeps a page without inserts from moving it back. With cursor
        // 20 and inserts 21 and 22 it ends at 22.
        std::int64_t top = cursor;
        for (const Sale& s : plan.inserts) {
            // "25/12/2026" gives 2026-12-25; "31/02/2026" is no real date and gives NULL, while
            // the date column keeps the controller's text. day and again are named variables
            // because the statement gets pointers into them.
            const std::optional<std::string> day = sale_day(s.date);
            const std::string again = s.again_of ? std::to_string(s.again_of) : std::string();
            t.exec_prepared("insert_sale", station, s.seq, s.stored_at, s.link, s.layout, s.nozzle, s.volume, s.price,
                            s.amount, s.date, s.time, s.duration, s.number, null_if_empty(s.totalizer), s.status,
                            s.checksum, s.continuity, s.continuity_detail, null_if_empty(again), s.reply,
                            s.acknowledged, null_if_empty(s.acknowledged_at), day ? day->c_str() : nullptr,
                            null_if_empty(s.locked_by), null_if_empty(s.lock_expires), null_if_empty(s.cleared_by),
                            null_if_empty(s.payment), null_if_empty(s.cleared_at), authorization_of(s),
                            null_if_empty(s.register_name));
            top = std::max(top, s.seq);
        }
        for (const Sale& s : plan.updates) update_later(t, station, s);
        // greatest keeps station_last_seq from falling: 20 stored, 18 reported and a new cursor of
        // 22 give 22. When caught_up is false the earlier caught_up_at stays. Success clears
        // last_error but leaves last_error_at.
        t.exec_params(
            "UPDATE stations SET cursor_seq = $2, station_last_seq = greatest(station_last_seq, $3, $2), "
            "caught_up_at = CASE WHEN $4 THEN now() ELSE caught_up_at END, last_contact_at = now(), "
            "last_error = NULL WHERE name = $1",
            station, top, station_last, caught_up);
        // Read after the writes and before the commit, so the state returned includes this page.
        out.state = state_of(t, station);
        t.commit();
        out.kind = Applied::Kind::stored;
        out.inserted = plan.inserts.size();
        out.updated = plan.updates.size();
        return out;
    } catch (const std::exception& e) {
        drop();
        return applied(Applied::Kind::failed, what_of(e));
    }
}

// Brings stored sales up to date without inserting any or moving the cursor. With locked_within,
// sales must name every sale still locked in that range, because the other live locks there are
// ended.
Applied Store::apply_states(const std::string& station, const std::vector<Sale>& sales,
                            std::optional<Range> locked_within) {
    Applied out;
    try {
        pqxx::work t(prepared().c);
        const std::optional<LockedStation> row = lock_station(t, station);
        if (!row) return applied(Applied::Kind::stale, "the station has no row");
        const std::int64_t cursor = row->cursor;
        const std::string& now = row->now;
        std::vector<Sale> collected;
        if (!sales.empty())
            for (const pqxx::row& r : t.exec_prepared("collected_of", station, seq_array(sales)))
                collected.push_back(sale_of(r));
        const Plan plan = reconcile_states(cursor, collected, sales, now);
        if (plan.kind == Plan::Kind::alarm) return alarmed(t, station, plan.alarm);
        for (const Sale& s : plan.updates) update_later(t, station, s);
        out.updated = plan.updates.size();
        // With range 1 to 50 and sales 7 and 9, a live lock on 12 is ended and those on 7 and 9
        // stay. An empty sales list still gets here and ends the range's live locks. These rows
        // add to the updated count.
        if (locked_within)
            out.updated += static_cast<std::size_t>(
                t.exec_prepared("unlocked", station, locked_within->first, locked_within->last, seq_array(sales))
                    .affected_rows());
        out.state = state_of(t, station);
        t.commit();
        out.kind = Applied::Kind::stored;
        return out;
    } catch (const std::exception& e) {
        drop();
        return applied(Applied::Kind::failed, what_of(e));
    }
}

Outcome Store::touch(const std::string& station, std::int64_t station_last) {
    try {
        pqxx::work t(connection().c);
        // An UPDATE's right-hand sides see the old row, so greatest is repeated in the CASE. With
        // cursor 20, a reported 20 renews caught_up_at; a reported 21 leaves it to age.
        t.exec_params(
            "UPDATE stations SET station_last_seq = greatest(station_last_seq, $2), last_contact_at = now(), "
            "caught_up_at = CASE WHEN cursor_seq >= greatest(station_last_seq, $2) THEN now() ELSE caught_up_at END "
            "WHERE name = $1",
            station, station_last);
        t.commit();
        return Outcome{true, {}};
    } catch (const std::exception& e) {
        drop();
        return Outcome{false, what_of(e)};
    }
}

Outcome Store::note_error(const std::string& station, const std::string& error) {
    try {
        pqxx::work t(connection().c);
        // last_contact_at is left alone, so an error does not count as contact. The text stays
        // until apply next stores a page; touch does not clear it.
        t.exec_params("UPDATE stations SET last_error = $2, last_error_at = now() WHERE name = $1", station,
                      error.substr(0, 1000));
        t.commit();
        return Outcome{true, {}};
    } catch (const std::exception& e) {
        drop();
        return Outcome{false, what_of(e)};
    }
}

// Gives one row per name, in the order asked. On a failure error is set and the rows finished
// before it are still returned, so check error before relying on the list.
std::vector<StatusRow> Store::status(const std::vector<std::string>& stations, std::string& error) {
    std::vector<StatusRow> rows;
    try {
        pqxx::work t(connection().c);
        // Before the collector's first start there is no schema: nothing is
        // known of any station yet.
        const bool schema = !t.exec1("SELECT to_regclass('stations') IS NULL")[0].as<bool>();
        for (const std::string& name : stations) {
            StatusRow row;
            row.name = name;
            // to_regclass yields NULL for a missing table where a plain query would fail and abort
            // the transaction.
            if (!schema) {
                rows.push_back(std::move(row));
                continue;
            }
            // The age is 0 when the cursor has reached the station's last sale and that was
            // confirmed under 15 seconds ago; confirmed 40 seconds ago, it is 40. A cursor at 19
            // of 20 shows the true age even at 10 seconds.
            const pqxx::result r = t.exec_params(
                "SELECT s.cursor_seq, s.station_last_seq, "
                "(SELECT count(*) FROM sales WHERE station = s.name AND acknowledged IN ('no', 'unsure')), "
                "CASE WHEN s.cursor_seq >= s.station_last_seq AND now() - s.caught_up_at < interval '15 seconds' "
                "THEN 0 ELSE extract(epoch FROM now() - s.caught_up_at)::float8 END, coalesce(s.last_error, ''), " +
                    utc("s.last_error_at") + ", " + utc("s.last_contact_at") +
                    ", coalesce((SELECT detail FROM alarms WHERE station = s.name AND resolved_at IS NULL ORDER BY "
                    "id LIMIT 1), '') FROM stations s WHERE s.name = $1",
                name);
            if (!r.empty()) {
                const pqxx::row& x = r[0];
                row.known = true;
                row.cursor = x[0].as<std::int64_t>();
                row.station_last_seq = x[1].as<std::int64_t>();
                row.unsettled = x[2].as<std::int64_t>();
                // NULL means the station has never been caught up; converting it would throw, so
                // the field keeps its default.
                if (!x[3].is_null()) row.caught_up_age = x[3].as<double>();
                row.last_error = x[4].as<std::string>();
                row.last_error_at = x[5].as<std::string>();
                row.last_contact_at = x[6].as<std::string>();
                row.alarm = x[7].as<std::string>();
            }
            rows.push_back(std::move(row));
        }
        t.commit();
    } catch (const std::exception& e) {
        drop();
        error = what_of(e);
    }
    return rows;
}

}  // namespace vn::collect
