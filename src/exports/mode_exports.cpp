// The nozzle mode commands: authorise a fuelling ("A"), block the nozzle
// ("B"), free it ("L", automatic release) or stop the pump ("S"). All of
// them are SetNozzleMode with a letter; the flavours differ only in how the
// acknowledgement code reaches the caller. The VB_ flavours check the
// nozzle text first (nothing is sent when it is short) and take only the
// exact acknowledgement as success, never a refusal.
#include <string>

#include "boundary/lib_string.h"
#include "exports/guard.h"
#include "exports/nozzle_commands.h"
#include "veltranova.h"

using namespace vn;
using nozzle::u8;

namespace {

// SetNozzleMode on the caller's nozzle text, as an export call.
u8 mode_code(LibString text, char letter) {
    return with_link<u8>(nozzle::kNotAcknowledged,
                         [&](Library& lib) { return nozzle::set_nozzle_mode(lib, libstr::read(text), letter); });
}

u8 mode_flag(LibString text, char letter) { return nozzle::as_flag(mode_code(text, letter)); }

// The caller's variable keeps its text when acknowledged; any other code
// replaces it by "00". Without a variable nothing is sent.
void mode_variable(LibString* variable, char letter) {
    guarded(0, [&] {
        if (!variable) return 0;
        if (mode_code(*variable, letter) != nozzle::kAcknowledged) libstr::assign(variable, "00");
        return 0;
    });
}

void mode_ref(LibString text, u8* code, char letter) {
    nozzle::store(code, [&] { return mode_code(text, letter); });
}

constexpr nozzle::Kind kExactMode{"AlteraModo", 1000, nozzle::Judgement::exact, 'M'};

// The VB_ form: the nozzle code is the first two characters, which must be
// there; exact = the code must be the whole text.
int mode_exact(LibString text, char letter, bool whole_text) {
    return nozzle::as_int(nozzle::run(kExactMode, [&]() -> std::optional<nozzle::Order> {
        const std::string t = libstr::read(text);
        if (t.size() < 2 || (whole_text && t.size() != 2)) return std::nullopt;
        const std::string code = nozzle::first(t, 2);
        return nozzle::Order{nozzle::frame("(&M", code + letter), code};
    }));
}

// VB_SetState takes the letter as a text: exactly "A", "B" or "L".
char state_letter(LibString mode) {
    const std::string m = libstr::read(mode);
    if (m.size() != 1) return '\0';
    const char c = m[0];
    return c == nozzle::kAuthorise || c == nozzle::kBlock || c == nozzle::kFree ? c : '\0';
}

}  // namespace

VN_EXPORT u8 AutorizaAbast(LibString nozzle_code) { return mode_code(nozzle_code, nozzle::kAuthorise); }
VN_EXPORT u8 BloqueiaBico(LibString nozzle_code) { return mode_code(nozzle_code, nozzle::kBlock); }
VN_EXPORT u8 AutoLibera(LibString nozzle_code) { return mode_code(nozzle_code, nozzle::kFree); }
VN_EXPORT u8 ParaBomba(LibString nozzle_code) { return mode_code(nozzle_code, nozzle::kStop); }

VN_EXPORT u8 SetAutorizaAbast(LibString nozzle_code) { return mode_flag(nozzle_code, nozzle::kAuthorise); }
VN_EXPORT u8 SetBloqueiaBico(LibString nozzle_code) { return mode_flag(nozzle_code, nozzle::kBlock); }
VN_EXPORT u8 SetAutoLibera(LibString nozzle_code) { return mode_flag(nozzle_code, nozzle::kFree); }
VN_EXPORT u8 SetParaBomba(LibString nozzle_code) { return mode_flag(nozzle_code, nozzle::kStop); }

VN_EXPORT void VBSetAutorizaAbast(LibString* variable) { mode_variable(variable, nozzle::kAuthorise); }
VN_EXPORT void VBSetBloqueiaBico(LibString* variable) { mode_variable(variable, nozzle::kBlock); }
VN_EXPORT void VBSetAutoLibera(LibString* variable) { mode_variable(variable, nozzle::kFree); }

VN_EXPORT void RefAutorizaAbast(LibString nozzle_code, u8* code) { mode_ref(nozzle_code, code, nozzle::kAuthorise); }
VN_EXPORT void RefBloqueiaBico(LibString nozzle_code, u8* code) { mode_ref(nozzle_code, code, nozzle::kBlock); }
VN_EXPORT void RefAutoLibera(LibString nozzle_code, u8* code) { mode_ref(nozzle_code, code, nozzle::kFree); }
VN_EXPORT void RefParaBomba(LibString nozzle_code, u8* code) { mode_ref(nozzle_code, code, nozzle::kStop); }

VN_EXPORT int VB_AutPump(LibString nozzle_code) { return mode_exact(nozzle_code, nozzle::kAuthorise, false); }
VN_EXPORT int VB_BlockPump(LibString nozzle_code) { return mode_exact(nozzle_code, nozzle::kBlock, false); }
VN_EXPORT int VB_FreePump(LibString nozzle_code) { return mode_exact(nozzle_code, nozzle::kFree, false); }

VN_EXPORT int VB_SetState(LibString nozzle_code, LibString mode) {
    return guarded(0, [&] {
        const char letter = state_letter(mode);
        return letter ? mode_exact(nozzle_code, letter, true) : 0;
    });
}
