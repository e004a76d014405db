// The nozzle mode commands: authorise a fuelling ("A"), block the nozzle
// ("B"), free it ("L", automatic release) or stop the pump ("S"). All of
// them are SetNozzleMode with a letter; the flavours differ only in how the
// acknowledgement code reaches the caller. The VB_ flavours check the
// nozzle text first (nothing is sent when it is short) and take only the
// exact acknowledgement as success, never a refusal.
#include "exports/family.h"
#include "exports/nozzle_commands.h"

namespace {

// SetNozzleMode: "(&M" + the nozzle code (the first two characters of the
// text) + the letter, with its checksum; the reply judged by
// CheckNozzleEcho (or, for the VB_ flavours, as the exact acknowledgement).
constexpr cmd::Command kSetNozzleMode = nozzle::kModeCommand;

template <char kLetter>
std::optional<Fields> mode_fields(const std::string& text) {
    const std::string code = nozzle::first(text, 2);
    return Fields{protocol::mode_fields(code, kLetter), code};
}

template <char kLetter>
std::optional<Fields> mode_of_text(LibString text) {
    return mode_fields<kLetter>(libstr::read(text));
}

const Judge kEcho = Judge::verdict_of(nozzle::echo_verdict);

// The acknowledgement code.
template <char kLetter>
const auto kModeCode = row_of<AutorizaAbast>(kSetNozzleMode)
                           .fields_from(mode_of_text<kLetter>)
                           .judged(kEcho)
                           .writes([](const Answer& a, LibString) -> u8 { return a.verdict; });

// 1 when acknowledged, else 0.
template <char kLetter>
const auto kModeFlag = row_of<SetAutorizaAbast>(kSetNozzleMode)
                           .fields_from(mode_of_text<kLetter>)
                           .judged(kEcho)
                           .writes([](const Answer& a, LibString) -> u8 {
                               return a.verdict == nozzle::kAcknowledged ? 1 : 0;
                           });

// The caller's variable keeps its text when acknowledged; any other code
// replaces it by "00". Without a variable nothing is sent.
void no_mode(LibString* variable) { libstr::assign(variable, "00"); }

template <char kLetter>
const auto kModeVariable = row_of<VBSetAutorizaAbast>(kSetNozzleMode)
                               .needs({0})
                               .fields_from([](LibString* variable) {
                                   return mode_fields<kLetter>(libstr::read(*variable));
                               })
                               .judged(kEcho)
                               .writes([](const Answer& a, LibString* variable) {
                                   if (a.verdict != nozzle::kAcknowledged) no_mode(variable);
                                   return 0;
                               })
                               .fails_writing(no_mode);

// The code goes to the caller's byte. Without a byte to write into,
// nothing is sent.
template <char kLetter>
const auto kModeRef = row_of<RefAutorizaAbast>(kSetNozzleMode)
                          .needs({1})
                          .fields_from([](LibString text, u8*) { return mode_of_text<kLetter>(text); })
                          .judged(kEcho)
                          .writes([](const Answer& a, LibString, u8* code) {
                              *code = a.verdict;
                              return 0;
                          })
                          .fails_writing([](LibString, u8* code) { *code = 0; });

// The VB_ form: the nozzle code is the first two characters, which must be
// there; only the exact acknowledgement is success, never a refusal.
const Judge kExact = Judge::verdict_of(cmd::exact_echo<'M'>);
int exactly_acknowledged(const Answer& a) { return a.verdict == nozzle::kAcknowledged ? 1 : 0; }

template <char kLetter>
const auto kModeExact = row_of<VB_AutPump>(kSetNozzleMode)
                            .fields_from([](LibString text) -> std::optional<Fields> {
                                const std::string t = libstr::read(text);
                                if (t.size() < 2) return std::nullopt;
                                return mode_fields<kLetter>(t);
                            })
                            .judged(kExact)
                            .writes([](const Answer& a, LibString) { return exactly_acknowledged(a); });

// VB_SetState takes the letter as a text, exactly "A", "B" or "L", and a
// nozzle text that is exactly the code.
const auto kSetState = row_of<VB_SetState>(kSetNozzleMode)
                           .fields_from([](LibString nozzle_code, LibString mode) -> std::optional<Fields> {
                               const std::string m = libstr::read(mode), t = libstr::read(nozzle_code);
                               if (m.size() != 1 || t.size() != 2) return std::nullopt;
                               const char c = m[0];
                               if (c != nozzle::kAuthorise && c != nozzle::kBlock && c != nozzle::kFree)
                                   return std::nullopt;
                               return Fields{protocol::mode_fields(t, c), t};
                           })
                           .judged(kExact)
                           .writes([](const Answer& a, LibString, LibString) { return exactly_acknowledged(a); });

constexpr char A = nozzle::kAuthorise, B = nozzle::kBlock, L = nozzle::kFree, S = nozzle::kStop;

}  // namespace

VN_EXPORT u8 AutorizaAbast(LibString nozzle_code) { return cmd::run(kModeCode<A>, nozzle_code); }
VN_EXPORT u8 BloqueiaBico(LibString nozzle_code) { return cmd::run(kModeCode<B>, nozzle_code); }
VN_EXPORT u8 AutoLibera(LibString nozzle_code) { return cmd::run(kModeCode<L>, nozzle_code); }
VN_EXPORT u8 ParaBomba(LibString nozzle_code) { return cmd::run(kModeCode<S>, nozzle_code); }

VN_EXPORT u8 SetAutorizaAbast(LibString nozzle_code) { return cmd::run(kModeFlag<A>, nozzle_code); }
VN_EXPORT u8 SetBloqueiaBico(LibString nozzle_code) { return cmd::run(kModeFlag<B>, nozzle_code); }
VN_EXPORT u8 SetAutoLibera(LibString nozzle_code) { return cmd::run(kModeFlag<L>, nozzle_code); }
VN_EXPORT u8 SetParaBomba(LibString nozzle_code) { return cmd::run(kModeFlag<S>, nozzle_code); }

VN_EXPORT void VBSetAutorizaAbast(LibString* variable) { cmd::run(kModeVariable<A>, variable); }
VN_EXPORT void VBSetBloqueiaBico(LibString* variable) { cmd::run(kModeVariable<B>, variable); }
VN_EXPORT void VBSetAutoLibera(LibString* variable) { cmd::run(kModeVariable<L>, variable); }

VN_EXPORT void RefAutorizaAbast(LibString nozzle_code, u8* code) { cmd::run(kModeRef<A>, nozzle_code, code); }
VN_EXPORT void RefBloqueiaBico(LibString nozzle_code, u8* code) { cmd::run(kModeRef<B>, nozzle_code, code); }
VN_EXPORT void RefAutoLibera(LibString nozzle_code, u8* code) { cmd::run(kModeRef<L>, nozzle_code, code); }
VN_EXPORT void RefParaBomba(LibString nozzle_code, u8* code) { cmd::run(kModeRef<S>, nozzle_code, code); }

VN_EXPORT int VB_AutPump(LibString nozzle_code) { return cmd::run(kModeExact<A>, nozzle_code); }
VN_EXPORT int VB_BlockPump(LibString nozzle_code) { return cmd::run(kModeExact<B>, nozzle_code); }
VN_EXPORT int VB_FreePump(LibString nozzle_code) { return cmd::run(kModeExact<L>, nozzle_code); }
VN_EXPORT int VB_SetState(LibString nozzle_code, LibString mode) { return cmd::run(kSetState, nozzle_code, mode); }
