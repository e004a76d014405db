/*
 * Turns decimal texts into whole thousandths and compares each sale with the last counter kept for
 * its nozzle or for the fiscal series. judge settles the verdict first and then calls remember,
 * which moves that counter on, so sales must arrive in the order they happened. Replayed sales go
 * through remember alone and leave the same counters behind as judged ones.
 */
#include "continuity.h"

#include <cstdio>
#include <cstdlib>

namespace vn::cli {
namespace {

constexpr std::int64_t kFiscalWrap = 999999;

// The sign is printed apart because -50 / 1000 is 0 and would lose it: -50 gives "-0.05". The
// third decimal shows only when it is not zero: "12.34", but "12.345".
std::string milli_text(std::int64_t v) {
    char buf[40];
    const std::int64_t a = v < 0 ? -v : v;
    if (a % 10 == 0)
        std::snprintf(buf, sizeof buf, "%s%lld.%02lld", v < 0 ? "-" : "", static_cast<long long>(a / 1000),
                      static_cast<long long>(a % 1000 / 10));
    else
        std::snprintf(buf, sizeof buf, "%s%lld.%03lld", v < 0 ? "-" : "", static_cast<long long>(a / 1000),
                      static_cast<long long>(a % 1000));
    return buf;
}

std::size_t decimals_of(std::string_view text) {
    const std::size_t dot = text.find('.');
    return dot == std::string_view::npos ? 0 : text.size() - dot - 1;
}

}  // namespace

// At most 15 integer digits are taken, so whole * 1000 + frac stays below 10^18 and fits in 64
// bits. A point needs a digit before it and one to three after it: "5." and ".5" give nothing.
std::optional<std::int64_t> thousandths(std::string_view text) {
    if (text.empty()) return std::nullopt;
    const bool negative = text[0] == '-';
    if (negative) text.remove_prefix(1);
    std::int64_t whole = 0, frac = 0;
    std::size_t i = 0, int_digits = 0, frac_digits = 0;
    for (; i < text.size() && text[i] != '.'; ++i, ++int_digits) {
        if (text[i] < '0' || text[i] > '9' || int_digits >= 15) return std::nullopt;
        whole = whole * 10 + (text[i] - '0');
    }
    if (int_digits == 0) return std::nullopt;
    if (i < text.size()) {
        for (++i; i < text.size(); ++i, ++frac_digits) {
            if (text[i] < '0' || text[i] > '9' || frac_digits >= 3) return std::nullopt;
            frac = frac * 10 + (text[i] - '0');
        }
        if (frac_digits == 0) return std::nullopt;
    }
    for (std::size_t k = frac_digits; k < 3; ++k) frac *= 10;
    const std::int64_t v = whole * 1000 + frac;
    return negative ? -v : v;
}

void Continuity::judge(StoredSale& sale) {
    sale.continuity_detail.clear();
    if (sale.layout == "paf") {
        const std::int64_t n = sale.number;
        // The wrap is tested before n <= *fiscal_, or 0 after 999999 would be called a repeat.
        if (!fiscal_) {
            sale.continuity = kContinuityFirst;
        } else if (n == *fiscal_ + 1 || (*fiscal_ == kFiscalWrap && (n == 0 || n == 1))) {
            sale.continuity = kContinuityOk;
        } else if (n <= *fiscal_) {
            sale.continuity = kContinuityRepeat;
            sale.continuity_detail =
                "fiscal number " + std::to_string(n) + " after " + std::to_string(*fiscal_) + ": it did not move on";
        } else {
            sale.continuity = kContinuityGap;
            sale.continuity_detail = "fiscal number " + std::to_string(n) + " after " + std::to_string(*fiscal_) +
                                     ": " + std::to_string(n - *fiscal_ - 1) + " missing";
        }
        remember(sale);
        return;
    }
    const std::optional<std::int64_t> total = thousandths(sale.totalizer);
    const std::optional<std::int64_t> volume = thousandths(sale.volume);
    if (!total || !volume) {
        sale.continuity = kContinuityNone;
        remember(sale);
        return;
    }
    const auto previous = totalizer_.find(sale.nozzle);
    if (previous == totalizer_.end()) {
        sale.continuity = kContinuityFirst;
    } else {
        const std::int64_t prev = previous->second;
        const std::int64_t before = *total - *volume;  // what the totalizer read before this sale
        // Totalizer 1042.34 less volume 12.345 is 1029.995; against a stored 1030.00 diff is -5,
        // within the 10 allowed. With two decimals or fewer the match must be exact.
        const std::int64_t tolerance = decimals_of(sale.volume) > 2 ? 10 : 0;
        const std::int64_t diff = before - prev;
        // Tested ahead of the repeat case, so a sale of 0.00 with an unchanged totalizer is ok.
        if (diff >= -tolerance && diff <= tolerance) {
            sale.continuity = kContinuityOk;
        } else if (*total <= prev) {
            sale.continuity = kContinuityRepeat;
            sale.continuity_detail = "nozzle " + sale.nozzle + " totalizer " + milli_text(*total) +
                                     " did not move past the previous sale's " + milli_text(prev);
        } else {
            // After 1000.00, a totalizer of 1030.00 with volume 20.00 leaves 10.00 l unaccounted
            // for; with volume 40.00 it starts at 990.00, so 10.00 l are counted twice.
            sale.continuity = kContinuityGap;
            sale.continuity_detail =
                "nozzle " + sale.nozzle + " totalizer " + milli_text(*total) + " - volume " + milli_text(*volume) +
                " = " + milli_text(before) + ", previous sale's " + milli_text(prev) + ": " +
                (diff > 0 ? milli_text(diff) + " l that no sale accounts for" : milli_text(-diff) + " l counted twice");
        }
    }
    // Runs after a gap or repeat too: the next sale is measured from this one, so one jump is not
    // reported again for every later sale.
    remember(sale);
}

void Continuity::remember(const StoredSale& sale) {
    if (sale.layout == "paf") {
        fiscal_ = sale.number;
        return;
    }
    if (const std::optional<std::int64_t> total = thousandths(sale.totalizer)) {
        totalizer_[sale.nozzle] = *total;
        return;
    }
    // A short-form sale moved the totalizer by its volume without saying
    // where it stands: the nozzle's next long-form sale starts from there.
    const auto known = totalizer_.find(sale.nozzle);
    // Without a stored totalizer the volume has nothing to add to, and the next long-form sale is
    // "first".
    const std::optional<std::int64_t> volume = thousandths(sale.volume);
    if (known != totalizer_.end() && volume) known->second += *volume;
}

}  // namespace vn::cli
