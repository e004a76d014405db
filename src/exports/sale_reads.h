// What every sale export shares: the read commands, the acknowledgements,
// and the classification of a standard read's reply.
//
// The controller presents one sale at a time; a read does not move its
// buffer, the acknowledgement "(&I)" (or "(&I6F)") does. A sale that is
// acknowledged without being handed over is lost, one handed over twice is
// counted twice: every export below acknowledges only where its flavour
// says, once, and only after the caller's storage is known to be there.
#pragma once

#include <cstddef>
#include <string_view>

#include "exports/runner.h"

namespace vn::sales {

// Reply lengths of the sale layouts, and the cuts the reads apply.
inline constexpr std::size_t kShortForm = 34;
inline constexpr std::size_t kLongForm = 52;
inline constexpr std::size_t kStandardCut = 75;  // standard and identified reads
inline constexpr std::size_t kFid2Cut = 87;      // doubly identified reads
inline constexpr std::size_t kPafCut = 123;      // fiscal reads
inline constexpr std::size_t kRawCapacity = 255;

// The acknowledgements: sent with a 1 ms time-out, their reply unexamined
// (a late answer is drained by the next exchange).
inline constexpr cmd::Command kIncrementa{"Incrementa", 1, "(&I)"};
inline constexpr cmd::Command kFidIncrementaAbast{"FidIncrementaAbast", 1, "(&I", cmd::Checksum::appended};

enum class Ack { none, plain, fid };

inline void acknowledge(Library& lib, Ack ack) {
    if (ack == Ack::plain) cmd::send(lib, kIncrementa);
    if (ack == Ack::fid) cmd::send(lib, kFidIncrementaAbast);
}

// A standard read's reply, cut to 75 characters, as the reads see it.
enum class StandardReply {
    nothing,    // "(0)", a reply word, the empty text, a frame of another length
    zero_sale,  // amount and volume digits all "0", whatever the length: taken out, never reported
    sale,       // 34 or 52 characters
};

inline bool is_zero_sale(std::string_view reply) { return reply.size() >= 13 && reply.substr(1, 12) == "000000000000"; }

inline StandardReply classify_standard(const cmd::Answer& a) {
    if (!a.reply.received() || a.text == "(0)") return StandardReply::nothing;
    if (is_zero_sale(a.text)) return StandardReply::zero_sale;
    if (a.text.size() == kShortForm || a.text.size() == kLongForm) return StandardReply::sale;
    return StandardReply::nothing;
}

inline bool is_standard_length(std::string_view reply) {
    return reply.size() == kShortForm || reply.size() == kLongForm;
}

// The judge of every sale read: any outcome reaches the export, which
// classifies it; the reply is cut first.
inline constexpr cmd::Judge any_cut_to(std::size_t cut) {
    cmd::Judge j = cmd::Judge::anything();
    j.cut = cut;
    return j;
}

}  // namespace vn::sales
