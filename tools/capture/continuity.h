// The continuity check of captured sales: the controller's own counters
// must follow from one sale to the next, or a sale went missing (a gap) or
// came twice (a repeat). A verdict is written into the sale's journal line
// and shown; nothing is dropped or corrected.
//
// - Long-form sales (layout "std" with a totalizer), per nozzle: the
//   sale's totalizer minus its volume is the previous sale's totalizer.
//   Volumes with three decimals may differ by one hundredth, the
//   totalizer's own resolution. Short-form sales carry no totalizer and
//   are not checked ("none"); the totalizer moved by their volume all the
//   same, so the nozzle's next long-form sale is expected to start that
//   much further on.
// - Fiscal sales (layout "paf"): the fiscal number is the previous one
//   plus one (999999 is followed by 0 or 1).
//
// Verdicts: "ok", "first" (nothing before it to compare with), "none" (not
// checkable), "gap" (something is missing between the two), "repeat" (the
// counter did not move on: the same sale again, or an older one).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "journal.h"

namespace vn::cli {

inline constexpr std::string_view kContinuityOk = "ok";
inline constexpr std::string_view kContinuityFirst = "first";
inline constexpr std::string_view kContinuityNone = "none";
inline constexpr std::string_view kContinuityGap = "gap";
inline constexpr std::string_view kContinuityRepeat = "repeat";

inline bool continuity_flagged(std::string_view verdict) {
    return verdict == kContinuityGap || verdict == kContinuityRepeat;
}

// A decimal text ("1234.5", "10.00", "12.345") in thousandths; nothing for
// anything else.
std::optional<std::int64_t> thousandths(std::string_view text);

class Continuity {
public:
    // Sets the sale's verdict and detail from what came before it, then
    // remembers the sale as the latest of its nozzle (or fiscal series).
    void judge(StoredSale& sale);
    // Remembers a sale judged earlier (a journal being replayed).
    void remember(const StoredSale& sale);

private:
    std::map<std::string, std::int64_t> totalizer_;  // per nozzle, thousandths
    std::optional<std::int64_t> fiscal_;
};

}  // namespace vn::cli
