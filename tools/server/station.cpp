/*
 * Runs the one controller thread and keeps the model of the forecourt that it updates. Other
 * threads hand work in through post, and the thread takes it between sale reads and while it
 * waits, together with the periodic poll of states, displays and prices. What changes is written
 * under state_mutex_, turned into JSON there and published to the event clients after the lock is
 * released. The job queue has its own mutex. open_journal has to succeed before start, because the
 * thread uses the opened journal and the replayed sales at once.
 */
#include "station.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "call.h"
#include "capture_adapter.h"
#include "exports.h"
#include "journal_export.h"

namespace vn::server {

using nlohmann::json;

namespace {

// Keeps lines from different threads from mixing.
std::mutex g_log_mutex;

// The clock for deadlines, backoff and queue waits, which a change of the system time must not
// move. Times shown to clients come from wall_us instead.
std::int64_t mono_us() { return cli::os::monotonic_us(); }

// Zero stands for "not yet" in the time fields and reads as null in the JSON.
json time_or_null(std::int64_t us) { return us ? json(cli::utc_text(us)) : json(nullptr); }

// Waits between failed opens double from here: 1, 2, 4, 8, 16 seconds, then 30, as 32 is over the
// maximum.
constexpr int kBackoffFirstMs = 1000;
constexpr int kBackoffMaxMs = 30000;
// With this many jobs waiting, post refuses the next one.
constexpr std::size_t kQueueLimit = 256;
constexpr std::int64_t kPollAfterCommandUs = 50000;

}  // namespace

void log_line(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    std::string t = cli::utc_text(cli::os::wall_us());
    // Date and time down to the milliseconds take 23 characters; the cut drops all that follows,
    // so the Z is added again.
    if (t.size() > 23) t = t.substr(0, 23) + "Z";  // milliseconds are enough here
    std::fprintf(stdout, "%s %s\n", t.c_str(), text.c_str());
    std::fflush(stdout);
}

Result error_result(unsigned status, const std::string& error, const std::string& detail) {
    return {status, json{{"error", error}, {"detail", detail}}.dump()};
}

// Two upper-case hex digits: position 10 is "0A", 48 is "30". The mask keeps the text to two
// digits.
std::string nozzle_code(int position) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(position) & 0xFFu);
    return buf;
}

// The reverse of nozzle_code, taking small letters too: "30" gives 3 * 16 + 0 = 48. Zero means no
// such nozzle, for a wrong length, a character that isn't hex or a number out of range; no nozzle
// has position 0, so a lookup with it finds nothing.
int nozzle_position(const std::string& code) {
    if (code.size() != 2) return 0;
    int v = 0;
    for (char c : code) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else
            return 0;
        v = v * 16 + d;
    }
    return v >= 1 && v <= VELTRANOVA_POSITIONS ? v : 0;
}

const char* state_name(char letter) {
    switch (letter) {
    case 'L':
        return "free";
    case 'P':
        return "ready";
    case 'F':
        return "failure";
    case 'C':
        return "finished";
    case 'A':
        return "fuelling";
    case 'B':
        return "blocked";
    case 'E':
        return "asking";
    // Not sent as a state by the poll's reply alone: poll also sets it for a position the reply is
    // too short to cover.
    case '?':
        return "unknown";
    }
    return "other";
}

// An empty list means every position. The list of nozzles is filled here and keeps its length and
// positions afterwards, so pointers from nozzle() stay valid and has_nozzle can read positions
// without the lock.
Station::Station(StationOptions options, Events& events) : options_(std::move(options)), events_(events) {
    if (options_.positions.empty())
        for (int p = 1; p <= VELTRANOVA_POSITIONS; ++p) options_.positions.push_back(p);
    for (int p : options_.positions) {
        Nozzle n;
        n.position = p;
        n.code = nozzle_code(p);
        nozzles_.push_back(n);
    }
}

// A second stop does no harm, since the thread is joined only if still joinable.
Station::~Station() { stop(); }

bool Station::open_journal(std::string& error) {
    bool created = false;
    journal_ = cli::os::JournalFile::open(options_.journal_path, created, error);
    if (!journal_) return false;
    std::string bytes;
    bool exists = false;
    if (!cli::os::read_file(options_.journal_path, bytes, exists)) {
        error = "cannot read " + options_.journal_path;
        return false;
    }
    const cli::ParsedJournal parsed = cli::parse_journal(bytes);
    // If the file ends in the middle of a line, the separator goes in first; otherwise the next
    // record would join the cut one and both would be unreadable.
    const std::string_view sep = cli::separator_before_append(bytes);
    if (!sep.empty() && !journal_->append_durable(sep)) {
        error = "cannot write " + options_.journal_path;
        return false;
    }
    replayed_ = cli::replay(parsed);
    events_.load(replayed_.sales);
    // A sale stored but not yet acknowledged in the last run shows as pending in the health report
    // from the start.
    if (replayed_.pending) pending_seq_ = replayed_.pending->seq;
    log_line("journal " + options_.journal_path + (created ? " (new)" : "") + ": " +
             std::to_string(replayed_.sales.size()) + " sales, next " + std::to_string(replayed_.next_seq) +
             (replayed_.damaged ? ", " + std::to_string(replayed_.damaged) + " damaged lines left out" : "") +
             (replayed_.cut_tail ? ", a cut last line left out" : ""));
    return true;
}

void Station::start() {
    {
        // Set before the thread exists. Set after, it could overwrite the false of a capture that
        // ended at once.
        std::lock_guard<std::mutex> lock(state_mutex_);
        capture_running_ = true;
    }
    thread_ = std::thread([this] { controller_thread(); });
}

void Station::stop() {
    stop_ = true;
    {
        // Notifying under the mutex closes a gap: the waiting thread either sees stop_ in its test
        // or is already asleep and gets the wake-up.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        queue_cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

// Either stop() or a stop request to the process counts. The second wakes nobody, which is why
// serve_until sleeps in short pieces.
bool Station::stopping() const { return stop_.load() || cli::os::stop_requested(); }

void Station::controller_thread() {
    // Blocks for as long as sales are captured.
    const std::string end = run_capture(*this, replayed_, *journal_);
    capture_ended(end);
    // The journal failed: no sale is read any more, the rest goes on.
    while (!stopping()) serve_until(mono_us() + 1000000);
    // Jobs still waiting are answered, not run.
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // post tests stopping() under this same mutex, so no job can slip in after the swap and
        // stay unanswered. The callbacks run outside the lock.
        left.swap(jobs_);
    }
    for (Job& j : left) j.expired();
}

// On false neither callback is called, so the caller has to answer by itself. On true exactly one
// of the two is called later, on the controller thread.
bool Station::post(std::function<void()> run, std::function<void()> expired) {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (stopping() || jobs_.size() >= kQueueLimit) return false;
    jobs_.push_back(Job{mono_us(), std::move(run), std::move(expired)});
    queue_cv_.notify_all();
    return true;
}

bool Station::run_one_job() {
    Job job;
    {
        // The job is taken out under the lock but run without it, so others can post during a slow
        // exchange.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        if (jobs_.empty()) return false;
        job = std::move(jobs_.front());
        jobs_.pop_front();
    }
    // The wait is judged at the moment of taking the job. With a limit of 10 s, a command picked
    // up after 10.5 s gets expired() and isn't sent; one picked up after 9 s runs, however long it
    // then takes.
    if (mono_us() - job.queued_us > static_cast<std::int64_t>(options_.queue_wait_ms) * 1000) {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            ++expired_;
        }
        job.expired();
    } else {
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            ++served_;
        }
        job.run();
    }
    return true;
}

void Station::serve_pending() {
    // Empties the queue, then polls at most once if due. Unlike serve_until it doesn't sleep.
    while (!stopping() && run_one_job()) {
    }
    if (!stopping() && mono_us() >= next_poll_us_) poll();
}

void Station::serve_until(std::int64_t deadline_us) {
    // The order of the tests sets the priority: stop, then jobs, then a due poll, and the deadline
    // last. Waiting jobs and a due poll are therefore handled even when the deadline has passed,
    // and the return can be late by their length.
    for (;;) {
        if (stopping()) return;
        if (run_one_job()) continue;
        const std::int64_t now = mono_us();
        if (now >= next_poll_us_) {
            poll();
            continue;
        }
        if (now >= deadline_us) return;
        const std::int64_t until = std::min(deadline_us, next_poll_us_);
        std::unique_lock<std::mutex> lock(queue_mutex_);
        // Sleeps to the nearer of deadline and next poll, 200 ms at most. With a poll due in 300
        // ms it wakes after 200, finds nothing to do and sleeps the other 100. A posted job ends
        // the sleep at once.
        queue_cv_.wait_for(lock, std::chrono::microseconds(std::min<std::int64_t>(until - now, 200000)),
                           [this] { return !jobs_.empty() || stop_.load(); });
    }
}

// ---- the link ----

void Station::set_link(bool up, const std::string& reason) {
    bool changed;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // The first report counts as a change even if it says down, as nothing was known before. A
        // repeated report leaves the time and reason of the last change alone.
        changed = !link_known_ || up != link_up_;
        link_known_ = true;
        if (changed) {
            link_up_ = up;
            link_since_us_ = cli::os::wall_us();
            link_reason_ = reason;
        }
    }
    if (!changed) return;
    log_line("link " + options_.link.name() + (up ? " up" : " down") + ": " + reason);
    // After the lock is released, since link_json takes state_mutex_ itself and the mutex isn't
    // recursive.
    events_.publish("link", link_json());
}

// Asks for the link's real state, while the field link_up_ holds the last one reported. A drop
// found here is recorded and published. A link that is up again is left to open_link to report.
bool Station::link_up() {
    const bool up = cli::link_up(options_.link);
    bool was;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        was = link_up_ && link_known_;
    }
    if (was && !up) set_link(false, "the connection dropped");
    return up;
}

bool Station::open_link() {
    // The backoff is spent serving jobs, so commands get their answer during an outage instead of
    // piling up.
    if (mono_us() < next_attempt_us_) serve_until(next_attempt_us_);
    if (stopping()) return false;
    const bool ok = cli::open_link(options_.link);
    note_exchange(options_.link.kind == cli::LinkTarget::Kind::tcp ? "InicializaSocket2" : "InicializaSerial", ok);
    if (ok) {
        backoff_ms_ = 0;
        next_attempt_us_ = 0;
        next_poll_us_ = 0;  // the states at once
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            // opened_once_ is still false on the first open, so that one isn't counted as a
            // reconnect. It is set after set_link has used it for the reason.
            if (opened_once_) ++reconnects_;
            // The old digits stay on show until poll has read the price anew.
            for (Nozzle& n : nozzles_) n.price_read_us = 0;  // read the prices again
        }
        set_link(true, opened_once_ ? "reconnected" : "opened");
        opened_once_ = true;
        return true;
    }
    // Zero means the last attempt succeeded or none was made, and starts the row at one second.
    backoff_ms_ = backoff_ms_ ? std::min(backoff_ms_ * 2, kBackoffMaxMs) : kBackoffFirstMs;
    next_attempt_us_ = mono_us() + static_cast<std::int64_t>(backoff_ms_) * 1000;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        ++open_failures_;
    }
    const std::string why = "cannot open; next attempt in " + std::to_string(backoff_ms_ / 1000) + " s";
    bool first_failure;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // The first failure after an open link, or at the start, is published as an event. Later
        // ones in the same outage are just logged.
        first_failure = !link_known_ || link_up_;
    }
    if (first_failure)
        set_link(false, why);
    else
        log_line("link " + options_.link.name() + ": " + why);
    return false;
}

void Station::note_exchange(const char* what, bool ok) {
    // Takes state_mutex_, so it can't be called with that lock held.
    std::lock_guard<std::mutex> lock(state_mutex_);
    last_exchange_us_ = cli::os::wall_us();
    last_exchange_what_ = what;
    last_exchange_ok_ = ok;
}

// ---- the forecourt model ----

Station::Nozzle* Station::nozzle(int position) {
    // The pointer leads into shared state: hold state_mutex_ for the call and for as long as the
    // pointer is used. Null means the position isn't among the configured ones.
    for (Nozzle& n : nozzles_)
        if (n.position == position) return &n;
    return nullptr;
}

bool Station::has_nozzle(int position) const {
    for (const Nozzle& n : nozzles_)
        if (n.position == position) return true;
    return false;
}

// Places the decimal point in the four digits. With 3 decimals "5799" splits into "5" and "799"
// and reads 5.799; with 2, "0599" gives "05", loses the leading zero and reads 5.99; with 0 it
// reads 599. Text of another length gives an empty string.
std::string Station::price_text(const std::string& digits) const {
    if (digits.size() != 4) return "";
    const int d = options_.price_decimals;
    std::string whole = digits.substr(0, 4 - static_cast<std::size_t>(d));
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole.empty()) whole = "0";
    return d ? whole + "." + digits.substr(4 - static_cast<std::size_t>(d)) : whole;
}

std::string Station::nozzle_json(const Nozzle& n) const {
    // Reads the nozzle without locking, so the caller holds state_mutex_. The price is null until
    // it has been read once.
    json j{{"code", n.code},
           {"position", n.position},
           {"state", state_name(n.letter)},
           {"letter", std::string(1, n.letter)},
           {"display", n.display},
           {"price", n.price_digits.empty() ? json(nullptr) : json(price_text(n.price_digits))},
           {"price_digits", n.price_digits.empty() ? json(nullptr) : json(n.price_digits)},
           {"read_at", time_or_null(n.read_us)},
           {"price_read_at", time_or_null(n.price_read_us)}};
    return j.dump();
}

void Station::publish_nozzle(const Nozzle& n) { events_.publish("nozzle", nozzle_json(n)); }

std::string Station::link_json() {
    std::lock_guard<std::mutex> lock(state_mutex_);
    json j{{"link", options_.link.name()},
           {"up", link_up_},
           {"since", time_or_null(link_since_us_)},
           {"reason", link_reason_},
           {"reconnects", reconnects_}};
    return j.dump();
}

std::string Station::forecourt_json() {
    // link_json locks and unlocks before this function takes the same mutex.
    std::string out = "{\"link\":" + link_json();
    std::lock_guard<std::mutex> lock(state_mutex_);
    out += ",\"poll_seconds\":" + std::to_string(options_.poll_seconds) +
           ",\"price_decimals\":" + std::to_string(options_.price_decimals) + ",\"nozzles\":[";
    for (std::size_t i = 0; i < nozzles_.size(); ++i) out += (i ? "," : "") + nozzle_json(nozzles_[i]);
    return out + "]}";
}

std::string Station::health_json() {
    // These values come from code with locks of its own, so they are gathered before state_mutex_
    // is taken and no two locks are held together. The report can thus mix values a moment apart.
    const std::string link = link_json();
    const std::size_t clients = events_.clients();
    const std::size_t sales = events_.sale_count();
    const std::int64_t last_seq = events_.last_seq();
    std::size_t waiting;
    {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        waiting = jobs_.size();
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    const bool ok = link_up_ && capture_running_;
    json j{{"status", ok ? "ok" : "degraded"},
           {"last_exchange",
            {{"at", time_or_null(last_exchange_us_)}, {"what", last_exchange_what_}, {"ok", last_exchange_ok_}}},
           {"journal",
            {{"path", options_.journal_path},
             {"sales", sales},
             {"last_seq", last_seq},
             {"damaged_lines", replayed_.damaged},
             {"pending", pending_seq_ ? json(pending_seq_) : json(nullptr)}}},
           {"capture",
            {{"running", capture_running_},
             {"stored", stored_},
             {"acknowledged", acknowledged_},
             {"end", capture_end_.empty() ? json(nullptr) : json(capture_end_)},
             {"message", capture_message_}}},
           {"poller",
            {{"interval_seconds", options_.poll_seconds},
             {"polls", polls_},
             {"failed", failed_polls_},
             {"last_at", time_or_null(last_poll_us_)},
             {"last_error", last_poll_error_}}},
           {"queue", {{"waiting", waiting}, {"served", served_}, {"expired", expired_}}},
           {"events", {{"clients", clients}}},
           {"open_failures", open_failures_}};
    std::string out = j.dump();
    // Puts the finished link object right after the opening brace. The object is not empty, so the
    // comma fits.
    out.insert(1, "\"link\":" + link + ",");
    return out;
}

void Station::poll() {
    // Set before anything can return early. Otherwise a poll with the link down would stay due,
    // and serve_until would call it again without pause.
    next_poll_us_ = mono_us() + static_cast<std::int64_t>(options_.poll_seconds) * 1000000;
    bool up;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        up = link_up_;
    }
    if (!up) return;
    // A length byte followed by the text, 255 characters at most. The zeros make an unfilled reply
    // an empty text, which counts as no reply.
    unsigned char reply[256] = {};
    VN_CALL(LeStStatus2)(reply);
    const std::string text(reinterpret_cast<const char*>(reply + 1), reply[0]);
    // The shortest form accepted is "(S)", with no letters in it.
    const bool ok = text.size() >= 3 && text[0] == '(' && text[1] == 'S' && text.back() == ')';
    note_exchange("LeStStatus2", ok);
    const std::int64_t now = cli::os::wall_us();
    std::vector<std::string> changed;
    bool any_fuelling = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        ++polls_;
        last_poll_us_ = now;
        // On a failed poll the nozzles keep their last state and read time, so read_at shows how
        // old it is.
        if (!ok) {
            ++failed_polls_;
            last_poll_error_ = text.empty() ? "no reply" : text;
        } else {
            last_poll_error_.clear();
            // Drops the "(S" and the ")": "(SLLA)" has 6 characters and leaves the 3 letters
            // "LLA", so position 3, at index 2, has the letter A.
            const std::string letters = text.substr(2, text.size() - 3);
            for (Nozzle& n : nozzles_) {
                const std::size_t i = static_cast<std::size_t>(n.position - 1);
                const char letter = i < letters.size() ? letters[i] : '?';
                n.read_us = now;
                if (letter != n.letter) {
                    if (letter == 'A') n.display = "0.00";  // a new fuelling
                    n.letter = letter;
                    changed.push_back(nozzle_json(n));
                }
                // Outside the test for a change, because the display moves while the letter stays
                // A.
                if (letter == 'A') any_fuelling = true;
            }
        }
    }
    for (const std::string& c : changed) events_.publish("nozzle", c);
    if (!link_up()) return;
    if (any_fuelling) {
        DisplayRecord d{};
        VN_CALL(LeVisualizacao)(&d);
        // The exchange is judged by the link still being up.
        note_exchange("LeVisualizacao", link_up());
        changed.clear();
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            for (int i = 0; i < VELTRANOVA_POSITIONS; ++i) {
                // Entries are matched by the code they carry, not by their index. The length byte
                // is capped at 2, and an empty code gives position 0 and is skipped.
                const std::string code(reinterpret_cast<const char*>(d.Codes[i] + 1),
                                       std::min<std::size_t>(d.Codes[i][0], 2));
                Nozzle* n = nozzle(nozzle_position(code));
                if (!n) continue;
                char value[32];
                std::snprintf(value, sizeof value, "%.2f", d.Values[i]);
                // Compares the formatted text, so a change below the second decimal publishes
                // nothing.
                if (n->display != value) {
                    n->display = value;
                    changed.push_back(nozzle_json(*n));
                }
            }
        }
        for (const std::string& c : changed) events_.publish("nozzle", c);
    }
    // One price a poll, for the nozzles whose price is not known yet.
    int unknown = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        for (const Nozzle& n : nozzles_)
            if (!n.price_read_us) {
                // With 48 nozzles and a poll each second, a first round of prices takes about 48
                // seconds if all answer. This keeps each poll short for the commands and sales
                // waiting behind it.
                unknown = n.position;
                break;
            }
    }
    if (unknown && link_up()) read_price(unknown);
}

// ---- the journal as the capture writes it ----

void Station::journal_line(const cli::Line& line) {
    if (line.kind == "sale") {
        const cli::StoredSale sale = cli::sale_from_line(line);
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            ++stored_;
            // Pending from the stored line until the acknowledgement with the same number.
            pending_seq_ = sale.seq;
        }
        events_.publish_sale(sale);
        // The fuelling's figure, now final: the display reads only while a
        // nozzle fuels.
        std::string shown;
        {
            std::lock_guard<std::mutex> lock(state_mutex_);
            // The nozzle may be missing from the configured list, and a sale without a volume
            // leaves the display as it is.
            if (Nozzle* n = nozzle(nozzle_position(sale.nozzle)); n && !sale.volume.empty()) {
                n->display = sale.volume;
                shown = nozzle_json(*n);
            }
        }
        if (!shown.empty()) events_.publish("nozzle", shown);
    } else if (line.kind == "ack") {
        const std::int64_t seq = line.number("seq");
        events_.acknowledged(seq, line.value("how"), line.number("t"));
        std::lock_guard<std::mutex> lock(state_mutex_);
        ++acknowledged_;
        // An acknowledgement for another sale leaves the pending one standing.
        if (pending_seq_ == seq) pending_seq_ = 0;
    } else if (line.kind == "unsure") {
        const std::int64_t seq = line.number("seq");
        events_.unsure(seq);
        std::lock_guard<std::mutex> lock(state_mutex_);
        pending_seq_ = seq;
    }
}

void Station::capture_ended(const std::string& end) {
    {
        // From here on the health report says degraded, even with the link up.
        std::lock_guard<std::mutex> lock(state_mutex_);
        capture_running_ = false;
        capture_end_ = end;
    }
    if (end != "stopped") log_line("capture ended: " + end + "; no sale is read any more");
}

void Station::capture_message(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        // Kept for the health report even when the line is left out of the log below.
        capture_message_ = text;
    }
    if (text.rfind("capture: cannot open", 0) == 0) return;  // the station's own link lines say it
    log_line(text);
}

// ---- commands (jobs) ----

Result Station::judge(const char* what, int position, unsigned code) {
    // Turns a command's return code into the HTTP answer: 200 acknowledged, 409 refused, 503 link
    // dropped, 504 no valid answer.
    const std::string nz = nozzle_code(position);
    if (code == VELTRANOVA_ACKNOWLEDGED)
        return {200, json{{"ok", true}, {"nozzle", nz}, {"export", what}, {"code", code}}.dump()};
    if (code >= VELTRANOVA_REFUSED_B && code <= VELTRANOVA_REFUSED_R) {
        static const char kLetters[] = "bmtr";
        // The refusal codes follow one another in the order of the letters: VELTRANOVA_REFUSED_B +
        // 1 picks index 1, "m".
        const std::string letter(1, kLetters[code - VELTRANOVA_REFUSED_B]);
        json j{{"error", "refused"},
               {"detail",
                std::string("the controller refused ") + what + " for nozzle " + nz + " with \"" + letter + "\""},
               {"refusal", letter},
               {"code", code}};
        return {409, j.dump()};
    }
    // Asked only now, as an acknowledgement or refusal has already settled the result. The call
    // also publishes the drop if there was one.
    if (!link_up()) return error_result(503, "link down", "the link " + options_.link.name() + " dropped");
    return error_result(504, "no answer",
                        std::string("the controller did not acknowledge ") + what + " for nozzle " + nz +
                            " (no answer, or an answer that was not the acknowledgement)");
}

namespace {

Result link_down(const cli::LinkTarget& link) {
    return error_result(503, "link down", "the link " + link.name() + " is not open");
}

}  // namespace

// A job for the controller thread: next_poll_us_ below has no lock and is shared with poll. Any
// letter other than A, B and L calls ParaBomba, so callers must check theirs first.
Result Station::mode(int position, char m) {
    if (!link_up()) return link_down(options_.link);
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    LibString text = VeltranovaConstText(&buf, nz.data(), 2);
    unsigned code = 0;
    const char* what = "";
    switch (m) {
    case 'A':
        what = "AutorizaAbast";
        code = VN_CALL(AutorizaAbast)(text);
        break;
    case 'B':
        what = "BloqueiaBico";
        code = VN_CALL(BloqueiaBico)(text);
        break;
    case 'L':
        what = "AutoLibera";
        code = VN_CALL(AutoLibera)(text);
        break;
    default:
        what = "ParaBomba";
        code = VN_CALL(ParaBomba)(text);
        break;
    }
    note_exchange(what, code == VELTRANOVA_ACKNOWLEDGED);
    // Show the new state soon, but after a command that follows at once
    // (commands go before polls).
    next_poll_us_ = std::min(next_poll_us_, mono_us() + kPollAfterCommandUs);
    return judge(what, position, code);
}

Result Station::price(int position, double value, int decimals) {
    if (!link_up()) return link_down(options_.link);
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    const unsigned code =
        VN_CALL(AlteraPreco)(VeltranovaConstText(&buf, nz.data(), 2), value, static_cast<unsigned char>(decimals));
    note_exchange("AlteraPreco", code == VELTRANOVA_ACKNOWLEDGED);
    Result r = judge("AlteraPreco", position, code);
    if (code == VELTRANOVA_ACKNOWLEDGED) {
        // Reads the price back from the controller, which also updates the model and publishes it.
        // If this read fails the change still counts as acknowledged, and the answer just lacks
        // "price".
        const Result read = read_price(position);
        if (read.status == 200) {
            json j = json::parse(r.body);
            j["price"] = json::parse(read.body);
            r.body = j.dump();
        }
    }
    return r;
}

Result Station::preset(int position, double value) {
    if (!link_up()) return link_down(options_.link);
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    const unsigned code = VN_CALL(Preset)(VeltranovaConstText(&buf, nz.data(), 2), value);
    note_exchange("Preset", code == VELTRANOVA_ACKNOWLEDGED);
    return judge("Preset", position, code);
}

// Used by poll as well as by requests, so both update the model in the same way.
Result Station::read_price(int position) {
    if (!link_up()) return link_down(options_.link);
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    const double raw = VN_CALL(LePPL)(VeltranovaConstText(&buf, nz.data(), 2));
    note_exchange("LePPL", raw >= 0);
    if (raw < 0) {
        // Values from -2 downwards mean the link is gone; a negative one above that, such as -1,
        // is a missing answer unless the link proves to be down.
        if (raw <= -2.0 || !link_up()) return error_result(503, "link down", "the link dropped while reading");
        return error_result(504, "no answer", "the controller did not answer the price read of nozzle " + nz);
    }
    char digits[16];
    // The half rounds to the nearest whole number, so 5798.9999 becomes 5799. Padding keeps the
    // four digits price_text needs: 599 becomes "0599".
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(raw + 0.5));
    std::string changed;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (Nozzle* n = nozzle(position)) {
            // Set even if the price is the same, because this takes the nozzle off poll's list of
            // unread prices.
            n->price_read_us = cli::os::wall_us();
            if (n->price_digits != digits) {
                n->price_digits = digits;
                changed = json{{"code", nz}, {"price", price_text(digits)}, {"price_digits", digits}}.dump();
            }
        }
    }
    if (!changed.empty()) events_.publish("price", changed);
    return {200, json{{"nozzle", nz}, {"price", price_text(digits)}, {"price_digits", digits}}.dump()};
}

Result Station::totals(int position) {
    if (!link_up()) return link_down(options_.link);
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    LibString text = VeltranovaConstText(&buf, nz.data(), 2);
    TotalizerRecord volume{}, amount{};
    // Two separate exchanges, volume first and then amount. Both must succeed, or neither figure
    // is returned.
    VN_CALL(ConsultaEncerrante)(&volume, 'L', text);
    VN_CALL(ConsultaEncerrante)(&amount, '$', text);
    const bool ok = volume.Value >= 0 && amount.Value >= 0;
    note_exchange("ConsultaEncerrante", ok);
    if (!ok) {
        if (volume.Value <= -2.0 || amount.Value <= -2.0 || !link_up())
            return error_result(503, "link down", "the link dropped while reading the totals");
        return error_result(504, "no answer", "the controller did not answer the totals read of nozzle " + nz);
    }
    char v[32], a[32];
    std::snprintf(v, sizeof v, "%.2f", volume.Value);
    std::snprintf(a, sizeof a, "%.2f", amount.Value);
    return {200, json{{"nozzle", nz}, {"volume", v}, {"amount", a}}.dump()};
}

Result Station::call(const std::vector<std::string>& args) {
    std::string out;
    const cli::CallOutcome outcome = cli::call_json(args, out);
    // The name falls back to "call" so that an empty list isn't indexed.
    note_exchange(args.empty() ? "call" : args[0].c_str(), outcome == cli::CallOutcome::ran);
    switch (outcome) {
    case cli::CallOutcome::ran:
        while (!out.empty() && out.back() == '\n') out.pop_back();
        // out is JSON already and passes through as the body. In the error cases it becomes the
        // detail text instead.
        return {200, out};
    case cli::CallOutcome::unknown:
        return error_result(404, "unknown export", out);
    case cli::CallOutcome::bad_arguments:
        break;
    }
    return error_result(400, "bad arguments", out);
}

}  // namespace vn::server
