// The forecourt, a subject of the station of its own: the nozzles' frames
// (totalizers, states, displays, modes, prices, presets), the refusals of
// their commands, and the control commands that set and show the nozzles.
// The fuelling life-cycle is in fuelling.cpp.
#include "forecourt.h"
#include "control_reply.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "frame.h"
#include "station.h"

namespace vsim {

namespace {

// Accepts ASCII digits only, whatever the locale, and refuses an empty string, so the price key of
// ctl_nozzle cannot be given an empty value.
bool is_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Totals of 8 digits or more are written in the long totalizer form.
constexpr std::uint64_t kShortTotalLimit = 100000000ull;

}  // namespace

Forecourt::Forecourt() { reset(); }

void Forecourt::reset() {
    // Distinct, recognisable values per nozzle, so that a reading of the
    // wrong nozzle shows: nozzle 1 has 1000.01 litres, 5000.03 in money and
    // the price digits 4001.
    nozzles.assign(kPositions, Nozzle{});
    // The figures grow with the position: nozzle 48 gets 48000.48 litres, 240001.44 in money and
    // the price digits 4048. All of these totals stay below kShortTotalLimit, so after a reset the
    // automatic form answers with 8 digits.
    for (int pos = 1; pos <= kPositions; ++pos) {
        Nozzle& n = nozzle(pos);
        const auto p = static_cast<std::uint64_t>(pos);
        n.volume = p * 100000ull + p;
        n.amount = p * 500000ull + p * 3ull;
        n.price = fixed_digits(4000 + p, 4);
        n.field = "00";
    }
    refusals.clear();
    speed = 1;
    // -1 marks that no advance has happened yet, so time that passed before the reset has no
    // starting point to be counted from.
    last_real_ms_ = -1;
    controller_ms_ = 0;
    customers.clear();
    fuel_layout = SaleLayout::long_form;
}

// One letter per position in order, with no codes between them: the letter of position p is at
// index p - 1, so a reader finds a nozzle by counting alone.
std::string Forecourt::state_letters() const {
    std::string s;
    for (const Nozzle& n : nozzles) s += n.state;
    return s;
}

// Only uppercase hexadecimal is taken, so "0A" is 10 while "0a" gives 0. Positions start at 1,
// which leaves 0 free to mean "not a nozzle"; callers must test for it before they call nozzle(),
// which indexes with pos - 1.
int Forecourt::position_of(const std::string& code) {
    if (code.size() != 2) return 0;
    int value = 0;
    for (char c : code) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return 0;
        // Each digit shifts the earlier one up by 16: "30" gives 3, then 3 * 16 + 0 = 48, the last
        // position. "31" gives 49 and fails the range test below, as does "00".
        value = value * 16 + d;
    }
    return value >= 1 && value <= kPositions ? value : 0;
}

std::string Forecourt::code_of(int pos) {
    // Room for two digits and the terminating zero; the mask below keeps the number within two
    // digits.
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(pos) & 0xFFu);
    return buf;
}

// Expects the nozzle code and one kind letter: "01L" on a freshly reset nozzle 1 gives the head
// "(TL01" and the digits 00100001. The kind is echoed as it came, so 'l' reads the same volume as
// 'L' but is answered with 'l'.
std::optional<std::string> Forecourt::on_total(StationModel&, const StationRequest& req) {
    if (req.params.size() != 3) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    const char kind = req.params[2];
    if (!pos) return std::nullopt;
    const Nozzle& n = nozzle(pos);
    const std::string head = std::string("(T") + kind + code;
    std::uint64_t value = 0;
    switch (kind) {
    case 'L':
    case 'l':
        value = n.volume;
        break;
    case '$':
        value = n.amount;
        break;
    case 'U':
        // The four price digits after four zeros fill the same eight places as a short total.
        // Returning here keeps the price out of the choice of form below.
        return with_checksum(head + "0000" + n.price);
    default:
        return std::nullopt;
    }
    // In the automatic form 99999999 still goes out in 8 digits and 100000000 is the first total
    // written in 10. The two forced forms ignore the size of the total.
    const bool long_form =
        n.totals == TotalForm::long_form || (n.totals == TotalForm::automatic && value >= kShortTotalLimit);
    return with_checksum(head + fixed_digits(value, long_form ? 10 : 8));
}

// The answer carries the 48 letters as they are stored, without a checksum.
std::optional<std::string> Forecourt::on_status(StationModel&, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    return "(S" + state_letters() + ")";
}

// Only nozzles in state 'A' are listed, each as eight characters: nozzle 1 at 12.34 adds
// "01001234". With none in that state the answer is "()".
std::optional<std::string> Forecourt::on_display(StationModel&, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    std::string reply = "(";
    for (int pos = 1; pos <= kPositions; ++pos)
        if (nozzle(pos).state == 'A') reply += code_of(pos) + fixed_digits(nozzle(pos).display, 6);
    return reply + ")";
}

// The oldest matching entry wins, and an entry with position 0 matches any nozzle. The module's
// kinds 'm' and 'a' are matched separately from 'M' and 'P' but are answered with those same
// letters.
std::optional<std::string> Forecourt::refusal(char kind, int pos) {
    for (std::size_t i = 0; i < refusals.size(); ++i) {
        // A copy, not a reference: the entry may be erased before its letter is used in the
        // answer.
        const Refusal r = refusals[i];
        if (r.kind != kind || (r.pos != 0 && r.pos != pos)) continue;
        if (!r.always) refusals.erase(refusals.begin() + static_cast<std::ptrdiff_t>(i));
        const char reply = kind == 'm' ? 'M' : kind == 'a' ? 'P' : kind;
        return std::string("(") + reply + "?" + r.letter + ")";
    }
    return std::nullopt;
}

std::optional<std::string> Forecourt::on_mode(StationModel&, const StationRequest& req) {
    if (req.params.size() != 3) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    const char mode = req.params[2];
    if (!pos || (mode != 'A' && mode != 'B' && mode != 'L' && mode != 'S')) return std::nullopt;
    // Asked only once the frame has proved valid, so a malformed command does not use up a
    // once-only refusal, and before any change, so a refused nozzle keeps its mode and state.
    if (auto refused = refusal('M', pos)) return refused;
    Nozzle& n = nozzle(pos);
    // When the fuelling has dealt with the command, the plain rules below, the storing of the mode
    // included, are skipped and the answer is the same acknowledgement.
    if (mode_while_lifted(n, mode)) return "(M" + code + ")";
    n.mode = mode;
    // The state is not simply the mode letter: 'A' leads to 'P', so an authorised nozzle is not
    // yet in the display answer, which lists state 'A'. The check above leaves only 'S' for the
    // default case.
    switch (mode) {
    case 'A':
        n.state = 'P';
        break;  // authorised: ready to fuel
    case 'B':
        n.state = 'B';
        break;
    case 'L':
        n.state = 'L';
        break;  // free, automatic release
    default:
        n.state = 'L';
        n.display = 0;
        break;  // stopped
    }
    return "(M" + code + ")";
}

// The eight characters are the nozzle code, two field characters and four price digits. Only the
// code and the price are checked; the field is stored as received.
std::optional<std::string> Forecourt::on_price(StationModel&, const StationRequest& req) {
    if (req.params.size() != 8) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    const std::string price = req.params.substr(4, 4);
    if (!pos || !all_digits(price)) return std::nullopt;
    // A refusal set by the control command comes before the fuelling's own, so it is used up even
    // when the nozzle is fuelling.
    if (auto refused = refusal('U', pos)) return refused;
    // Not while the nozzle fuels: the fuelling is sold at its price.
    if (nozzle(pos).lifted && nozzle(pos).state == 'A') return "(U?" + std::string(1, kFuellingRefusal) + ")";
    nozzle(pos).price = price;
    nozzle(pos).field = req.params.substr(2, 2);
    return "(U" + code + ")";
}

std::optional<std::string> Forecourt::on_preset(StationModel&, const StationRequest& req) {
    if (req.params.size() != 8) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    if (!pos) return std::nullopt;
    if (auto refused = refusal('P', pos)) return refused;
    // The six characters are kept as they came, without a check that they are digits.
    nozzle(pos).preset = req.params.substr(2);
    return "(P" + code + ")";
}

// Sets the state letter alone: mode, display and the lifted flag stay as they were. Any letter A-Z
// is taken, including ones that no mode command leads to.
std::string Forecourt::ctl_state(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    long long pos = 0;
    if (w.size() != 2 || !parse_number(w[0], 1, kPositions, pos) || w[1].size() != 1 || w[1][0] < 'A' || w[1][0] > 'Z')
        return err("usage: state POS LETTER (POS 1-48, LETTER A-Z)");
    nozzle(static_cast<int>(pos)).state = w[1][0];
    return kOk;
}

// Amounts are printed as plain hundredths, and "-" stands for an empty text. The field, idpreset
// and ident shown here are not keys that ctl_nozzle accepts.
std::string Forecourt::nozzle_line(int pos) const {
    const Nozzle& n = nozzle(pos);
    std::ostringstream o;
    o << "nozzle " << pos << " " << code_of(pos) << " state=" << n.state << " mode=" << n.mode << " price=" << n.price
      << " field=" << escape_bytes(n.field)
      << " preset=" << (n.preset.empty() ? std::string("-") : escape_bytes(n.preset)) << " volume=" << n.volume
      << " amount=" << n.amount << " display=" << n.display << " totals="
      << (n.totals == TotalForm::automatic    ? "auto"
          : n.totals == TotalForm::short_form ? "short"
                                              : "long")
      << " idpreset=" << (n.preset_tag.empty() ? std::string("-") : escape_bytes(n.preset_tag))
      << " ident=" << (n.ident.empty() ? std::string("-") : escape_bytes(n.ident)) << "\n";
    return o.str();
}

std::string Forecourt::ctl_nozzle(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    long long pos = 0;
    if (w.empty() || !parse_number(w[0], 1, kPositions, pos)) return err("usage: nozzle POS [KEY=VALUE ...]");
    // The keys are applied to a copy, stored only after the last one has passed, so an error
    // halfway leaves the nozzle unchanged. Without keys the command just shows the nozzle.
    Nozzle n = nozzle(static_cast<int>(pos));
    for (std::size_t i = 1; i < w.size(); ++i) {
        // Splits at the first '=', so a value may contain further ones.
        const std::size_t eq = w[i].find('=');
        if (eq == std::string::npos) return err("expected KEY=VALUE: " + w[i]);
        const std::string key = w[i].substr(0, eq);
        std::string value, why;
        if (!unescape_text(w[i].substr(eq + 1), value, why)) return err(why);
        long long v = 0;
        if (key == "state" || key == "mode") {
            if (value.size() != 1 || value[0] < 'A' || value[0] > 'Z') return err(key + " takes one letter A-Z");
            (key == "state" ? n.state : n.mode) = value[0];
        } else if (key == "price") {
            if (!is_digits(value) || !fit_field(value, 4, n.price)) return err("price takes up to 4 digits");
        } else if (key == "preset") {
            if (!fit_field(value, 6, n.preset)) return err("preset takes 6 characters");
        } else if (key == "volume" || key == "amount") {
            if (!parse_number(value, 0, 9999999999LL, v)) return err(key + " takes 0-9999999999 (hundredths)");
            (key == "volume" ? n.volume : n.amount) = static_cast<std::uint64_t>(v);
        } else if (key == "display") {
            // The limit is what the six digits of the display answer can hold.
            if (!parse_number(value, 0, 999999, v)) return err("display takes 0-999999 (hundredths)");
            n.display = static_cast<std::uint32_t>(v);
        } else if (key == "totals") {
            if (value == "auto")
                n.totals = TotalForm::automatic;
            else if (value == "short")
                n.totals = TotalForm::short_form;
            else if (value == "long")
                n.totals = TotalForm::long_form;
            else
                return err("totals takes auto, short or long");
        } else {
            return err("unknown nozzle key " + key);
        }
    }
    nozzle(static_cast<int>(pos)) = n;
    return nozzle_line(static_cast<int>(pos)) + kOk;
}

std::string Forecourt::ctl_nozzles(StationModel&, const std::string& arg) {
    if (!split_words(arg).empty()) return err("nozzles takes no arguments");
    std::string out;
    for (int pos = 1; pos <= kPositions; ++pos) out += nozzle_line(pos);
    return out + kOk;
}

std::string Forecourt::ctl_refuse(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "off") {
        refusals.clear();
        return kOk;
    }
    const std::string usage = "usage: refuse mode|price|preset|fidmode|fidaction LETTER [POS] [always] | refuse off";
    // A parenthesis is refused as the letter because it would stand inside the "(M?x)" answer,
    // where parentheses mark the start and end.
    if (w.size() < 2 || w.size() > 4 || w[1].size() != 1 || w[1][0] == '(' || w[1][0] == ')') return err(usage);
    Refusal r{0, w[1][0], 0, false};
    if (w[0] == "mode")
        r.kind = 'M';
    else if (w[0] == "price")
        r.kind = 'U';
    else if (w[0] == "preset")
        r.kind = 'P';
    else if (w[0] == "fidmode")
        r.kind = 'm';
    else if (w[0] == "fidaction")
        r.kind = 'a';
    else
        return err(usage);
    // Position and "always" may come in either order. A second position falls through to the usage
    // error, since r.pos is no longer 0.
    for (std::size_t i = 2; i < w.size(); ++i) {
        long long pos = 0;
        if (w[i] == "always")
            r.always = true;
        else if (parse_number(w[i], 1, kPositions, pos) && r.pos == 0)
            r.pos = static_cast<int>(pos);
        else
            return err(usage);
    }
    // Entries add up rather than replace each other: two once-only refusals of the same kind and
    // nozzle refuse two commands in turn, and one behind a matching "always" is not reached.
    refusals.push_back(r);
    return kOk;
}

}  // namespace vsim
