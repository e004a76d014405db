// The forecourt's fuelling life-cycle: a nozzle lifted (by a control command or a
// scenario customer) asks to be released (E) or, authorised, fuels (A); its
// display rises at its flow rate, it stops at its preset (C), and hung up
// the fuelling becomes a sale with the nozzle's totals moved on.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "control_reply.h"
#include "forecourt.h"
#include "frame.h"
#include "station.h"

namespace vsim {

namespace {

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The six characters of a preset as hundredths of a litre: digits with an
// optional decimal comma ("000050" 50 l, "0012,5" 12.5 l); 0 when they are
// no number.
std::uint64_t preset_hundredths(const std::string& preset) {
    if (preset.empty()) return 0;
    std::string t = preset;
    std::replace(t.begin(), t.end(), ',', '.');
    if (t.find_first_not_of("0123456789.") != std::string::npos || std::count(t.begin(), t.end(), '.') > 1) return 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || v <= 0) return 0;
    return static_cast<std::uint64_t>(std::llround(v * 100));
}

// The largest display: four integer digits.
constexpr std::uint64_t kMaxDisplay = 999999;

}  // namespace

bool Forecourt::moving() const {
    if (!customers.empty()) return true;
    for (const Nozzle& n : nozzles)
        if (n.lifted) return true;
    return false;
}

std::uint64_t Forecourt::fuel_cap(const Nozzle& n) const {
    std::uint64_t cap = kMaxDisplay;
    // The sale's six amount digits must hold the fuelling too: volume x
    // price / 1000 (3 price decimals, hundredths), rounded, at most 999999.
    const std::uint64_t price = std::strtoull(n.fuel_price.c_str(), nullptr, 10);
    if (price > 0) cap = std::min<std::uint64_t>(cap, 999999499ull / price);
    if (n.limit > 0) cap = std::min(cap, n.limit);
    if (n.stop_at > 0) cap = std::min(cap, n.stop_at);
    return cap;
}

void Forecourt::flow_for(Nozzle& n, double ms) {
    if (!n.lifted || n.state != 'A' || n.flow <= 0 || ms <= 0) return;
    const double rate = n.flow * 100.0 / 60000.0;  // hundredths per controller millisecond
    const double cap = static_cast<double>(fuel_cap(n));
    const double room = std::max(0.0, cap - n.dispensed);
    const double used = std::min(ms, room / rate);
    n.dispensed = std::min(cap, n.dispensed + used * rate);
    n.flow_ms += used;
    n.display = static_cast<std::uint32_t>(std::floor(n.dispensed + 1e-6));
    // The pump stops by itself at the preset and at the end of its display;
    // a customer who lets go at stop_at hangs up (see advance).
    if (n.dispensed + 1e-6 >= cap && (n.stop_at == 0 || static_cast<std::uint64_t>(cap) < n.stop_at)) n.state = 'C';
}

void Forecourt::start_fuelling(Nozzle& n) {
    n.state = 'A';
    n.dispensed = 0;
    n.flow_ms = 0;
    n.display = 0;
    n.limit = preset_hundredths(n.preset);
    n.fuel_price = n.price;
}

bool Forecourt::lift(int pos, bool auto_authorise, std::uint64_t stop_at) {
    Nozzle& n = nozzle(pos);
    if (n.lifted) return false;
    n.lifted = true;
    n.stop_at = stop_at;
    switch (n.state) {
    case 'L':  // free: asks to be released, or the station releases it at once
        if (auto_authorise)
            start_fuelling(n);
        else
            n.state = 'E';
        break;
    case 'P':  // authorised before the lift
        start_fuelling(n);
        break;
    case 'A':  // set fuelling by hand: goes on from its display
        n.dispensed = n.display;
        n.flow_ms = 0;
        n.limit = preset_hundredths(n.preset);
        n.fuel_price = n.price;
        break;
    default:  // blocked, failed, asking already: lifted, nothing flows
        break;
    }
    return true;
}

void Forecourt::hang(StationModel& station, int pos) {
    Nozzle& n = nozzle(pos);
    if (!n.lifted) return;
    n.lifted = false;
    const auto volume = static_cast<std::uint64_t>(std::floor(n.dispensed + 1e-6));
    const bool dispensed = volume > 0 && (n.state == 'A' || n.state == 'C' || n.state == 'B');
    if (dispensed) {
        SaleFields f;
        f.nozzle = code_of(pos);
        f.volume = fixed_digits(volume, 6);
        f.price = n.fuel_price.empty() ? n.price : n.fuel_price;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04lX", std::min(65535l, std::lround(n.flow_ms / 1000.0)));
        f.seconds = hex;
        station.queue_sale({fuel_layout}, f, {"nozzle", "volume", "price", "seconds"});
        n.preset.clear();  // a preset is for one fuelling
    }
    if (n.state != 'B') n.state = 'L';
    n.dispensed = 0;
    n.flow_ms = 0;
    n.limit = n.stop_at = 0;
}

bool Forecourt::mode_while_lifted(Nozzle& n, char mode) {
    if (!n.lifted) return false;
    n.mode = mode;
    switch (mode) {
    case 'A':  // authorise: a waiting nozzle starts
    case 'L':  // automatic release: the same for a waiting nozzle
        if (n.state == 'E' || n.state == 'L' || n.state == 'P') start_fuelling(n);
        break;
    case 'B':  // blocked: a fuelling stops where it is, its sale waits for the hang-up
        n.state = 'B';
        break;
    default:  // stop
        if (n.state == 'A') n.state = 'C';
        break;
    }
    return true;
}

void Forecourt::advance(StationModel& station) {
    const std::int64_t now = time_source_ ? time_source_() : steady_ms();
    if (last_real_ms_ < 0) last_real_ms_ = now;
    double left = static_cast<double>(now - last_real_ms_) * speed;
    last_real_ms_ = now;
    // In steps of a controller second at most, so that customers act close
    // to their moment; the volumes do not depend on the steps.
    do {
        const double step = std::min(left, 1000.0);
        left -= step;
        controller_ms_ += step;
        for (Nozzle& n : nozzles) flow_for(n, step);
        const double t = controller_ms_;
        for (Customer& c : customers) {
            Nozzle& n = nozzle(c.position);
            if (c.due < 0) c.due = t + c.first * 1000.0;
            if (!c.at_pump) {
                if (t < c.due) continue;
                if (!n.lifted && (n.state == 'L' || n.state == 'P')) {
                    lift(c.position, c.auto_authorise, static_cast<std::uint64_t>(c.litres) * 100);
                    c.at_pump = true;
                    c.since = t;
                    c.stopped_at = -1;
                } else {
                    c.due = t + c.every * 1000.0;  // the nozzle is busy: next time
                }
                continue;
            }
            bool leave = !n.lifted;  // hung up over the control channel
            if (!leave && n.state == 'E')
                leave = c.patience > 0 && t - c.since >= c.patience * 1000.0;
            else if (!leave && n.state == 'A')
                leave = n.stop_at > 0 && n.dispensed + 1e-6 >= static_cast<double>(n.stop_at);
            else if (!leave) {
                if (c.stopped_at < 0) c.stopped_at = t;
                leave = t - c.stopped_at >= c.hang * 1000.0;
            }
            if (leave) {
                hang(station, c.position);
                c.at_pump = false;
                c.due = t + c.every * 1000.0;
            }
        }
    } while (left > 0);
}

std::string Forecourt::fuelling_line(int pos) const {
    const Nozzle& n = nozzle(pos);
    std::ostringstream o;
    o << "fuelling " << code_of(pos) << " state=" << n.state << " lifted=" << (n.lifted ? "yes" : "no")
      << " volume=" << static_cast<std::uint64_t>(std::floor(n.dispensed + 1e-6)) << " flow=" << n.flow
      << " preset=" << (n.limit ? std::to_string(n.limit) : std::string("-"))
      << " seconds=" << std::lround(n.flow_ms / 1000.0) << "\n";
    return o.str();
}

namespace {

// A nozzle code of the control commands: two hexadecimal digits, as on the
// wire ("01" ... "30"). 0 when it is not one of the station's.
int code_arg(const std::string& w) {
    std::string up = w;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return Forecourt::position_of(up);
}

}  // namespace

std::string Forecourt::ctl_lift(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    const int pos = w.empty() ? 0 : code_arg(w[0]);
    if (!pos || w.size() > 2 || (w.size() == 2 && w[1] != "auto"))
        return err("usage: lift CODE [auto] (CODE the nozzle code, 01-30)");
    if (!lift(pos, w.size() == 2, 0)) return err("nozzle " + code_of(pos) + " is lifted already");
    return fuelling_line(pos) + kOk;
}

std::string Forecourt::ctl_hang(StationModel& station, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    const int pos = w.size() == 1 ? code_arg(w[0]) : 0;
    if (!pos) return err("usage: hang CODE (CODE the nozzle code, 01-30)");
    if (!nozzle(pos).lifted) return err("nozzle " + code_of(pos) + " is not lifted");
    const std::size_t before = station.sales_waiting();
    hang(station, pos);
    std::string out = fuelling_line(pos);
    if (station.sales_waiting() > before) {
        const SaleBuffer::Sale& sale = station.sales().back();
        out += "sale " + std::to_string(sale.id) + " " + escape_bytes(render_sale(sale.fields, sale.layouts.front())) +
               "\n";
    }
    return out + kOk;
}

std::string Forecourt::ctl_flow(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    const int pos = w.empty() ? 0 : code_arg(w[0]);
    long long lpm = 0;
    if (!pos || w.size() > 2 || (w.size() == 2 && !parse_number(w[1], 1, 999, lpm)))
        return err("usage: flow CODE [LITRES_PER_MIN] (1-999)");
    if (w.size() == 2) nozzle(pos).flow = static_cast<int>(lpm);
    return fuelling_line(pos) + kOk;
}

std::string Forecourt::ctl_speed(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    long long factor = 0;
    if (w.size() > 1 || (w.size() == 1 && !parse_number(w[0], 1, 100000, factor)))
        return err("usage: speed [FACTOR] (1-100000)");
    if (w.size() == 1) speed = static_cast<int>(factor);
    return "speed " + std::to_string(speed) + "\n" + kOk;
}

std::string Forecourt::ctl_fuelling(StationModel&, const std::string& arg) {
    if (!split_words(arg).empty()) return err("fuelling takes no arguments");
    std::string out = "speed " + std::to_string(speed) + "\n";
    for (int pos = 1; pos <= kPositions; ++pos)
        if (nozzle(pos).lifted) out += fuelling_line(pos);
    return out + kOk;
}

std::string Forecourt::ctl_scenario(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "off") {
        customers.clear();
        return kOk;
    }
    if (!w.empty()) return err("usage: scenario [off]");
    std::ostringstream o;
    for (const Customer& c : customers)
        o << "customer " << code_of(c.position) << " litres=" << c.litres << " first=" << c.first
          << " every=" << c.every << " authorise=" << (c.auto_authorise ? "auto" : "wait") << " patience=" << c.patience
          << " hang=" << c.hang << " at_pump=" << (c.at_pump ? "yes" : "no") << "\n";
    return o.str() + kOk;
}

}  // namespace vsim
