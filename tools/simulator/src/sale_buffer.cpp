// The sale buffer, a subject of the station of its own: the sales waiting
// in the controller, the reads that present the oldest, the
// acknowledgements that take it away (and their counts), the misbehaving
// presentations queued, and the answer to acknowledgements. Its frames and
// control commands reach it through the station's tables.
#include <sstream>

#include "control_reply.h"
#include "frame.h"
#include "sale_buffer.h"
#include "station.h"

namespace vsim {

namespace {

bool is_digits(const std::string& s) {
    // An empty text must not pass, since std::stoi throws on one when the record number is read.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

// The queued sales, the id counter and the answer to acknowledgements are left as they are.
void SaleBuffer::clear_counts() {
    taken.clear();
    acks_plain = acks_checksummed = acks_unread = acks_empty = 0;
}

std::optional<std::string> SaleBuffer::on_read(StationModel&, const StationRequest& req) {
    // "(&A)" reads the standard layout, "(&A67)" (the head "(&A" with its
    // checksum) the identified one, "(&A299)" (the head "(&A2") the fiscal one.
    if (req.params.empty()) return present(req.checksummed ? SaleLayout::identified : SaleLayout::short_form);
    // The "2" counts only with a checksum behind it; any other parameters give no value at all,
    // which is not the same as an empty reply.
    if (req.params == "2" && req.checksummed) return present(SaleLayout::fiscal);
    return std::nullopt;
}

std::optional<std::string> SaleBuffer::on_read2(StationModel&, const StationRequest& req) {
    // Whether the frame carried its checksum is not looked at here.
    if (!req.params.empty()) return std::nullopt;
    return present(SaleLayout::doubly_identified);
}

// Reading does not take the sale away, so repeated reads show the same one until on_ack removes
// it. The text is built first, then the misbehaviours are applied in a fixed order: checksum,
// lengthen, cut, trunc.
std::string SaleBuffer::present(SaleLayout asked) {
    if (sales.empty()) return "(0)";
    Sale& sale = sales.front();
    ++sale.reads;
    Presentation p;
    // One queued misbehaviour is used up per read, and only once a sale is there: a read answered
    // "(0)" leaves the queue untouched.
    if (!presentations.empty()) {
        p = presentations.front();
        presentations.pop_front();
    }
    std::string text;
    if (sale.layouts.front() == SaleLayout::raw) {
        text = sale.raw;
    } else {
        // A read of a layout the sale does not have gets the sale as queued.
        SaleLayout layout = sale.layouts.front();
        // The first match in queued order wins. A sale queued as "fid,long" answers a short read
        // in the long form and an identified read in the identified one, while a fiscal read
        // matches nothing and keeps "fid".
        for (SaleLayout l : sale.layouts) {
            const bool standard = l == SaleLayout::short_form || l == SaleLayout::long_form;
            if (l == asked || (standard && asked == SaleLayout::short_form)) {
                layout = l;
                break;
            }
        }
        // The forced layout need not be one the sale was queued with. Raw is left out because
        // render_sale has no text for it.
        if (p.layout && *p.layout != SaleLayout::raw) layout = *p.layout;
        text = render_sale(sale.fields, layout);
    }
    // This has to come before the other changes, while the two checksum digits still stand right
    // before the final ")".
    if (p.spoil_checksum) text = spoil_checksum(text);
    if (p.lengthen > 0) {
        // The zeros go inside the closing parenthesis, so "...40)" lengthened by 2 ends in
        // "...4000)" and is still a closed frame.
        const std::size_t at = !text.empty() && text.back() == ')' ? text.size() - 1 : text.size();
        text.insert(at, p.lengthen, '0');
    }
    // The ")" is counted in the length: a cut of 10 keeps 9 characters and adds it. A text that is
    // already that short stays whole.
    if (p.cut > 0 && p.cut < text.size()) text = text.substr(0, p.cut - 1) + ")";
    // Coming last, this counts the characters of the text as lengthened or cut, and it takes the
    // closing ")" off.
    if (p.trunc > 0 && p.trunc < text.size()) text.resize(p.trunc);
    return text;
}

std::optional<std::string> SaleBuffer::on_ack(StationModel&, const StationRequest& req) {
    if (!req.params.empty()) return std::nullopt;
    ++(req.checksummed ? acks_checksummed : acks_plain);
    if (sales.empty()) {
        ++acks_empty;
    } else {
        // The read count has to be looked at before the sale is removed.
        if (sales.front().reads == 0) ++acks_unread;
        taken.push_back(sales.front().id);
        sales.pop_front();
    }
    // Without an answer set, the acknowledgement has still been counted and the sale taken.
    if (ack_reply.frame.empty()) return std::nullopt;
    // Marks the reply as an acknowledgement's answer, on which the wait between min_ms and max_ms
    // depends; the wait is not applied here.
    answered_ack = true;
    return ack_reply.frame;
}

// Everything is parsed before a sale is queued, so a refused command uses up no id and leaves the
// buffer unchanged.
std::string SaleBuffer::ctl_sale(StationModel& station, const std::string& arg) {
    const std::size_t sp = arg.find(' ');
    const std::string first = arg.substr(0, sp);
    const std::string rest = sp == std::string::npos ? "" : arg.substr(sp + 1);
    if (first == "raw") {
        std::string text, why;
        // The text is taken from the unsplit argument, so spaces inside a raw reply are kept.
        if (!unescape_text(rest, text, why)) return err(why);
        if (text.empty()) return err("sale raw needs the reply text");
        const Sale& s = queue_raw(text);
        return "sale " + std::to_string(s.id) + " " + escape_bytes(s.raw) + "\n" + kOk;
    }
    std::vector<SaleLayout> layouts;
    std::string list = first;
    // The bound includes the end of the list so that a trailing comma is noticed: "short," yields
    // "short" and then an empty name, which is refused.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = list.find(',', start);
        const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        SaleLayout l;
        if (!layout_from_name(name, &l) || l == SaleLayout::raw)
            return err("usage: sale short|long|fid|fid2|paf[,...] [FIELD=VALUE ...] | sale raw TEXT");
        layouts.push_back(l);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    SaleFields fields;
    std::vector<std::string> keys;
    const std::string why = parse_sale_fields(split_words(rest), fields, keys);
    if (!why.empty()) return err(why);
    const Sale& s = queue(station, layouts, fields, keys);
    // Shows the reply in the first layout without going through present(), so no read is counted
    // and no misbehaviour used up.
    return "sale " + std::to_string(s.id) + " " + escape_bytes(render_sale(s.fields, s.layouts.front())) + "\n" + kOk;
}

const SaleBuffer::Sale& SaleBuffer::queue(StationModel& station, std::vector<SaleLayout> layouts, SaleFields f,
                                          const std::vector<std::string>& keys) {
    const int id = next_id++;
    // The defaults are filled before the record is made, so the record and the queued sale carry
    // the same fields.
    station.fill_defaults(f, keys, id, true);
    // The controller keeps the sale in its record store too, under its
    // number: identified when the sale has an identified layout.
    if (is_digits(f.number)) {
        StationModel::Record r;
        for (SaleLayout l : layouts)
            if (l == SaleLayout::identified || l == SaleLayout::doubly_identified) r.layout = SaleLayout::identified;
        r.fields = f;
        // The number is the key as an integer, so "0007" is stored under 7, and a later sale with
        // the same number replaces the earlier record.
        station.store_.records[std::stoi(f.number)] = r;
    }
    Sale s;
    s.id = id;
    s.layouts = std::move(layouts);
    s.fields = std::move(f);
    sales.push_back(std::move(s));
    // The reference lasts until this sale is removed; adding more at the end of a deque does not
    // disturb it.
    return sales.back();
}

// Raw sales share the id sequence with the others but put nothing in the record store and do not
// touch the station.
const SaleBuffer::Sale& SaleBuffer::queue_raw(std::string reply) {
    Sale s;
    s.id = next_id++;
    s.layouts = {SaleLayout::raw};
    s.raw = std::move(reply);
    sales.push_back(std::move(s));
    return sales.back();
}

std::string SaleBuffer::ctl_sales(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "clear") {
        // The id counter goes on, so sales queued after a clear do not repeat earlier ids. The
        // answer to acknowledgements stays set too.
        sales.clear();
        presentations.clear();
        clear_counts();
        return kOk;
    }
    if (!w.empty()) return err("usage: sales [clear]");
    std::ostringstream o;
    for (const Sale& s : sales) {
        std::string names;
        for (SaleLayout l : s.layouts) names += (names.empty() ? "" : ",") + std::string(layout_name(l));
        const std::string reply =
            s.layouts.front() == SaleLayout::raw ? s.raw : render_sale(s.fields, s.layouts.front());
        o << "sale " << s.id << " " << names << " reads=" << s.reads << " " << escape_bytes(reply) << "\n";
    }
    o << "acks plain=" << acks_plain << " checksummed=" << acks_checksummed << " unread=" << acks_unread
      << " empty=" << acks_empty << "\n";
    o << "taken";
    for (int id : taken) o << " " << id;
    o << "\n";
    return o.str() + kOk;
}

std::string SaleBuffer::ctl_present(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    if (w.size() == 1 && w[0] == "off") {
        presentations.clear();
        return kOk;
    }
    // Without words the queue is listed in the order in which the reads will use it.
    if (w.empty()) {
        std::ostringstream o;
        for (const Presentation& p : presentations) {
            o << "present";
            if (p.spoil_checksum) o << " checksum";
            if (p.lengthen) o << " lengthen " << p.lengthen;
            if (p.cut) o << " cut " << p.cut;
            if (p.trunc) o << " trunc " << p.trunc;
            if (p.layout) o << " layout " << layout_name(*p.layout);
            o << "\n";
        }
        return o.str() + kOk;
    }
    const std::string usage =
        "usage: present [checksum] [cut N] [trunc N] [lengthen N] [layout L] [times N] | present off";
    Presentation p;
    long long times = 1;
    for (std::size_t i = 0; i < w.size(); ++i) {
        long long n = 0;
        // The words that take a value look at w[i + 1] only behind this test; without a value they
        // end in the usage error.
        const bool has_arg = i + 1 < w.size();
        if (w[i] == "checksum") {
            p.spoil_checksum = true;
        } else if (w[i] == "layout" && has_arg) {
            SaleLayout l;
            if (!layout_from_name(w[++i], &l) || l == SaleLayout::raw)
                return err("layout takes short|long|fid|fid2|paf");
            p.layout = l;
        } else if ((w[i] == "cut" || w[i] == "trunc") && has_arg && parse_number(w[i + 1], 1, 4096, n)) {
            (w[i] == "cut" ? p.cut : p.trunc) = static_cast<std::size_t>(n);
            ++i;
        } else if (w[i] == "lengthen" && has_arg && parse_number(w[i + 1], 1, 4096, n)) {
            p.lengthen = static_cast<std::size_t>(n);
            ++i;
        } else if (w[i] == "times" && has_arg && parse_number(w[i + 1], 1, 1000, n)) {
            // When a word is given twice, the later value replaces the earlier one.
            times = n;
            ++i;
        } else {
            return err(usage);
        }
    }
    // A cut of 1 would leave nothing but the ")". It is tested after the loop, so it holds
    // wherever the word stood.
    if (p.cut == 1) return err("cut takes 2 or more (the frame keeps its ')')");
    // The new ones go behind those already queued. A presentation without any misbehaviour is
    // allowed and serves as a spacer: "present times 2" followed by "present checksum" spoils the
    // third read.
    for (long long k = 0; k < times; ++k) presentations.push_back(p);
    return kOk;
}

std::string SaleBuffer::ctl_ackreply(StationModel&, const std::string& arg) {
    const std::vector<std::string> w = split_words(arg);
    const std::string usage = "usage: ackreply [FRAME|off] [MIN_MS [MAX_MS]]";
    if (w.size() > 3) return err(usage);
    if (!w.empty()) {
        const std::string& f = w[0];
        long long lo = 0, hi = 0;
        if (w.size() >= 2 && !parse_number(w[1], 0, StationModel::kMaxDelayMs, lo)) return err(usage);
        // A single number gives a fixed wait: "50" is stored as 50 to 50, and no number as 0 to 0.
        hi = lo;
        if (w.size() == 3 && (!parse_number(w[2], 0, StationModel::kMaxDelayMs, hi) || hi < lo))
            return err(usage + " (MAX_MS not below MIN_MS)");
        if (f == "off") {
            if (w.size() > 1) return err(usage);
            ack_reply = AckReply{};
        } else if (f.size() >= 2 && f.front() == '(' && f.back() == ')' && f.find_first_of("()", 1) == f.size() - 1) {
            // Reached only when the next parenthesis after the first character is the last one, so
            // "(A)" is taken and "(A)(B)" is refused.
            ack_reply = AckReply{f, static_cast<int>(lo), static_cast<int>(hi)};
        } else {
            return err("ackreply takes a frame '(' ... ')' or off");
        }
    }
    // Also the whole effect of the command without words, which just shows the current setting.
    return ack_reply_text() + "\n" + kOk;
}

std::string SaleBuffer::ack_reply_text() const {
    if (ack_reply.frame.empty()) return "ackreply off";
    std::string out = "ackreply " + ack_reply.frame;
    // The waits are left out when the longest is 0, so the line has the same form as the command
    // that sets it.
    if (ack_reply.max_ms > 0) out += " " + std::to_string(ack_reply.min_ms) + " " + std::to_string(ack_reply.max_ms);
    return out;
}

}  // namespace vsim
