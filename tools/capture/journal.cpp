/*
 * Writes journal records as single text lines closed by a CRC-32, reads them back, and rebuilds
 * the sales and their states from them. parse_journal splits the file and keeps the lines whose
 * check value holds; from the others it only salvages sequence numbers and authorisation ids.
 * replay then applies the kept lines in file order, since an acknowledgement or state line acts on
 * a sale already read. The salvaged numbers feed next_seq, so that a number a damaged sale line
 * took is not handed out again.
 */
#include "journal.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "numbers.h"
#include "sale_states.h"

namespace vn::cli {
namespace {

// Entry i is the CRC register after byte value i has been shifted out bit by bit, using the
// reflected CRC-32 polynomial, so crc32 can take a whole byte per step.
std::array<std::uint32_t, 256> make_crc_table() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Keys and values have their blanks escaped, so a blank in a line only separates tokens or opens
// this mark. A token may still begin with '*', which is why parse_line looks for the last mark.
constexpr std::string_view kCheckMark = " *";
constexpr std::size_t kCheckDigits = 8;

}  // namespace

// The standard CRC-32, with the register inverted at the start and the end: "123456789" gives
// cbf43926. The table is built once, on the first call.
std::uint32_t crc32(std::string_view bytes) {
    static const std::array<std::uint32_t, 256> table = make_crc_table();
    std::uint32_t c = 0xFFFFFFFFu;
    for (char ch : bytes) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFFu] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Everything outside printable ASCII, the blank and '%' itself become %XX: "10 l" is written
// "10%20l", and a newline "%0A", so a record stays on one line. '=' is left alone, which suits
// values because parse_line splits at the first one; a key must therefore hold none.
std::string escape_value(std::string_view raw) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(raw.size());
    for (char ch : raw) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c > ' ' && c < 0x7F && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

// Fails when a '%' is not followed by two hex digits; out then holds the part decoded so far and
// must not be used.
bool unescape_value(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int hi = hex_digit(text[i + 1]), lo = hex_digit(text[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

// The first field with the key wins if it occurs twice. The pointer is into fields and goes stale
// when a field is added.
const std::string* Line::get(std::string_view key) const {
    for (const auto& [k, v] : fields)
        if (k == key) return &v;
    return nullptr;
}

std::string Line::value(std::string_view key, std::string_view fallback) const {
    const std::string* v = get(key);
    return v ? *v : std::string(fallback);
}

// A field that is there but is not a whole 64-bit number gives the fallback, just as a missing one
// does; callers that must tell the two apart use get.
std::int64_t Line::number(std::string_view key, std::int64_t fallback) const {
    const std::string* v = get(key);
    std::int64_t n = 0;
    return v && parse_integer(*v, INT64_MIN, INT64_MAX, n) ? n : fallback;
}

Line& Line::add(std::string key, std::string value) {
    fields.emplace_back(std::move(key), std::move(value));
    return *this;
}

Line& Line::add(std::string key, std::int64_t value) { return add(std::move(key), std::to_string(value)); }

// The check value covers the escaped text before the mark, always as eight lower-case digits, the
// one form parse_line accepts.
std::string format_line(const Line& line) {
    std::string text = escape_value(line.kind);
    for (const auto& [k, v] : line.fields) text += " " + escape_value(k) + "=" + escape_value(v);
    char check[16];
    std::snprintf(check, sizeof check, "%08x", static_cast<unsigned>(crc32(text)));
    return text + std::string(kCheckMark) + check + "\n";
}

// Takes the line without its newline. The size test demands that exactly eight characters follow
// the mark, so a cut check value or a trailing carriage return is refused.
std::optional<Line> parse_line(std::string_view text) {
    const std::size_t mark = text.rfind(kCheckMark);
    if (mark == std::string_view::npos || text.size() != mark + kCheckMark.size() + kCheckDigits) return std::nullopt;
    std::uint32_t want = 0;
    for (char c : text.substr(mark + kCheckMark.size())) {
        const int d = hex_digit(c);
        // format_line writes lower case only. One flipped bit turns 'a' into 'A', and accepting it
        // would let that damage through.
        if (d < 0 || (c >= 'A' && c <= 'F')) return std::nullopt;
        want = want * 16 + static_cast<std::uint32_t>(d);
    }
    const std::string_view body = text.substr(0, mark);
    if (crc32(body) != want) return std::nullopt;

    Line line;
    std::size_t pos = 0;
    bool first = true;
    // pos may equal body.size() so that an empty body or a blank at the end yields an empty token
    // and is refused. After a normal last token pos is size + 1 and the loop ends.
    while (pos <= body.size()) {
        std::size_t end = body.find(' ', pos);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view token = body.substr(pos, end - pos);
        if (token.empty()) return std::nullopt;
        if (first) {
            if (!unescape_value(token, line.kind)) return std::nullopt;
            first = false;
        } else {
            const std::size_t eq = token.find('=');
            if (eq == std::string_view::npos) return std::nullopt;
            std::string k, v;
            if (!unescape_value(token.substr(0, eq), k) || !unescape_value(token.substr(eq + 1), v))
                return std::nullopt;
            line.fields.emplace_back(std::move(k), std::move(v));
        }
        pos = end + 1;
    }
    return line;
}

namespace {

// A line that cannot be trusted: the sequence number it may have taken.
// A number counts only when its digits end at the field's blank: digits
// that run to the cut (or into damaged bytes) may have gone on, so the line
// then counts as one whose number cannot be read. Only sale lines take a
// number: a line whose kind word is whole ("ack ", "lock ", any kind a
// later program writes) and is not "sale" takes none; the number it names
// is an earlier sale's.
// The highest number legible after `key` in a damaged line, and whether
// one was cut inside its digits.
struct Legible {
    std::int64_t highest = 0;
    bool legible = false, cut = false;
};
// With the key " id=", the text "auth id=12 t=5" gives 12, a text that stops after "id=12" sets
// cut, and " id=" without digits sets neither. A number outside 1 to kMaxSeq also counts as cut.
Legible legible_numbers(std::string_view text, std::string_view key) {
    Legible out;
    for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + key.size())) {
        std::size_t end = at + key.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::int64_t n = 0;
        if (end < text.size() && text[end] == ' ' &&
            parse_integer(text.substr(at + key.size(), end - at - key.size()), 1, kMaxSeq, n)) {
            out.highest = std::max(out.highest, n);
            out.legible = true;
        } else if (end > at + key.size()) {
            out.cut = true;
        }
    }
    return out;
}

// The same for authorisation ids: an "auth" line takes one ("id=N", its
// first field), a sale line may name one ("authorization=N"); a line whose
// kind word is not whole may be either. A legible id counts whatever the
// kind word says (damage may have changed it into another word).
void note_damaged_auth(std::string_view text, std::string_view kind, ParsedJournal& out) {
    const Legible found = kind == "sale" ? Legible{} : legible_numbers(text, " id=");
    const Legible on_sale = legible_numbers(text, " authorization=");
    out.damaged_auth_id = std::max({out.damaged_auth_id, found.highest, on_sale.highest});
    if (!kind.empty() && kind != "auth" && kind != "sale") return;
    // One line adds at most one here, however many ids it holds. A sale line without an
    // authorisation is normal and adds nothing; only a cut id on it counts.
    if (found.cut || on_sale.cut || (kind != "sale" && !found.legible && !on_sale.legible))
        ++out.damaged_auth_unnumbered;
}

void note_damaged(std::string_view text, ParsedJournal& out) {
    std::size_t word = 0;
    while (word < text.size() && text[word] >= 'a' && text[word] <= 'z') ++word;
    // The word needs a blank after it: "sal" at the cut, or "sa" before a damaged byte, leaves the
    // kind open, and the line is then treated as a possible sale.
    const bool whole_kind = word > 0 && word < text.size() && text[word] == ' ';
    note_damaged_auth(text, whole_kind ? text.substr(0, word) : std::string_view(), out);
    if (whole_kind && text.substr(0, word) != "sale") return;
    bool legible = false, cut_number = false;
    for (std::size_t at = text.find("seq="); at != std::string_view::npos; at = text.find("seq=", at + 4)) {
        std::size_t end = at + 4;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        std::int64_t n = 0;
        if (end < text.size() && text[end] == ' ' && parse_integer(text.substr(at + 4, end - at - 4), 1, kMaxSeq, n)) {
            out.damaged_seq = std::max(out.damaged_seq, n);
            legible = true;
        } else if (end > at + 4) {
            cut_number = true;
        }
    }
    // A cut number counts the line as unnumbered even if another "seq=" in it was legible, since
    // either may be the real one. The legible one has already raised damaged_seq.
    if (cut_number) {
        ++out.damaged_unnumbered;
        return;
    }
    if (!legible) ++out.damaged_unnumbered;
}

}  // namespace

// Blank lines are skipped but still counted, so the line numbers in the damage list match the
// file. A newline at the very end starts no further line.
ParsedJournal parse_journal(std::string_view bytes) {
    ParsedJournal out;
    std::size_t pos = 0, line_no = 0;
    while (pos < bytes.size()) {
        ++line_no;
        const std::size_t eol = bytes.find('\n', pos);
        const bool last = eol == std::string_view::npos;
        const std::string_view text = bytes.substr(pos, (last ? bytes.size() : eol) - pos);
        if (!text.empty()) {
            // A line whose check value holds is a record, whether or not its
            // newline reached the disk.
            if (std::optional<Line> line = parse_line(text)) {
                if (line->kind == "start") out.format = std::max(out.format, line->number("format", 1));
                out.lines.push_back(std::move(*line));
                // Overwritten by each intact line, so it ends up true only when the last line is
                // whole and lacks just its newline.
                out.newline_missing = last;
            } else {
                if (last)
                    out.cut_tail = true;
                else
                    ++out.damaged;
                // Entries are in file order and the loop stops after an unterminated line, so a
                // cut tail is the last entry; damage_report relies on that.
                out.damage.push_back({line_no, pos, text.size(), last});
                note_damaged(text, out);
            }
        }
        if (last) break;
        pos = eol + 1;
    }
    out.line_count = line_no;
    return out;
}

// Without the newline, the next record would run on from an unterminated last line, and the joined
// text would fail its check, losing both.
std::string_view separator_before_append(std::string_view bytes) {
    return !bytes.empty() && bytes.back() != '\n' ? "\n" : "";
}

// Judges by the first line alone, and by its shape: the check value is not recomputed, so a
// journal whose first line is damaged can still be recognised.
bool is_journal(std::string_view bytes) {
    if (bytes.empty()) return true;
    const std::string_view first = bytes.substr(0, bytes.find('\n'));
    if (first.empty()) return false;
    if (first[0] == '\0') return true;  // a sector that never reached the disk
    // The start line cut short (and the rest of its sector zeros): format 2
    // writes "start format=", format 1 "start t=".
    const std::string_view head = first.substr(0, first.find('\0'));
    // Only the shorter of the two lengths is compared, so a line cut to "sta" passes as well as a
    // complete start line.
    for (std::string_view start : {"start format=", "start t="}) {
        const std::size_t n = std::min(head.size(), start.size());
        if (head.substr(0, n) == start.substr(0, n)) return true;
    }
    // 11 is the least a record takes: one letter of kind, the two characters of the mark and eight
    // digits.
    if (first.size() < 11 || first[0] < 'a' || first[0] > 'z') return false;
    const std::string_view check = first.substr(first.size() - 10);
    if (check.substr(0, 2) != kCheckMark) return false;
    for (char c : check.substr(2))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string damage_report(const ParsedJournal& journal) {
    constexpr std::size_t kNamed = 8;
    auto where = [](const Damage& d) {
        return "line " + std::to_string(d.line) + " at byte " + std::to_string(d.offset);
    };
    std::string damaged;
    std::size_t named = 0;
    for (const Damage& d : journal.damage) {
        if (d.cut) continue;
        if (named++ < kNamed) damaged += (damaged.empty() ? "" : ", ") + where(d);
    }
    if (named > kNamed) damaged += ", ...";
    std::string out;
    if (journal.damaged)
        out = std::to_string(journal.damaged) + " damaged line" + (journal.damaged == 1 ? "" : "s") + " (" + damaged +
              ")";
    if (journal.cut_tail) {
        out += out.empty() ? "a cut last line (" : " and a cut last line (";
        out += where(journal.damage.back()) + ")";
    }
    return out.empty() ? out : out + " left out";
}

// ---- sales ----

Line sale_line(const StoredSale& s) {
    // sale_from_line reads these same keys, so a change here needs its match there. "seq" is
    // followed by another field, which gives its digits the closing blank note_damaged looks for.
    // The acknowledgement is not written here; it comes from later lines through replay.
    Line l;
    l.kind = "sale";
    l.add("seq", s.seq).add("t", s.time_us).add("link", s.link).add("layout", s.layout);
    l.add("nozzle", s.nozzle).add("volume", s.volume).add("price", s.price).add("amount", s.amount);
    l.add("date", s.date).add("time", s.time).add("duration", s.duration).add("number", s.number);
    if (!s.totalizer.empty()) l.add("totalizer", s.totalizer);
    l.add("status", s.status_zero ? "00" : "other").add("checksum", s.checksum_ok ? "ok" : "wrong");
    l.add("continuity", s.continuity);
    if (!s.continuity_detail.empty()) l.add("detail", s.continuity_detail);
    if (s.again_of) l.add("again_of", s.again_of);
    if (s.authorization) {
        l.add("authorization", s.authorization);
        if (!s.authorized_by.empty()) l.add("register", s.authorized_by);
    }
    l.add("reply", s.reply);
    return l;
}

StoredSale sale_from_line(const Line& l) {
    StoredSale s;
    s.seq = l.number("seq");
    s.time_us = l.number("t");
    s.link = l.value("link");
    s.layout = l.value("layout", "std");
    s.nozzle = l.value("nozzle");
    s.volume = l.value("volume");
    s.price = l.value("price");
    s.amount = l.value("amount");
    s.date = l.value("date");
    s.time = l.value("time");
    s.duration = l.value("duration");
    s.number = l.number("number");
    s.totalizer = l.value("totalizer");
    s.status_zero = l.value("status") == "00";
    s.checksum_ok = l.value("checksum") == "ok";
    s.continuity = l.value("continuity");
    s.continuity_detail = l.value("detail");
    s.reply = l.value("reply");
    s.again_of = l.number("again_of");
    std::int64_t id = 0;
    // An id outside 1 to kMaxSeq is treated as no authorisation, and the register is then not read
    // either.
    if (const std::string* text = l.get("authorization"); text && parse_integer(*text, 1, kMaxSeq, id)) {
        s.authorization = id;
        s.authorized_by = l.value("register");
    }
    return s;
}

JournalState replay(const ParsedJournal& journal) {
    JournalState st;
    st.damaged = journal.damaged;
    st.cut_tail = journal.cut_tail;
    st.format = journal.format;
    // Holds positions rather than pointers, because st.sales moves its elements as it grows.
    std::map<std::int64_t, std::size_t> by_seq;
    std::int64_t highest = journal.damaged_seq;
    std::size_t unnumbered = journal.damaged_unnumbered;
    for (const Line& l : journal.lines) {
        // A number out of range (only a hand-made line holds one) reads as
        // one that cannot be read.
        if (const std::string* text = l.get("seq")) {
            std::int64_t n = 0;
            if (parse_integer(*text, 1, kMaxSeq, n)) {
                highest = std::max(highest, n);
            } else {
                ++unnumbered;
                continue;
            }
        }
        if (l.kind == "start") {
            ++st.starts;
        } else if (l.kind == "sale") {
            StoredSale s = sale_from_line(l);
            // A "seq" that is present has passed the range check above, so this drops sale lines
            // without one.
            if (s.seq <= 0) continue;
            // If a number occurs twice, both sales stay in the list and later lines apply to the
            // newer one.
            by_seq[s.seq] = st.sales.size();
            st.sales.push_back(std::move(s));
        } else if (l.kind == "ack" || l.kind == "unsure") {
            const auto it = by_seq.find(l.number("seq"));
            if (it == by_seq.end()) continue;
            StoredSale& s = st.sales[it->second];
            if (l.kind == "ack") {
                s.ack = l.value("how", kAckSent);
                s.ack_time_us = l.number("t");
                // The later line decides: an "ack" settles an earlier "unsure", and an "unsure"
                // after an "ack" opens the sale again.
                s.unsure = false;
            } else {
                s.unsure = true;
            }
        } else if (is_state_kind(l.kind)) {
            const auto it = by_seq.find(l.number("seq"));
            if (it != by_seq.end()) apply_state_line(st.sales[it->second], l);
        }
    }
    // Sets one number aside for each line whose number could not be read: with 41 as the highest
    // and one such line, the next sale gets 43.
    st.next_seq = highest + 1 + static_cast<std::int64_t>(unnumbered);
    // Only the last sale can be pending, and it is looked at after the loop, once all lines about
    // it have been applied.
    if (!st.sales.empty() && (st.sales.back().ack.empty() || st.sales.back().unsure)) st.pending = st.sales.back();
    return st;
}

}  // namespace vn::cli
