// veltranova-collect: the head office's collector. Reads every station's
// sales into PostgreSQL, each exactly once (collector.h, store.h), and
// shows per station how far the database is (status).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <nlohmann/json.hpp>

#include "build_id.h"
#include "collector.h"
#include "config.h"
#include "pool.h"
#include "store.h"

using namespace vn::collect;

namespace {

// With a reason the text goes to stderr, without one to stdout. The result is 2 either way, so the
// caller that was asked for help ignores it and returns 0.
int usage(const char* why) {
    if (why) std::fprintf(stderr, "veltranova-collect: %s\n\n", why);
    std::fprintf(why ? stderr : stdout,
                 "usage: veltranova-collect --config FILE              collect every station's sales\n"
                 "       veltranova-collect --config FILE migrate      create or migrate the schema, then stop\n"
                 "       veltranova-collect --config FILE status [--json]  per station: cursor, lag, last error\n"
                 "       veltranova-collect --version\n"
                 "\n"
                 "FILE is JSON: {\"database\": \"LIBPQ CONNECTION STRING\",\n"
                 "               \"stations\": [{\"name\": \"north-01\", \"url\": \"http://HOST:8771\", \"token\": "
                 "\"...\"}, ...],\n"
                 "               \"database_connections\": 4, \"retry_max_seconds\": 30, \"page_size\": 1000}\n"
                 "(the last three optional). See docs/chain.md.\n");
    return 2;
}

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", s);
    return buf;
}

// Asks the database alone, through a Store of its own and without the pool, and only about the
// stations in the configuration. Returns 0, or 4 when the database gives an error.
int status(const Config& config, bool json) {
    Store store(config.database);
    std::vector<std::string> names;
    for (const StationConfig& s : config.stations) names.push_back(s.name);
    std::string error;
    const std::vector<StatusRow> rows = store.status(names, error);
    if (!error.empty()) {
        std::fprintf(stderr, "veltranova-collect: the database: %s\n", error.c_str());
        return 4;
    }
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const StatusRow& r : rows) {
            // The lag is held at 0 or above, since the station's last number may be behind the
            // cursor: 120 against a cursor of 125 shows 0, not -5. lag_seconds is null when the
            // row has no caught_up_age, so that it is not taken for a lag of zero.
            nlohmann::json o = {{"station", r.name},
                                {"known", r.known},
                                {"cursor", r.cursor},
                                {"station_last_seq", r.station_last_seq},
                                {"lag_sales", std::max<std::int64_t>(0, r.station_last_seq - r.cursor)},
                                {"lag_seconds", r.caught_up_age ? nlohmann::json(*r.caught_up_age) : nullptr},
                                {"unsettled", r.unsettled},
                                {"last_contact_at", r.last_contact_at},
                                {"last_error", r.last_error},
                                {"last_error_at", r.last_error_at},
                                {"alarm", r.alarm}};
            out.push_back(o);
        }
        std::printf("%s\n", out.dump().c_str());
        return 0;
    }
    // The headings are an ordinary first row, so they count towards the column widths too.
    std::vector<std::vector<std::string>> table = {
        {"station", "cursor", "station's", "lag sales", "lag s", "unsettled", "last contact", "last error"}};
    for (const StatusRow& r : rows) {
        // A station without a known row has no figures; dashes keep it from looking like one that
        // stands at 0.
        if (!r.known) {
            table.push_back({r.name, "-", "-", "-", "-", "-", "never", "not collected yet"});
            continue;
        }
        // An alarm hides the last error. The time is added to an ordinary error only, as
        // last_error_at belongs to that.
        std::string err = r.alarm.empty() ? r.last_error : "ALARM: " + r.alarm;
        if (!err.empty() && !r.last_error_at.empty() && r.alarm.empty()) err += " (" + r.last_error_at + ")";
        table.push_back({r.name, std::to_string(r.cursor), std::to_string(r.station_last_seq),
                         std::to_string(std::max<std::int64_t>(0, r.station_last_seq - r.cursor)),
                         r.caught_up_age ? seconds_text(*r.caught_up_age) : "never", std::to_string(r.unsettled),
                         r.last_contact_at.empty() ? "never" : r.last_contact_at, err.empty() ? "-" : err});
    }
    std::vector<std::size_t> width(table[0].size(), 0);
    for (const auto& row : table)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    for (const auto& row : table) {
        std::string line;
        // Each cell is filled up to its column's width plus two blanks, except the last, which
        // gets none: "north-01" in a column 9 wide is followed by 3.
        for (std::size_t c = 0; c < row.size(); ++c)
            line += row[c] + (c + 1 < row.size() ? std::string(width[c] - row[c].size() + 2, ' ') : "");
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// Until the schema is there: a database that is not up yet at boot is
// waited for, as a station is.
bool migrate(const Config& config, bool wait) {
    Store store(config.database);
    // Counting starts at 1 because retry_delay_ms gives no wait at all for 0; the first retry thus
    // comes after one second.
    for (int failures = 1;; ++failures) {
        std::vector<std::string> applied;
        const Outcome o = store.migrate(migrations(), applied);
        // Logged before the outcome is looked at, so that steps applied ahead of a failure are
        // reported too.
        for (const std::string& name : applied) log_line("schema: applied " + name);
        if (o.ok) return true;
        // A refusal is known only by its wording. These two phrases have to match the errors of
        // Store::migrate: reworded there, a refusal would be retried without end when wait is set.
        const bool refused =
            o.error.find("newer than") != std::string::npos || o.error.find("differs") != std::string::npos;
        log_line("schema: " + o.error);
        if (refused || !wait) return false;
        const long long ms = retry_delay_ms(failures, config.retry_max_seconds);
        // Blocks the calling thread. That holds nothing up in main, where the io_context and the
        // pool are made only after this returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace

// Exit codes: 0 for success, 2 for bad arguments or a bad configuration, 4 when the database fails
// or refuses the schema.
int main(int argc, char** argv) {
    std::string config_path, command;
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(nullptr);
            return 0;
        } else if (a == "--version") {
            std::printf("veltranova-collect %s (build %s)\n", VN_VERSION_TEXT, VN_BUILD_ID);
            return 0;
        } else if (a == "--config" && i + 1 < argc) {
            // A --config with nothing after it does not get here and ends as an unknown argument.
            // Given twice, the last one counts.
            config_path = argv[++i];
        } else if ((a == "status" || a == "migrate") && command.empty()) {
            command = a;
        } else if (a == "--json" && command == "status") {
            // Accepted only after the word status: "--json status" is refused as an unknown
            // argument.
            json = true;
        } else {
            return usage(("unknown argument: " + a).c_str());
        }
    }
    if (config_path.empty()) return usage("--config FILE is needed");
    std::ifstream in(config_path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "veltranova-collect: cannot read %s\n", config_path.c_str());
        return 2;
    }
    std::stringstream text;
    // An empty file leaves the text empty, which parse_config refuses as not being a JSON object.
    text << in.rdbuf();
    const Parsed<Config> config = parse_config(text.str());
    if (!config.value) {
        std::fprintf(stderr, "veltranova-collect: %s: %s\n", config_path.c_str(), config.error.c_str());
        return 2;
    }
    if (command == "status") return status(*config.value, json);
    if (command == "migrate") return migrate(*config.value, false) ? 0 : 4;

    log_line(std::string("veltranova-collect ") + VN_VERSION_TEXT + " (build " + VN_BUILD_ID +
             "): " + std::to_string(config.value->stations.size()) + " stations, " +
             std::to_string(config.value->database_connections) + " database connections");
    // With wait set, false comes back only for a refused schema; other failures keep it trying.
    if (!migrate(*config.value, true)) return 4;
    boost::asio::io_context io(1);
    int result = 0;
    {
        // The inner block ends the pool before io. The pool's destructor still runs the queued
        // jobs, and these post their results to io, which must therefore outlive it.
        WriterPool pool(config.value->database, config.value->database_connections);
        Collector collector(io, *config.value, pool);
        boost::asio::signal_set signals(io, SIGINT, SIGTERM);
        // An error here means the wait was cancelled, not that a signal came.
        signals.async_wait([&](const boost::system::error_code& ec, int) {
            if (ec) return;
            log_line("stopping");
            collector.stop();
            // run() returns without waiting for the handlers still pending.
            io.stop();
        });
        // This only sets work going: no handler runs before io.run(), which then keeps this thread
        // until the signal handler stops it.
        collector.start();
        log_line("ready");
        io.run();
        // The pool finishes the jobs queued (a transaction either commits
        // or not: any moment is a safe one to stop).
    }
    log_line("stopped");
    return result;
}
