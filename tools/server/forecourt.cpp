#include "forecourt.h"

#include <algorithm>
#include <cstdio>

#include "exports.h"
#include "os.h"

namespace vn::server {

using nlohmann::json;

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
    case '?':
        return "unknown";
    }
    return "other";
}

Forecourt::Forecourt(ForecourtOptions options, Events& events) : options_(std::move(options)), events_(events) {
    for (int p : options_.positions) {
        Nozzle n;
        n.position = p;
        n.code = nozzle_code(p);
        nozzles_.push_back(n);
    }
    remake_snapshot();
}

Forecourt::Nozzle* Forecourt::nozzle(int position) {
    for (Nozzle& n : nozzles_)
        if (n.position == position) return &n;
    return nullptr;
}

bool Forecourt::has_nozzle(int position) const {
    // The positions never change: no lock.
    return std::find(options_.positions.begin(), options_.positions.end(), position) != options_.positions.end();
}

char Forecourt::letter(int position) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Nozzle& n : nozzles_)
        if (n.position == position) return n.stale ? '?' : n.letter;
    return '?';
}

std::string Forecourt::price_text(const std::string& digits) const {
    if (digits.size() != 4) return "";
    const int d = options_.price_decimals;
    std::string whole = digits.substr(0, 4 - static_cast<std::size_t>(d));
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole.empty()) whole = "0";
    return d ? whole + "." + digits.substr(4 - static_cast<std::size_t>(d)) : whole;
}

std::string Forecourt::nozzle_json(const Nozzle& n) const {
    json j{{"code", n.code},
           {"position", n.position},
           {"state", state_name(n.letter)},
           {"letter", std::string(1, n.letter)},
           {"display", n.display},
           {"price", n.price_digits.empty() ? json(nullptr) : json(price_text(n.price_digits))},
           {"price_digits", n.price_digits.empty() ? json(nullptr) : json(n.price_digits)},
           {"read_at", time_or_null(n.read_us)},
           {"stale", n.stale},
           {"age_seconds", n.stale && n.read_us ? json(n.age_s) : json(nullptr)},
           {"price_read_at", time_or_null(n.price_read_us)},
           {"authorization", n.holder}};
    return j.dump();
}

void Forecourt::set_holder(int position, json holder) {
    std::string changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Nozzle* n = nozzle(position);
        if (!n || n->holder == holder) return;
        n->holder = std::move(holder);
        changed = nozzle_json(*n);
        remake_snapshot();
    }
    events_.publish("nozzle", changed);
}

void Forecourt::remake_snapshot() {
    std::string out = "{\"link\":" + link_.dump() + ",\"poll_seconds\":" + std::to_string(options_.poll_seconds) +
                      ",\"price_decimals\":" + std::to_string(options_.price_decimals) + ",\"preset_unit\":\"" +
                      (options_.presets_amount ? "amount" : "volume") + "\",\"nozzles\":[";
    for (std::size_t i = 0; i < nozzles_.size(); ++i) out += (i ? "," : "") + nozzle_json(nozzles_[i]);
    auto made = std::make_shared<const std::string>(out + "]}");
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    snapshot_ = std::move(made);
}

std::shared_ptr<const std::string> Forecourt::snapshot() const {
    std::lock_guard<std::mutex> lock(snapshot_mutex_);
    return snapshot_;
}

void Forecourt::set_link(json link) {
    std::lock_guard<std::mutex> lock(mutex_);
    link_ = std::move(link);
    remake_snapshot();
}

json Forecourt::poller_json() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return json{{"interval_seconds", options_.poll_seconds},
                {"polls", polls_},
                {"failed", failed_polls_},
                {"last_at", time_or_null(last_poll_us_)},
                {"last_error", last_poll_error_},
                {"failed_in_a_row", failed_in_a_row_},
                {"last_answer_at", time_or_null(last_answer_us_)}};
}

std::vector<std::string> Forecourt::mark_stale(std::int64_t now_us) {
    std::vector<std::string> changed;
    for (Nozzle& n : nozzles_) {
        n.age_s = n.read_us ? (now_us - n.read_us) / 1000000 : 0;
        if (!n.stale) {
            n.stale = true;
            changed.push_back(nozzle_json(n));
        }
    }
    remake_snapshot();
    return changed;
}

Forecourt::PollNext Forecourt::poll(LinkWatch& link) {
    PollNext next;
    if (!link.known_up()) {
        std::vector<std::string> changed;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            changed = mark_stale(cli::os::wall_us());
            next.failed_in_a_row = failed_in_a_row_;
            next.last_answer_us = last_answer_us_;
        }
        for (const std::string& c : changed) events_.publish("nozzle", c);
        return next;
    }
    unsigned char reply[256] = {};
    VN_CALL(LeStStatus2)(reply);
    const std::string text(reinterpret_cast<const char*>(reply + 1), reply[0]);
    const bool ok = text.size() >= 3 && text[0] == '(' && text[1] == 'S' && text.back() == ')';
    link.note_exchange("LeStStatus2", ok);
    const std::int64_t now = cli::os::wall_us();
    std::vector<std::string> changed;
    bool any_fuelling = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++polls_;
        last_poll_us_ = now;
        if (!ok) {
            ++failed_polls_;
            ++failed_in_a_row_;
            last_poll_error_ = text.empty() ? "no reply" : text;
            changed = mark_stale(now);
        } else {
            last_poll_error_.clear();
            failed_in_a_row_ = 0;
            last_answer_us_ = now;
            const std::string letters = text.substr(2, text.size() - 3);
            for (Nozzle& n : nozzles_) {
                const std::size_t i = static_cast<std::size_t>(n.position - 1);
                const char letter = i < letters.size() ? letters[i] : '?';
                n.read_us = now;
                const bool was_stale = n.stale;
                n.stale = false;
                n.age_s = 0;
                if (letter != n.letter || was_stale) {
                    if (letter == 'A' && letter != n.letter) n.display = "0.00";  // a new fuelling
                    n.letter = letter;
                    changed.push_back(nozzle_json(n));
                }
                if (letter == 'A') any_fuelling = true;
            }
        }
        remake_snapshot();
        next.kind = ok ? PollNext::Kind::answered : PollNext::Kind::failed;
        next.reply = text;
        next.failed_in_a_row = failed_in_a_row_;
        next.last_answer_us = last_answer_us_;
    }
    for (const std::string& c : changed) events_.publish("nozzle", c);
    // A controller that did not answer the status is asked nothing more
    // after this poll: no display, no price read.
    if (!ok || !link.up()) return next;
    next.display = any_fuelling;
    // One price a poll, for the nozzles whose price is not known yet.
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Nozzle& n : nozzles_)
        if (!n.price_read_us) {
            next.unknown_price = n.position;
            break;
        }
    return next;
}

void Forecourt::read_display(LinkWatch& link) {
    std::vector<std::string> changed;
    {
        DisplayRecord d{};
        VN_CALL(LeVisualizacao)(&d);
        link.note_exchange("LeVisualizacao", link.up());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int i = 0; i < VELTRANOVA_POSITIONS; ++i) {
                const std::string code(reinterpret_cast<const char*>(d.Codes[i] + 1),
                                       std::min<std::size_t>(d.Codes[i][0], 2));
                Nozzle* n = nozzle(nozzle_position(code));
                if (!n) continue;
                char value[32];
                std::snprintf(value, sizeof value, "%.2f", d.Values[i]);
                if (n->display != value) {
                    n->display = value;
                    changed.push_back(nozzle_json(*n));
                }
            }
            if (!changed.empty()) remake_snapshot();
        }
    }
    for (const std::string& c : changed) events_.publish("nozzle", c);
}

void Forecourt::record_price(int position, const std::string& digits) {
    std::string changed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Nozzle* n = nozzle(position)) {
            n->price_read_us = cli::os::wall_us();
            if (n->price_digits != digits) {
                n->price_digits = digits;
                changed = json{{"code", n->code}, {"price", price_text(digits)}, {"price_digits", digits}}.dump();
            }
            remake_snapshot();
        }
    }
    if (!changed.empty()) events_.publish("price", changed);
}

void Forecourt::show_sale(const cli::StoredSale& sale) {
    // The fuelling's figure, now final: the display reads only while a
    // nozzle fuels.
    std::string shown;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (Nozzle* n = nozzle(nozzle_position(sale.nozzle)); n && !sale.volume.empty()) {
            n->display = sale.volume;
            shown = nozzle_json(*n);
            remake_snapshot();
        }
    }
    if (!shown.empty()) events_.publish("nozzle", shown);
}

void Forecourt::forget_prices() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Nozzle& n : nozzles_) n.price_read_us = 0;
    remake_snapshot();
}

}  // namespace vn::server
