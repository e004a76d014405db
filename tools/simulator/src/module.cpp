// The identification module behind the controller: its tag table, the
// identifications it reads, its status text, modes, activations and clock.
// Its frames have "?" as their second character.
#include <cctype>

#include "control_reply.h"
#include "module.h"

#include "frame.h"
#include "station.h"

namespace vsim {

namespace {

// A number as the library writes it into "(?CI0": plain decimal, no leading zero.
bool plain_decimal(const std::string& s) { return all_digits(s) && (s.size() == 1 || s[0] != '0') && s.size() < 4; }

const std::string kZeroTag(16, '0');
}  // namespace

// Between '(' and the checksum this makes 48 characters: 2 + 6 + 6 + 16 + 16 + 2. The widths of
// tag, data and address are not checked here, so whoever fills the table has to keep them; ctl_tag
// refuses other lengths and the 'G' frame cuts them to size.
std::string IdentificationModule::entry_reply(const char* letters, int pos, const TagEntry& e) {
    // "(" + two letters + position (6) + six zeros + tag (16) + the four
    // entry fields (16) + the address field (2) + checksum + ")".
    return with_checksum(std::string("(") + letters + fixed_digits(static_cast<std::uint64_t>(pos), 6) + "000000" +
                         e.tag + e.data + e.address);
}

// The parameters are an address (2), an operation letter and the rest. 'G' stores a tag, 'A'
// removes one, 'L' empties the table, 'P' presets a nozzle for a tag. What fits none of these
// returns nullopt, which means no answer.
std::optional<std::string> IdentificationModule::on_table(StationModel& s, const StationRequest& req) {
    const std::string& p = req.params;
    if (p.size() < 3) return std::nullopt;
    const std::string address = p.substr(0, 2);
    const char op = p[2];
    const std::string rest = p.substr(3);
    if (op == 'G' && rest.size() == 32) {
        TagEntry e{address, rest.substr(0, 16), rest.substr(16)};
        int pos = 0;
        // A tag that is already in the table keeps its position and gets the new data and address;
        // 0 means not found. Otherwise the lowest free position is taken: with 1, 2 and 4 in use,
        // that is 3.
        for (const auto& [at, entry] : tags)
            if (entry.tag == e.tag) pos = at;
        for (int free = 1; pos == 0; ++free)
            if (tags.find(free) == tags.end()) pos = free;
        tags[pos] = e;
        return entry_reply("FG", pos, e);
    }
    if (op == 'A' && address == "FF" && rest.size() == 32) {
        const std::string tag = rest.substr(0, 16);
        // Characters 18 to 23 of the rest name the position where the tag should be. It counts
        // only if they are digits, which also keeps stoi from throwing, and if the entry there has
        // the same tag. Otherwise the table is searched by tag, so an outdated position cannot
        // remove another tag.
        const std::string at = rest.substr(18, 6);
        int pos = 0;
        if (all_digits(at)) {
            const auto it = tags.find(std::stoi(at));
            if (it != tags.end() && it->second.tag == tag) pos = it->first;
        }
        for (const auto& [where, entry] : tags)
            if (pos == 0 && entry.tag == tag) pos = where;
        // A tag that is not found is still answered, with position 0 and sixteen zeros as data.
        if (pos == 0) return entry_reply("FA", 0, TagEntry{address, tag, std::string(16, '0')});
        // A copy, not a reference: the reply is built from it after the entry has been erased.
        const TagEntry e = tags[pos];
        tags.erase(pos);
        return entry_reply("FA", pos, e);
    }
    if (op == 'L' && address == "00" && rest == kZeroTag + "0000000100000000") {
        tags.clear();
        return entry_reply("FL", 0, TagEntry{address, kZeroTag, rest.substr(16)});
    }
    if (op == 'P' && rest.size() >= 18) {
        // The identified preset: tag (up to 16), two switches, six value
        // digits, two number digits, eight zeros.
        const int pos = StationModel::position_of(address);
        // The length of the tag varies, so the fixed fields are counted from the end. With a
        // 16-character tag n is 34: switches at 16 and 17, value at 18-23, number at 24-25, zeros
        // from 26. n is at least 18 here, so n - 18 cannot wrap; at 18 the tag is empty.
        const std::size_t n = rest.size();
        const char first = rest[n - 18], second = rest[n - 17];
        if (!pos || (first != 'C' && first != 'F') || (second != 'S' && second != 'N') ||
            rest.compare(n - 8, 8, "00000000") != 0)
            return std::nullopt;
        StationModel::Nozzle& nz = s.nozzle(pos);
        nz.preset = rest.substr(n - 16, 6);
        // Kept as TAG:switches:number; on_display gets the tag back by cutting at the first ':'.
        nz.preset_tag = rest.substr(0, n - 18) + ":" + first + second + ":" + rest.substr(n - 10, 2);
        return "(F" + address + ")";
    }
    return std::nullopt;
}

std::optional<std::string> IdentificationModule::on_read_tag(StationModel&, const StationRequest& req) {
    if (req.params.size() != 6 || !all_digits(req.params)) return std::nullopt;
    const int pos = std::stoi(req.params);
    const auto it = tags.find(pos);
    if (it == tags.end()) return std::string("(0)");
    return entry_reply("LF", pos, it->second);
}

// Sets a nozzle's `ident` and never answers. The two numbers have no fixed width, so the loop
// tries each inner '0' as the separator and takes the first that leaves a plain decimal on both
// sides. '203' gives 2 and 3, position 2 * 4 + 3 - 1 = 10. In '1003' the first zero would leave
// '03', so the second is used: 10 and 3, position 42. A position out of range changes nothing.
std::optional<std::string> IdentificationModule::on_config(StationModel& s, const StationRequest& req) {
    // first number + "0" + second number + a four-character setting.
    const std::string& p = req.params;
    if (p.size() < 7) return std::nullopt;
    const std::string numbers = p.substr(0, p.size() - 4);
    for (std::size_t i = 1; i + 1 < numbers.size(); ++i) {
        const std::string n1 = numbers.substr(0, i), n2 = numbers.substr(i + 1);
        if (numbers[i] != '0' || !plain_decimal(n1) || !plain_decimal(n2)) continue;
        const int pos = std::stoi(n1) * 4 + std::stoi(n2) - 1;
        if (pos >= 1 && pos <= StationModel::kPositions) s.nozzle(pos).ident = p.substr(p.size() - 4);
        break;
    }
    return std::nullopt;
}

// Reading leaves the entry at the front, so the same identification is given again, its reads
// counted, until on_next() takes it away.
std::optional<std::string> IdentificationModule::on_ident(StationModel&, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    if (idents.empty()) return std::string("(0)");
    Identification& id = idents.front();
    ++id.reads;
    return with_checksum("(" + id.letter + id.tag + id.pairs + id.number + id.spare);
}

std::optional<std::string> IdentificationModule::on_status(StationModel&, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    return with_checksum("(S" + status);
}

std::optional<std::string> IdentificationModule::on_next(StationModel&, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    // Counted even when there is nothing to remove, so this is the number of such frames, not of
    // identifications taken.
    ++acks;
    if (!idents.empty()) idents.pop_front();
    return std::nullopt;
}

std::optional<std::string> IdentificationModule::on_mode(StationModel& s, const StationRequest& req) {
    // The code as the library passes it, whatever its length, then the letter.
    if (req.params.size() < 2) return std::nullopt;
    const std::string code = req.params.substr(0, req.params.size() - 1);
    // When the forecourt refuses, its text is the answer and the mode is not stored. on_action
    // works the same way.
    if (auto refused = s.forecourt_.refusal('m', StationModel::position_of(code))) return refused;
    modes[code] = req.params.back();
    return "(M" + code + ")";
}

std::optional<std::string> IdentificationModule::on_action(StationModel& s, const StationRequest& req) {
    if (req.params.size() < 6) return std::nullopt;
    const std::string code = req.params.substr(0, req.params.size() - 4);
    if (auto refused = s.forecourt_.refusal('a', StationModel::position_of(code))) return refused;
    actions[code] = req.params.substr(req.params.size() - 4);
    return "(P" + code + ")";
}

std::optional<std::string> IdentificationModule::on_time(StationModel&, const StationRequest& req) {
    const std::string& p = req.params;
    if (p.size() != 6 || !all_digits(p)) return std::nullopt;
    // '151230' is day 15, 12:30. The digits were checked above, so stoi cannot throw and no value
    // is negative. The offset moved below is this module's own.
    const int day = std::stoi(p.substr(0, 2)), hour = std::stoi(p.substr(2, 2)), minute = std::stoi(p.substr(4, 2));
    if (day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
    RecordStore::shift_clock(clock_offset, day, 0, 0, hour, minute, false, true);
    return std::string("(%H)");
}

std::optional<std::string> IdentificationModule::on_record(StationModel& s, const StationRequest& req) {
    return s.store_.on_record(s, req);
}

std::optional<std::string> IdentificationModule::on_display(StationModel& s, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    std::string reply = "(";
    for (int pos = 1; pos <= StationModel::kPositions; ++pos) {
        const StationModel::Nozzle& n = s.nozzle(pos);
        // Only nozzles in state 'A' are listed, each with its code, six display digits and tag.
        // With none the answer is '()'.
        if (n.state != 'A') continue;
        std::string tag = n.preset_tag.substr(0, n.preset_tag.find(':'));
        // Fills a short tag with '0' on the right to 16 characters, so 'ABC' gets thirteen zeros;
        // a nozzle with an empty preset_tag shows sixteen.
        tag = (tag + kZeroTag).substr(0, 16);
        reply += StationModel::code_of(pos) + fixed_digits(n.display, 6) + tag;
    }
    return reply + ")";
}

// --- control commands ------------------------------------------------------

std::string IdentificationModule::ctl_tag(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    long long pos = 0;
    const std::string usage = "usage: tag POS TAG DATA [ADDRESS] | tag POS clear";
    if (w.size() < 2 || !parse_number(w[0], 1, 999999, pos)) return err(usage);
    if (w.size() == 2 && w[1] == "clear") {
        tags.erase(static_cast<int>(pos));
        return kOk;
    }
    if (w.size() < 3 || w.size() > 4 || w[1].size() != 16 || w[2].size() != 16 || (w.size() == 4 && w[3].size() != 2))
        return err(usage + " (TAG and DATA 16 characters, ADDRESS 2)");
    tags[static_cast<int>(pos)] = TagEntry{w.size() == 4 ? w[3] : "00", w[1], w[2]};
    return kOk;
}

std::string IdentificationModule::ctl_tags(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "clear") {
        tags.clear();
        return kOk;
    }
    if (!w.empty()) return err("usage: tags [clear]");
    std::string out;
    for (const auto& [pos, e] : tags)
        out += "tag " + std::to_string(pos) + " " + escape_bytes(e.address) + " " + escape_bytes(e.tag) + " " +
               escape_bytes(e.data) + "\n";
    return out + kOk;
}

std::string IdentificationModule::ctl_ident(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    const std::string usage = "usage: ident TAG [pairs=P] [number=N] [spare=S] [letter=L]";
    if (w.empty() || w[0].size() != 16) return err(usage + " (TAG 16 characters)");
    Identification id;
    id.tag = w[0];
    id.pairs = std::string(10, '0');
    id.number = "0000";
    for (std::size_t i = 1; i < w.size(); ++i) {
        const std::size_t eq = w[i].find('=');
        const std::string key = w[i].substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : w[i].substr(eq + 1);
        std::string* field = key == "pairs"    ? &id.pairs
                             : key == "number" ? &id.number
                             : key == "spare"  ? &id.spare
                             : key == "letter" ? &id.letter
                                               : nullptr;
        const std::size_t width = key == "pairs" ? 10 : key == "number" ? 4 : key == "spare" ? 2 : 1;
        if (!field || eq == std::string::npos || !fit_field(value, width, *field)) return err(usage);
    }
    // Goes to the back while on_ident reads the front, so identifications come out in the order
    // they were given.
    idents.push_back(id);
    return "ident " + escape_bytes(with_checksum("(" + id.letter + id.tag + id.pairs + id.number + id.spare)) + "\n" +
           kOk;
}

std::string IdentificationModule::ctl_module(StationModel&, const std::string& arg) {
    // The words take effect one by one: in 'clear status=x' the list is already empty when the
    // short status is refused.
    for (const std::string& word : split_words(arg)) {
        if (word == "clear") {
            idents.clear();
        } else if (word.rfind("status=", 0) == 0) {
            std::string text, why;
            if (!unescape_text(word.substr(7), text, why)) return err(why);
            // Measured after unescaping, so \x41 counts as one character.
            if (text.size() != 32) return err("status takes 32 characters");
            status = text;
        } else {
            return err("usage: module [status=TEXT] [clear]");
        }
    }
    std::string clock = RecordStore::clock_text(clock_offset);
    // The clock text has a blank between date and time; the underscore keeps clock= a single word.
    clock[clock.find(' ')] = '_';
    std::string out =
        "module status=" + escape_bytes(status) + " clock=" + clock + " acks=" + std::to_string(acks) + "\n";
    for (const Identification& id : idents)
        out += "ident reads=" + std::to_string(id.reads) + " " +
               escape_bytes(with_checksum("(" + id.letter + id.tag + id.pairs + id.number + id.spare)) + "\n";
    for (const auto& [code, letter] : modes) out += "mode " + escape_bytes(code) + " " + letter + "\n";
    for (const auto& [code, values] : actions) out += "action " + escape_bytes(code) + " " + values + "\n";
    return out + kOk;
}

}  // namespace vsim
