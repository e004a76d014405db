// The identification module behind the controller: its tag table, the
// identifications it reads, its status text, modes, activations and clock.
// Its frames have "?" as their second character.
#include <cctype>

#include "frame.h"
#include "station.h"

namespace vsim {

namespace {

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

// A number as the library writes it into "(?CI0": plain decimal, no leading zero.
bool plain_decimal(const std::string& s) { return all_digits(s) && (s.size() == 1 || s[0] != '0') && s.size() < 4; }

const std::string kZeroTag(16, '0');

}  // namespace

std::string StationModel::entry_reply(const char* letters, int pos, const TagEntry& e) const {
    // "(" + two letters + position (6) + six zeros + tag (16) + the four
    // entry fields (16) + the address field (2) + checksum + ")".
    return with_checksum(std::string("(") + letters + fixed_digits(static_cast<std::uint64_t>(pos), 6) + "000000" +
                         e.tag + e.data + e.address);
}

std::optional<std::string> StationModel::on_fid_table(const Request& req) {
    const std::string& p = req.params;
    if (p.size() < 3) return std::nullopt;
    const std::string address = p.substr(0, 2);
    const char op = p[2];
    const std::string rest = p.substr(3);
    if (op == 'G' && rest.size() == 32) {
        TagEntry e{address, rest.substr(0, 16), rest.substr(16)};
        int pos = 0;
        for (const auto& [at, entry] : tags_)
            if (entry.tag == e.tag) pos = at;
        for (int free = 1; pos == 0; ++free)
            if (tags_.find(free) == tags_.end()) pos = free;
        tags_[pos] = e;
        return entry_reply("FG", pos, e);
    }
    if (op == 'A' && address == "FF" && rest.size() == 32) {
        const std::string tag = rest.substr(0, 16);
        const std::string at = rest.substr(18, 6);
        int pos = 0;
        if (all_digits(at)) {
            const auto it = tags_.find(std::stoi(at));
            if (it != tags_.end() && it->second.tag == tag) pos = it->first;
        }
        for (const auto& [where, entry] : tags_)
            if (pos == 0 && entry.tag == tag) pos = where;
        if (pos == 0) return entry_reply("FA", 0, TagEntry{address, tag, std::string(16, '0')});
        const TagEntry e = tags_[pos];
        tags_.erase(pos);
        return entry_reply("FA", pos, e);
    }
    if (op == 'L' && address == "00" && rest == kZeroTag + "0000000100000000") {
        tags_.clear();
        return entry_reply("FL", 0, TagEntry{address, kZeroTag, rest.substr(16)});
    }
    if (op == 'P' && rest.size() >= 18) {
        // The identified preset: tag (up to 16), two switches, six value
        // digits, two number digits, eight zeros.
        const int pos = position_of(address);
        const std::size_t n = rest.size();
        const char first = rest[n - 18], second = rest[n - 17];
        if (!pos || (first != 'C' && first != 'F') || (second != 'S' && second != 'N') ||
            rest.compare(n - 8, 8, "00000000") != 0)
            return std::nullopt;
        Nozzle& nz = nozzle(pos);
        nz.preset = rest.substr(n - 16, 6);
        nz.preset_tag = rest.substr(0, n - 18) + ":" + first + second + ":" + rest.substr(n - 10, 2);
        return "(F" + address + ")";
    }
    return std::nullopt;
}

std::optional<std::string> StationModel::on_fid_read_tag(const Request& req) {
    if (req.params.size() != 6 || !all_digits(req.params)) return std::nullopt;
    const int pos = std::stoi(req.params);
    const auto it = tags_.find(pos);
    if (it == tags_.end()) return std::string("(0)");
    return entry_reply("LF", pos, it->second);
}

std::optional<std::string> StationModel::on_fid_config(const Request& req) {
    // first number + "0" + second number + a four-character setting.
    const std::string& p = req.params;
    if (p.size() < 7) return std::nullopt;
    const std::string numbers = p.substr(0, p.size() - 4);
    for (std::size_t i = 1; i + 1 < numbers.size(); ++i) {
        const std::string n1 = numbers.substr(0, i), n2 = numbers.substr(i + 1);
        if (numbers[i] != '0' || !plain_decimal(n1) || !plain_decimal(n2)) continue;
        const int pos = std::stoi(n1) * 4 + std::stoi(n2) - 1;
        if (pos >= 1 && pos <= kPositions) nozzle(pos).ident = p.substr(p.size() - 4);
        break;
    }
    return std::nullopt;
}

std::optional<std::string> StationModel::on_fid_ident(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    if (idents_.empty()) return std::string("(0)");
    Identification& id = idents_.front();
    ++id.reads;
    return with_checksum("(" + id.letter + id.tag + id.pairs + id.number + id.spare);
}

std::optional<std::string> StationModel::on_fid_status(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return with_checksum("(S" + fid_status_);
}

std::optional<std::string> StationModel::on_fid_next(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    ++fid_acks_;
    if (!idents_.empty()) idents_.pop_front();
    return std::nullopt;
}

std::optional<std::string> StationModel::on_fid_mode(const Request& req) {
    // The code as the library passes it, whatever its length, then the letter.
    if (req.params.size() < 2) return std::nullopt;
    const std::string code = req.params.substr(0, req.params.size() - 1);
    if (auto refused = refusal('m', position_of(code))) return refused;
    fid_modes_[code] = req.params.back();
    return "(M" + code + ")";
}

std::optional<std::string> StationModel::on_fid_action(const Request& req) {
    if (req.params.size() < 6) return std::nullopt;
    const std::string code = req.params.substr(0, req.params.size() - 4);
    if (auto refused = refusal('a', position_of(code))) return refused;
    fid_actions_[code] = req.params.substr(req.params.size() - 4);
    return "(P" + code + ")";
}

std::optional<std::string> StationModel::on_fid_time(const Request& req) {
    const std::string& p = req.params;
    if (p.size() != 6 || !all_digits(p)) return std::nullopt;
    const int day = std::stoi(p.substr(0, 2)), hour = std::stoi(p.substr(2, 2)), minute = std::stoi(p.substr(4, 2));
    if (day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
    shift_clock(fid_clock_offset_, day, 0, 0, hour, minute, false, true);
    return std::string("(%H)");
}

std::optional<std::string> StationModel::on_fid_record(const Request& req) { return on_record(req); }

std::optional<std::string> StationModel::on_fid_display(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    std::string reply = "(";
    for (int pos = 1; pos <= kPositions; ++pos) {
        const Nozzle& n = nozzle(pos);
        if (n.state != 'A') continue;
        std::string tag = n.preset_tag.substr(0, n.preset_tag.find(':'));
        tag = (tag + kZeroTag).substr(0, 16);
        reply += code_of(pos) + fixed_digits(n.display, 6) + tag;
    }
    return reply + ")";
}

}  // namespace vsim
