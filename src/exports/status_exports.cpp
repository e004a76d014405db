// The status reads: the state of every nozzle position, "(S" + one letter
// per position + ")", handed to the caller as numeric codes, as names, or as
// the reply itself. Only VB_ReadState judges the reply; the others decode
// what they can and fill the rest with the failure state.
#include <array>
#include <cstring>

#include "boundary/returned_text.h"
#include "exports/family.h"
#include "protocol/readings.h"

using protocol::kPositions;

namespace {

constexpr std::size_t kStateReplyLength = 2 + kPositions + 1;  // "(S" + 48 letters + ")"
constexpr u8 kAskingRelease = 6;

constexpr cmd::Command state_command(std::string_view trace_name, std::uint32_t timeout_ms) {
    return command(trace_name, timeout_ms, "(&S)");
}

// ---- numeric codes ----

// Every entry of a failed reply (nothing decodable: no bytes, or a second
// character that is not "S"). LeStatus leaves the failure code; LeStatusFid
// reports every position as asking to be released, except when TCP said
// nothing arrived.
u8 failed_plain(ReplyKind) { return protocol::kStateFailure; }
u8 failed_fid(ReplyKind kind) { return kind == ReplyKind::no_answer ? protocol::kStateFailure : kAskingRelease; }

template <u8 (*Failed)(ReplyKind)>
int write_codes(const Answer& a, u8* states) {
    std::array<u8, kPositions> codes;
    if (a.reply.received() && a.text.size() >= 2 && a.text[1] == 'S') {
        codes.fill(protocol::kStateFailure);
        const std::string_view letters = protocol::state_letters(a.text);
        for (std::size_t i = 0; i < letters.size(); ++i) codes[i] = protocol::state_code(letters[i]);
    } else {
        codes.fill(Failed(a.reply.kind));
    }
    std::memcpy(states, codes.data(), codes.size());
    return 0;
}

// With no library no command could be sent: a failed send.
template <u8 (*Failed)(ReplyKind)>
void write_codes_failed(u8* states) {
    std::memset(states, Failed(ReplyKind::send_failed), kPositions);
}

template <u8 (*Failed)(ReplyKind)>
Row<int, u8*> codes_row(const cmd::Command& read) {
    return row<int, u8*>(read)
        .needs({0})
        .judged(Judge::anything_cut_to(protocol::kFrameCut))
        .writes(write_codes<Failed>)
        .fails_writing(write_codes_failed<Failed>);
}

const RowOf<LeStatus> kLeStatus = codes_row<failed_plain>(state_command("LeStatus", 1000));
const RowOf<LeStatusFid> kLeStatusFid = codes_row<failed_fid>(command("LeStatusFid", 1000, "(&S").with_checksum());

// ---- names ----

// All 1008 bytes at once: every field its name, zeros after it.
void store_names(StatusNames* names, std::string_view letters) {
    StatusNames out;
    std::memset(&out, 0, sizeof out);
    for (std::size_t i = 0; i < kPositions; ++i)
        write_counted(out.Names[i],
                      i < letters.size() ? protocol::state_name(letters[i]) : protocol::kStateFailureName);
    std::memcpy(names, &out, sizeof out);
}

const auto kLeStatusVB = row_of<LeStatusVB>(state_command("LeStatusVB", 1000))
                             .needs({0})
                             .judged(Judge::anything_cut_to(protocol::kFrameCut))
                             .writes([](const Answer& a, StatusNames* names) {
                                 const bool state_reply =
                                     a.reply.received() && a.text.size() > 3 && a.text[0] == '(' && a.text[1] == 'S';
                                 store_names(names, state_reply ? protocol::state_letters(a.text) : std::string_view{});
                                 return 0;
                             })
                             .fails_writing([](StatusNames* names) { store_names(names, {}); });

// ---- the reply itself ----

const RowOf<LeStStatus2> kLeStStatus2 = cmd::reply_read<cmd::kCountedMax>(state_command("LeStStatus2", 1000));
const RowOf<FOX_ReadState> kFoxReadState = cmd::reply_read<100>(state_command("ConsultaStatus", 3000));

// LeStStatus writes the whole field: length byte, text, zeros after it.
constexpr std::size_t kStStatusCapacity = 100;
void store_whole(u8* field, std::string_view text) {
    u8 out[kStStatusCapacity + 1] = {};
    write_counted(out, text);
    std::memcpy(field, out, sizeof out);
}

const auto kLeStStatus = row_of<LeStStatus>(state_command("LeStStatus", 800))
                             .needs({0})
                             .judged(Judge::anything())
                             .writes([](const Answer& a, u8* field) {
                                 store_whole(field, a.text);
                                 return 0;
                             })
                             .fails_writing([](u8* field) { store_whole(field, kSendFailed); });

// Accepted only as a whole state reply of 51 characters.
const auto kVbReadState = row_of<VB_ReadState>(state_command("VB_ReadState", 1000))
                              .needs({0})
                              .judged(Judge::of_lengths({static_cast<std::uint16_t>(kStateReplyLength)}))
                              .writes([](const Answer& a, LibString* text) {
                                  libstr::assign(text, a.text);
                                  return 1;
                              })
                              .fails_writing([](LibString* text) { libstr::assign(text, ""); });

const auto kPbReadState = row_of<PB_ReadState>(state_command("VB_ReadState", 1000))
                              .judged(Judge::anything())
                              .writes(cmd::returned_reply)
                              .fails("")
                              .fails_made_by(cmd::returned_empty);

}  // namespace

VN_EXPORT void LeStatus(u8* states) { cmd::run(kLeStatus, states); }
VN_EXPORT void LeStatusFid(u8* states) { cmd::run(kLeStatusFid, states); }
VN_EXPORT void LeStatusVB(StatusNames* names) { cmd::run(kLeStatusVB, names); }
VN_EXPORT void LeStStatus2(u8* reply) { cmd::run(kLeStStatus2, reply); }
VN_EXPORT void LeStStatus(u8* reply) { cmd::run(kLeStStatus, reply); }
VN_EXPORT void FOX_ReadState(u8* reply) { cmd::run(kFoxReadState, reply); }
VN_EXPORT int VB_ReadState(LibString* reply) { return cmd::run(kVbReadState, reply); }

VN_EXPORT const char* PB_ReadState() { return cmd::run(kPbReadState); }
