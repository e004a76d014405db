/*
 * Turns the two record layouts into StoredSale texts: common_fields converts what both share, and
 * each stored_from adds its own number. The seq, storing time, link and layout stay at their
 * defaults for the caller to fill.
 */
#include "sale_fields.h"

#include <cstdio>

namespace vn::cli {

// The first byte is the length and the text follows; a length above capacity is cut to it, so the
// read stays inside the field. Callers pass sizeof - 1 to leave out the length byte.
std::string counted_text(const unsigned char* field, std::size_t capacity) {
    const std::size_t n = field[0] < capacity ? field[0] : capacity;
    return std::string(reinterpret_cast<const char*>(field + 1), n);
}

std::string fixed_text(long long x10000) {
    const bool negative = x10000 < 0;
    // Negated as unsigned, since the lowest long long has no positive counterpart.
    const unsigned long long a =
        negative ? 0ull - static_cast<unsigned long long>(x10000) : static_cast<unsigned long long>(x10000);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s%llu.%04llu", negative ? "-" : "", a / 10000, a % 10000);
    std::string s = buf;
    while (s.size() > 1 && s.back() == '0' && s.size() - s.find('.') > 3) s.pop_back();
    return s;
}

std::string volume_text(double volume) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.3f", volume);
    std::string s = buf;
    // Drops one zero at most: 20.000 becomes 20.00, and 12.345 stays.
    if (s.back() == '0') s.pop_back();
    return s;
}

std::string totalizer_text(double total) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.2f", total);
    return buf;
}

namespace {

template <class Rec>
StoredSale common_fields(const Rec& r) {
    StoredSale s;
    s.nozzle = counted_text(r.Nozzle, sizeof r.Nozzle - 1);
    s.volume = volume_text(r.Volume);
    s.price = fixed_text(r.Price);
    s.amount = fixed_text(r.Amount);
    s.date = counted_text(r.Date, sizeof r.Date - 1);
    s.time = counted_text(r.Time, sizeof r.Time - 1);
    s.duration = counted_text(r.Duration, sizeof r.Duration - 1);
    s.status_zero = r.StatusZero != 0;
    s.checksum_ok = r.ChecksumOk != 0;
    s.reply = counted_text(r.ReplyText, sizeof r.ReplyText - 1);
    return s;
}

// The reply length that marks the long form; at any other length the totalizer stays empty.
constexpr std::size_t kLongForm = 52;

}  // namespace

StoredSale stored_from(const SaleRecord& r) {
    StoredSale s = common_fields(r);
    s.number = r.Number;
    // Only the long form carries a totalizer (the short one reads 0).
    if (s.reply.size() == kLongForm) s.totalizer = totalizer_text(r.Totalizer);
    return s;
}

StoredSale stored_from(const PafSaleRecord& r) {
    StoredSale s = common_fields(r);
    s.number = r.PafNumber1;
    return s;
}

}  // namespace vn::cli
