#include "station.h"

#include <cctype>
#include <cstdio>

#include "frame.h"

namespace vsim {

namespace {

bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!std::isdigit(c)) return false;
    return true;
}

// Totals of 8 digits or more are written in the long totalizer form.
constexpr std::uint64_t kShortTotalLimit = 100000000ull;

}  // namespace

const std::vector<StationModel::Command>& StationModel::commands() {
    using C = Checksum;
    static const std::vector<Command> table = {
        {"(&T99N", C::required, &own<&StationModel::on_probe>,
         "(&T99N3A)              link probe -> (TN99<serial, 8 digits><cs>)"},
        {"(&T", C::required, &own<&StationModel::on_total>,
         "(&T<nz><L|l|$><cs>     totalizer, L or l volume, $ amount ->\n"
         "                         (T<kind><nz><8 or 10 digits><cs>)\n"
         "  (&T<nz>U<cs>           price read -> (TU<nz>0000<4 price digits><cs>)"},
        {"(&S", C::optional, &own<&StationModel::on_status>,
         "(&S) or (&S79)         nozzle states -> (S<48 state letters>)"},
        {"(&A", C::optional, &in_buffer<&SaleBuffer::on_read>,
         "(&A) (&A67) (&A299)    sale read, standard, identified, fiscal ->\n"
         "                         the oldest sale, or (0)"},
        {"(&@", C::required, &in_buffer<&SaleBuffer::on_read2>,
         "(&@66)                 doubly identified sale read -> oldest sale or (0)"},
        {"(&I", C::optional, &in_buffer<&SaleBuffer::on_ack>,
         "(&I) or (&I6F)         acknowledge: the oldest sale leaves the buffer;\n"
         "                         no answer (or the 'ackreply' text)"},
        {"(&V", C::none, &own<&StationModel::on_display>,
         "(&V)                   live display -> (<nz><6 digits> per fuelling nozzle)"},
        {"(&M", C::required, &own<&StationModel::on_mode>,
         "(&M<nz><A|B|L|S><cs>   nozzle mode -> (M<nz>) or a refusal (M?<letter>)"},
        {"(&U", C::required, &own<&StationModel::on_price>,
         "(&U<nz><2 chars><4 digits><cs>  price change -> (U<nz>) or (U?<letter>)"},
        {"(&P", C::required, &own<&StationModel::on_preset>,
         "(&P<nz><6 chars><cs>   preset -> (P<nz>) or (P?<letter>)"},
        {"(&H", C::none, &in_store<&RecordStore::on_time>, "(&H<ddhhnn>)           set day, hour, minute -> (&H)"},
        {"(&CH02", C::required, &in_store<&RecordStore::on_date>, "(&CH02<ddmmyy><cs>     set the date -> no answer"},
        {"(&LR", C::required, &in_store<&RecordStore::on_record>,
         "(&LR<nnnn><cs>         stored record -> 52 characters (standard) or 74\n"
         "                         (identified); an empty position: nozzle 00, all zeros"},
        {"(&LL", C::required, &in_store<&RecordStore::on_event>,
         "(&LL<number><cs>       event -> the event's reply as set, or (0)"},
        // The identification module.
        {"(?F", C::required, &in_module<&IdentificationModule::on_table>,
         "(?F<ad>G<tag><data><cs> save a tag -> (FG<position 6>...), 52 characters;\n"
         "  (?FFFA<tag>00<pos 6>00000000<cs>  delete -> (FA<position 6>...), 52;\n"
         "  (?F00L...<cs>          clear the table -> (FL000000...), 52;\n"
         "  (?F<nz>P<tag><C|F><S|N><6><2>00000000<cs>  identified preset -> (F<nz>)"},
        {"(?LF", C::required, &in_module<&IdentificationModule::on_read_tag>,
         "(?LF<pos 6><cs>        read a tag entry -> (LF<position 6>...), 52, or (0)"},
        {"(?CI0", C::required, &in_module<&IdentificationModule::on_config>,
         "(?CI0<n1>0<n2><setting 4><cs>  identification on (05FE) or off (0000)\n"
         "                         for nozzle n1*4+n2-1 -> no answer"},
        {"(?A", C::required, &in_module<&IdentificationModule::on_ident>,
         "(?A80)                 identification -> 37 characters, or (0)"},
        {"(?S", C::required, &in_module<&IdentificationModule::on_status>,
         "(?S92)                 module status -> (S<32 characters><cs>)"},
        {"(?I", C::required, &in_module<&IdentificationModule::on_next>,
         "(?I88)                 acknowledge the identification -> no answer"},
        {"(?M", C::required, &in_module<&IdentificationModule::on_mode>,
         "(?M<code><letter><cs>  module mode -> (M<code>) or (M?<letter>)"},
        {"(?P", C::required, &in_module<&IdentificationModule::on_action>,
         "(?P<code><2><2><cs>    activation -> (P<code>) or (P?<letter>)"},
        {"(?H", C::none, &in_module<&IdentificationModule::on_time>,
         "(?H<ddhhnn>)           set the module's clock -> (%H)"},
        {"(?LR", C::required, &in_module<&IdentificationModule::on_record>,
         "(?LR<nnnn><cs>         the module's stored record -> as (&LR"},
        {"(?V", C::required, &in_module<&IdentificationModule::on_display>,
         "(?V95)                 identified display -> (<nz><6 digits><tag 16> per\n"
         "                         fuelling nozzle; the tag of its identified preset)"},
    };
    return table;
}

StationModel::StationModel() { reset(); }

void StationModel::reset() {
    // Distinct, recognisable values per nozzle, so that a reading of the
    // wrong nozzle shows: nozzle 1 has 1000.01 litres, 5000.03 in money and
    // the price digits 4001.
    nozzles_.assign(kPositions, Nozzle{});
    for (int pos = 1; pos <= kPositions; ++pos) {
        Nozzle& n = nozzle(pos);
        const auto p = static_cast<std::uint64_t>(pos);
        n.volume = p * 100000ull + p;
        n.amount = p * 500000ull + p * 3ull;
        n.price = fixed_digits(4000 + p, 4);
        n.field = "00";
    }
    refusals_.clear();
    buffer_ = SaleBuffer{};
    store_ = RecordStore{};
    module_ = IdentificationModule{};
    speed_ = 1;
    last_real_ms_ = -1;
    controller_ms_ = 0;
    customers_.clear();
    fuel_layout_ = SaleLayout::long_form;
}

std::string StationModel::state_letters() const {
    std::string s;
    for (const Nozzle& n : nozzles_) s += n.state;
    return s;
}

std::optional<std::string> StationModel::handle(const std::string& frame) {
    buffer_.answered_ack = false;
    advance();
    if (frame.size() < 2 || frame.front() != '(' || frame.back() != ')') return std::nullopt;
    const std::string content = frame.substr(1, frame.size() - 2);

    const Command* best = nullptr;
    std::size_t best_len = 0;
    for (const Command& cmd : commands()) {
        std::string body = std::string(cmd.head).substr(1);
        if (content.compare(0, body.size(), body) == 0 && body.size() > best_len) {
            best = &cmd;
            best_len = body.size();
        }
    }
    if (!best) return std::nullopt;

    Request req{"", false};
    const bool bare = content.size() == best_len;
    if (best->checksum == Checksum::none || (best->checksum == Checksum::optional && bare)) {
        req.params = content.substr(best_len);
    } else {
        if (content.size() < best_len + 2) return std::nullopt;
        const std::string summed = content.substr(0, content.size() - 2);
        if (content.substr(content.size() - 2) != checksum_hex(summed)) return std::nullopt;
        req.params = summed.substr(best_len);
        req.checksummed = true;
    }
    return best->handler(*this, req);
}

int StationModel::position_of(const std::string& code) {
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
        value = value * 16 + d;
    }
    return value >= 1 && value <= kPositions ? value : 0;
}

std::string StationModel::code_of(int pos) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(pos) & 0xFFu);
    return buf;
}

std::optional<std::string> StationModel::on_probe(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return with_checksum(std::string("(TN99") + kSerialDigits);
}

std::optional<std::string> StationModel::on_total(const Request& req) {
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
        return with_checksum(head + "0000" + n.price);
    default:
        return std::nullopt;
    }
    const bool long_form =
        n.totals == TotalForm::long_form || (n.totals == TotalForm::automatic && value >= kShortTotalLimit);
    return with_checksum(head + fixed_digits(value, long_form ? 10 : 8));
}

std::optional<std::string> StationModel::on_status(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return "(S" + state_letters() + ")";
}

std::optional<std::string> StationModel::on_display(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    std::string reply = "(";
    for (int pos = 1; pos <= kPositions; ++pos)
        if (nozzle(pos).state == 'A') reply += code_of(pos) + fixed_digits(nozzle(pos).display, 6);
    return reply + ")";
}

std::optional<std::string> StationModel::refusal(char kind, int pos) {
    for (std::size_t i = 0; i < refusals_.size(); ++i) {
        const Refusal r = refusals_[i];
        if (r.kind != kind || (r.pos != 0 && r.pos != pos)) continue;
        if (!r.always) refusals_.erase(refusals_.begin() + static_cast<std::ptrdiff_t>(i));
        const char reply = kind == 'm' ? 'M' : kind == 'a' ? 'P' : kind;
        return std::string("(") + reply + "?" + r.letter + ")";
    }
    return std::nullopt;
}

std::optional<std::string> StationModel::on_mode(const Request& req) {
    if (req.params.size() != 3) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    const char mode = req.params[2];
    if (!pos || (mode != 'A' && mode != 'B' && mode != 'L' && mode != 'S')) return std::nullopt;
    if (auto refused = refusal('M', pos)) return refused;
    Nozzle& n = nozzle(pos);
    if (mode_while_lifted(n, mode)) return "(M" + code + ")";
    n.mode = mode;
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

std::optional<std::string> StationModel::on_price(const Request& req) {
    if (req.params.size() != 8) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    const std::string price = req.params.substr(4, 4);
    if (!pos || !all_digits(price)) return std::nullopt;
    if (auto refused = refusal('U', pos)) return refused;
    // Not while the nozzle fuels: the fuelling is sold at its price.
    if (nozzle(pos).lifted && nozzle(pos).state == 'A') return "(U?" + std::string(1, kFuellingRefusal) + ")";
    nozzle(pos).price = price;
    nozzle(pos).field = req.params.substr(2, 2);
    return "(U" + code + ")";
}

std::optional<std::string> StationModel::on_preset(const Request& req) {
    if (req.params.size() != 8) return std::nullopt;
    const std::string code = req.params.substr(0, 2);
    const int pos = position_of(code);
    if (!pos) return std::nullopt;
    if (auto refused = refusal('P', pos)) return refused;
    nozzle(pos).preset = req.params.substr(2);
    return "(P" + code + ")";
}

}  // namespace vsim
