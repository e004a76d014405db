// What every sale export shares: the read commands' reply lengths, the
// acknowledgements, and the classification of a standard read's reply.
//
// The controller presents one sale at a time; a read does not move its
// buffer, the acknowledgement "(&I)" (or "(&I6F)") does. A sale that is
// acknowledged without being handed over is lost, one handed over twice is
// counted twice: every row below acknowledges only where its flavour says,
// once, after its writer has the sale, and only when the caller's storage is
// there (the runner sends nothing without it).
#pragma once

#include <cstddef>
#include <string_view>

#include "exports/runner.h"
#include "protocol/frame.h"

namespace vn::sales {

// Reply lengths of the sale layouts, and the cuts the reads apply.
inline constexpr std::size_t kShortForm = 34;
inline constexpr std::size_t kLongForm = 52;
// (The standard and identified reads cut to protocol::kFrameCut.)
inline constexpr std::size_t kFid2Cut = 87;  // doubly identified reads
inline constexpr std::size_t kPafCut = 123;  // fiscal reads

// The acknowledgements: sent with a 1 ms time-out, their reply unexamined
// (a late answer is drained by the next exchange).
inline constexpr cmd::Command kIncrementa = cmd::command("Incrementa", 1, "(&I)");
inline constexpr cmd::Command kFidIncrementaAbast = cmd::command("FidIncrementaAbast", 1, "(&I").with_checksum();

// A standard read's reply, cut to 75 characters, as the reads see it.
enum class StandardReply {
    nothing,    // "(0)", a reply word, the empty text, a frame of another length
    zero_sale,  // amount and volume digits all "0", whatever the length: taken out, never reported
    sale,       // 34 or 52 characters
};

inline bool is_zero_sale(std::string_view reply) { return reply.size() >= 13 && reply.substr(1, 12) == "000000000000"; }

inline bool is_standard_length(std::string_view reply) {
    return reply.size() == kShortForm || reply.size() == kLongForm;
}

inline StandardReply classify_standard(const cmd::Answer& a) {
    if (!a.reply.received() || a.text == "(0)") return StandardReply::nothing;
    if (is_zero_sale(a.text)) return StandardReply::zero_sale;
    if (is_standard_length(a.text)) return StandardReply::sale;
    return StandardReply::nothing;
}

// When the reads acknowledge.
// A sale or a zero sale: the standard reads that take the sale out.
inline bool takes_out_standard(const cmd::Answer& a) { return classify_standard(a) != StandardReply::nothing; }
// A zero sale only: the Fix read, which leaves a sale presented.
inline bool takes_out_zero_sale(const cmd::Answer& a) { return classify_standard(a) == StandardReply::zero_sale; }
// Received bytes of a standard length (no "(0)" or zero-sale test).
inline bool holds_standard_length(const cmd::Answer& a) { return a.reply.received() && is_standard_length(a.text); }
// Received bytes of exactly N characters.
template <std::size_t N>
bool holds_length(const cmd::Answer& a) {
    return a.reply.received() && a.text.size() == N;
}

}  // namespace vn::sales
