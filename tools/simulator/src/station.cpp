// The station: its subjects, the table that leads a frame to one of them,
// and the rules they share (a sale's defaults from the nozzles and the
// controller's clock).
#include "station.h"

#include <ctime>

#include "frame.h"

namespace vsim {

namespace {

// An empty string counts as not digits, so text that passes here always gives std::stoull at least
// one digit to convert.
bool is_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Zero or a negative n gives 1. The largest power that fits in 64 bits is n = 19.
std::uint64_t pow10(int n) {
    std::uint64_t v = 1;
    while (n-- > 0) v *= 10;
    return v;
}

// `digits` with `places` decimals, in hundredths (rounded half up); 0 when
// they are not digits.
std::uint64_t hundredths(const std::string& digits, int places) {
    if (!is_digits(digits)) return 0;
    const std::uint64_t v = std::stoull(digits);
    // Fewer decimals than two are scaled up: "15" with one place is 1.5 and becomes 150.
    if (places <= 2) return v * pow10(2 - places);
    // More decimals are divided away, with half the divisor added first to round: "12345" with 3
    // places has d = 10 and gives (12345 + 5) / 10 = 1235.
    const std::uint64_t d = pow10(places - 2);
    return (v + d / 2) / d;
}

// Keys match by exact name. fill_defaults asks this before writing a field, so a value the caller
// chose is not overwritten.
bool given(const std::vector<std::string>& keys, const char* key) {
    for (const std::string& k : keys)
        if (k == key) return true;
    return false;
}

}  // namespace

// Each row holds a frame's head, its checksum rule, the handler and the help text. handle() picks
// the longest matching head, so "(&T99N" and "(&T" may stand in either order; two rows with the
// same head would leave the later one unreachable.
const std::vector<StationModel::Command>& StationModel::commands() {
    using C = Checksum;
    static const std::vector<Command> table = {
        {"(&T99N", C::required, &own<&StationModel::on_probe>,
         "(&T99N3A)              link probe -> (TN99<serial, 8 digits><cs>)"},
        {"(&T", C::required, &in_forecourt<&Forecourt::on_total>,
         "(&T<nz><L|l|$><cs>     totalizer, L or l volume, $ amount ->\n"
         "                         (T<kind><nz><8 or 10 digits><cs>)\n"
         "  (&T<nz>U<cs>           price read -> (TU<nz>0000<4 price digits><cs>)"},
        {"(&S", C::optional, &in_forecourt<&Forecourt::on_status>,
         "(&S) or (&S79)         nozzle states -> (S<48 state letters>)"},
        {"(&A", C::optional, &in_buffer<&SaleBuffer::on_read>,
         "(&A) (&A67) (&A299)    sale read, standard, identified, fiscal ->\n"
         "                         the oldest sale, or (0)"},
        {"(&@", C::required, &in_buffer<&SaleBuffer::on_read2>,
         "(&@66)                 doubly identified sale read -> oldest sale or (0)"},
        {"(&I", C::optional, &in_buffer<&SaleBuffer::on_ack>,
         "(&I) or (&I6F)         acknowledge: the oldest sale leaves the buffer;\n"
         "                         no answer (or the 'ackreply' text)"},
        {"(&V", C::none, &in_forecourt<&Forecourt::on_display>,
         "(&V)                   live display -> (<nz><6 digits> per fuelling nozzle)"},
        {"(&M", C::required, &in_forecourt<&Forecourt::on_mode>,
         "(&M<nz><A|B|L|S><cs>   nozzle mode -> (M<nz>) or a refusal (M?<letter>)"},
        {"(&U", C::required, &in_forecourt<&Forecourt::on_price>,
         "(&U<nz><2 chars><4 digits><cs>  price change -> (U<nz>) or (U?<letter>)"},
        {"(&P", C::required, &in_forecourt<&Forecourt::on_preset>,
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

// Construction goes through reset(), so a new model and a reset one start from the same state.
StationModel::StationModel() { reset(); }

// The buffer, store and module are replaced by fresh objects, which drops whatever they held; the
// forecourt resets itself in place.
void StationModel::reset() {
    forecourt_.reset();
    buffer_ = SaleBuffer{};
    store_ = RecordStore{};
    module_ = IdentificationModule{};
}

// Finds the row for a frame, verifies and strips the checksum as the row demands, and passes the
// rest to the handler. An empty optional means no answer: for a malformed frame, an unknown head
// or a wrong checksum, and also where the handler itself returns none.
std::optional<std::string> StationModel::handle(const std::string& frame) {
    // Cleared before any check, so the flag can't carry over from an earlier frame, even when this
    // one is rejected.
    buffer_.answered_ack = false;
    // Runs ahead of the handler, so the answer is built on the advanced state; a frame rejected
    // below has advanced the model too.
    advance();
    // The size test comes first because front() and back() need a non-empty string. "()" passes
    // but leaves empty content, which matches no head.
    if (frame.size() < 2 || frame.front() != '(' || frame.back() != ')') return std::nullopt;
    const std::string content = frame.substr(1, frame.size() - 2);

    // The longest head wins: "&T99N3A" matches both "&T" and "&T99N", and the latter is taken.
    const Command* best = nullptr;
    std::size_t best_len = 0;
    for (const Command& cmd : commands()) {
        // Table heads include the opening parenthesis, which content has already lost.
        std::string body = std::string(cmd.head).substr(1);
        if (content.compare(0, body.size(), body) == 0 && body.size() > best_len) {
            best = &cmd;
            best_len = body.size();
        }
    }
    if (!best) return std::nullopt;

    Request req{"", false};
    // True when nothing follows the head, as in "(&S)". For a row with an optional checksum this
    // tells the short form from "(&S79)".
    const bool bare = content.size() == best_len;
    // Without a checksum everything after the head goes to the handler, and checksummed stays
    // false so that it can tell the two forms apart.
    if (best->checksum == Checksum::none || (best->checksum == Checksum::optional && bare)) {
        req.params = content.substr(best_len);
    } else {
        // Needs room for two checksum characters after the head. Otherwise they would be cut out
        // of the head itself, and the substr(best_len) below could start past the end and throw.
        if (content.size() < best_len + 2) return std::nullopt;
        // The checksum covers the head and the parameters but neither parenthesis: for "(&S79)" it
        // is computed over "&S" and compared as text with "79".
        const std::string summed = content.substr(0, content.size() - 2);
        if (content.substr(content.size() - 2) != checksum_hex(summed)) return std::nullopt;
        req.params = summed.substr(best_len);
        req.checksummed = true;
    }
    return best->handler(*this, req);
}

// The checksum is already stripped, so a proper probe has no parameters left; extra characters get
// no answer.
std::optional<std::string> StationModel::on_probe(const Request& req) {
    if (!req.params.empty()) return std::nullopt;
    return with_checksum(std::string("(TN99") + kSerialDigits);
}

// Fills each field of a sale that is not named in keys. The order matters: the amount is computed
// from price and volume, and the totalizers from volume and amount, whether given or defaulted.
void StationModel::fill_defaults(SaleFields& f, const std::vector<std::string>& keys, int id, bool move_totals) {
    const auto uid = static_cast<std::uint64_t>(id);
    // Zero means the sale's nozzle has no position: the price then defaults to "0000" and no
    // totalizer moves.
    const int pos = position_of(f.nozzle);
    // Starting values, handed to decimal_places with the sale's code so that it can change them.
    int amount_places = 2, volume_places = 2, price_places = 3;
    decimal_places(f.code, &amount_places, &volume_places, &price_places);

    if (!given(keys, "price")) f.price = pos ? nozzle(pos).price : "0000";
    // 10.00 l per ID, from 1 to 999 and round again: at ID 1000 six digits
    // would come out "000000" and make a zero sale nobody asked for.
    if (!given(keys, "volume")) f.volume = fixed_digits((uid == 0 ? 0 : (uid - 1) % 999 + 1) * 1000, 6);
    if (!given(keys, "amount")) {
        // Volume times price, at the amount's decimals, rounded half up.
        std::uint64_t amount = 0;
        // Price and volume may be the caller's own text; if either is not all digits, the amount
        // stays 0.
        if (is_digits(f.volume) && is_digits(f.price)) {
            // Divides out the decimals of both factors. With 2, 2 and 3 places, volume "001000"
            // and price "1234" give (1000 * 1234 * 100 + 50000) / 100000 = 1234, that is 10.00 at
            // 1.234 makes 12.34.
            const std::uint64_t d = pow10(volume_places + price_places);
            amount = (std::stoull(f.volume) * std::stoull(f.price) * pow10(amount_places) + d / 2) / d;
        }
        f.amount = fixed_digits(amount, 6);
    }
    if (!given(keys, "seconds")) f.seconds = "00B4";
    // The controller stamps the sale with its own clock.
    const std::time_t t = now();
    // One clock reading serves all the date and time fields, so they can't disagree when a minute
    // or a day turns over in between.
    std::tm tm = local_time(t);
    const auto two = [](int v) { return fixed_digits(static_cast<std::uint64_t>(v), 2); };
    if (!given(keys, "day")) f.day = two(tm.tm_mday);
    if (!given(keys, "hour")) f.hour = two(tm.tm_hour);
    if (!given(keys, "minute")) f.minute = two(tm.tm_min);
    // tm_mon counts from 0.
    if (!given(keys, "month")) f.month = two(tm.tm_mon + 1);
    // tm_year counts from 1900, so 2024 is 124 and gives "24".
    if (!given(keys, "year")) f.year = two(tm.tm_year % 100);
    if (!given(keys, "number")) f.number = fixed_digits(uid, 4);
    // Twelve fixed characters and four digits of the ID make a 16-character tag: ID 7 gives
    // "A1B2C3D4E5F60007".
    if (!given(keys, "tag")) f.tag = "A1B2C3D4E5F6" + fixed_digits(uid, 4);
    if (!given(keys, "tag2")) f.tag2 = "F6E5D4C3B2A1" + fixed_digits(uid, 4);
    if (!given(keys, "ref")) f.ref = fixed_digits(uid, 8);
    if (!given(keys, "n1")) f.n1 = fixed_digits(uid, 6);

    // The fuelling moved the nozzle's totalizers.
    std::uint64_t before = 0, after = 0;
    if (pos) {
        // A reference, so the additions below change the model's nozzle and carry over to its next
        // sale.
        Nozzle& n = nozzle(pos);
        before = n.volume;
        // When false, the nozzle is left alone and before equals after.
        if (move_totals) {
            n.volume += hundredths(f.volume, volume_places);
            n.amount += hundredths(f.amount, amount_places);
        }
        after = n.volume;
    }
    if (!given(keys, "totalizer")) f.totalizer = fixed_digits(after, 10);
    // With 50000 on the totalizer and a volume of 1000 hundredths, d1 becomes "0000050000" and d2
    // "0000051000".
    if (!given(keys, "d1")) f.d1 = fixed_digits(before, 10);
    if (!given(keys, "d2")) f.d2 = fixed_digits(after, 10);
}

}  // namespace vsim
