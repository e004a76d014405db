// The database side (PostgreSQL through libpqxx): the schema's migrations,
// a station's state, and the one transaction that stores a station's sales
// with its cursor. Each Store owns one connection, opened on first use and
// again after it broke; every call returns an outcome with the reason of a
// failure, nothing throws out of it.
//
// Not thread-safe: one Store per thread (the writer pool gives each of its
// threads its own).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reconcile.h"
#include "sale.h"

namespace vn::collect {

// One versioned SQL file of sql/, built into the program.
struct Migration {
    int version;
    const char* name;
    const char* sql;
};
const std::vector<Migration>& migrations();

// What the database says of a station.
struct StationState {
    std::int64_t cursor = 0;           // the highest seq collected
    std::int64_t first_unsettled = 0;  // the lowest collected seq whose acknowledgement is not known, 0: none
    std::int64_t first_uncleared = 0;  // the lowest collected seq not cleared, 0: none
    std::string alarm;                 // an open alarm's detail; empty: none
};

struct Outcome {
    bool ok = false;
    std::string error;
};

struct Loaded {
    std::optional<StationState> state;  // none: error says why
    std::string error;
};

struct Applied {
    enum class Kind {
        stored,  // the plan's rows and the cursor are committed
        alarm,   // nothing stored; an alarm raised (or one already open)
        stale,   // nothing stored; the database was not as the reader thought: load again
        failed,  // the database failed; whether the transaction committed is unknown: load again
    };
    Kind kind = Kind::failed;
    StationState state;  // for stored
    std::size_t inserted = 0, updated = 0;
    std::string message;  // the alarm's detail, or what failed
};

// A station as status shows it.
struct StatusRow {
    std::string name;
    bool known = false;  // the collector has written about it
    std::int64_t cursor = 0, station_last_seq = 0, unsettled = 0;
    std::optional<double> caught_up_age;  // seconds since the collector last had every sale
    std::string last_error, last_error_at, last_contact_at, alarm;
};

class Store {
public:
    explicit Store(std::string conninfo);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Applies the migrations the database lacks, in one transaction under
    // an advisory lock (collectors starting at once wait for each other).
    // Refuses a database that holds a version this program does not know,
    // or a known version whose text changed.
    Outcome migrate(const std::vector<Migration>& all, std::vector<std::string>& applied);

    Loaded load(const std::string& station);

    // In one transaction: locks the station's row, reads its cursor and the
    // collected rows in the page's range, reconciles (reconcile.h), and
    // stores the new rows, the changed acknowledgements and the cursor, or
    // raises the alarm. station_last: the highest seq the station was seen
    // to have; caught_up: the page was the station's last.
    Applied apply(const std::string& station, std::optional<std::int64_t> anchor, const std::vector<Sale>& page,
                  std::int64_t station_last, bool caught_up);

    // In one transaction as apply, for sales the station showed for their
    // state alone (reconcile_states): updates their rows. With locked_within,
    // sales is every sale the station had locked when it was read, and a
    // lock in that range that still lasts in a row, on a sale not among
    // them, was taken off at the station: it is removed (the last lock kept
    // for a sale is only the one that ran out).
    struct Range {
        std::int64_t first = 0, last = 0;
    };
    Applied apply_states(const std::string& station, const std::vector<Sale>& sales,
                         std::optional<Range> locked_within);

    // The station answered and the collector has everything up to
    // station_last (when its cursor is there): caught_up_at and
    // last_contact_at are now.
    Outcome touch(const std::string& station, std::int64_t station_last);
    Outcome note_error(const std::string& station, const std::string& error);

    std::vector<StatusRow> status(const std::vector<std::string>& stations, std::string& error);

private:
    struct Connection;  // libpqxx's, kept out of this header
    Connection& connection();
    Connection& prepared();  // with the statements of apply and load
    void drop();

    std::string conninfo_;
    std::unique_ptr<Connection> conn_;
    bool prepared_ = false;
};

}  // namespace vn::collect
