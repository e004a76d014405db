// What `POST /api/v1/call/{Export}` may reach, and what each argument must
// be before anything is queued. The exports, their families and the kind
// of each argument come from call's table (tools/dll_client/call.h, made from the
// export table); this file adds only what the table does not say: which
// families the server serves, and for every export of those families what
// its arguments carry into the frame (a nozzle code, a nozzle number, a
// text of so many characters).
//
// Every argument given as a JSON text, whatever it is for, must be
// printable ASCII without "(" or ")": the library copies the texts of
// several flavours into the frame as they are, and a delimiter there would
// end the frame and start another (an acknowledgement, say).
//
// The server checks at start that the rows below and call's table agree
// (every export of a served family has a row, each row one rule per
// argument of the kind the export takes): call_rules_problems().
#pragma once

#include <string>

namespace vn::server {

// The families a station's programs need from outside: reads (version,
// nozzle states, display, prices, totals), commands (modes, price,
// preset) and the stored records. Not served: the link (the server's
// own), raw frames, the sale reads and acknowledgements of every flavour
// (the capture's alone: a sale taken there would never be stored), the
// controller's clock, events, the tag table and the identification module.
inline constexpr const char* kCallFamilies[] = {"lifecycle", "status", "display", "modes",  "price",
                                                "preset",    "ppl",    "totals",  "records"};

// One rule per argument, separated by blanks:
//   n    a nozzle code: two hexadecimal digits of a position in --nozzles
//   #    a nozzle number: a position in --nozzles (1-48)
//   .    a number (or a byte) as call takes it
//   k    a character byte (a kind letter): printable ASCII, no delimiter,
//        however it is given (one character, 'C', or its number)
//   tK   a text of at most K characters
//   pK   a text of at most K characters whose first two are a nozzle code
//   r    a record's fields "Field=value,..."; a field Nozzle is a nozzle code
struct CallRule {
    const char* name;
    const char* args;
};

inline constexpr CallRule kCallRules[] = {
    // lifecycle
    {"Ver", ""},
    {"XH_Test", "t255"},
    {"teste", ""},
    {"teste2", ""},
    // status
    {"FOX_ReadState", ""},
    {"LeStStatus", ""},
    {"LeStStatus2", ""},
    {"LeStatusFid", ""},
    {"LeStatusVB", ""},
    {"PB_ReadState", ""},
    {"LeStatus", ""},
    {"VB_ReadState", ""},
    // display
    {"CobLeVis", ""},
    {"GetVisualizacao", ""},
    {"GetVisualizacaoId", ""},
    {"LeVisualizacao", ""},
    {"STVisualizacao", "."},
    {"VBLeVisualizacao", ""},
    // modes: the nozzle code, and VB_SetState's mode letter
    {"AutoLibera", "n"},
    {"AutorizaAbast", "n"},
    {"BloqueiaBico", "n"},
    {"ParaBomba", "n"},
    {"RefAutoLibera", "n"},
    {"RefAutorizaAbast", "n"},
    {"RefBloqueiaBico", "n"},
    {"RefParaBomba", "n"},
    {"SetAutoLibera", "n"},
    {"SetAutorizaAbast", "n"},
    {"SetBloqueiaBico", "n"},
    {"SetParaBomba", "n"},
    {"VBSetAutoLibera", "n"},
    {"VBSetAutorizaAbast", "n"},
    {"VBSetBloqueiaBico", "n"},
    {"VB_AutPump", "n"},
    {"VB_BlockPump", "n"},
    {"VB_FreePump", "n"},
    {"VB_SetState", "n t1"},
    // price: one text of nozzle code and four digits (SetAlteraPreco,
    // CobAlteraPreco, VBSetPPL) or of code, field and digits (STRefAltPreco,
    // VB_SetPrice2)
    {"AlteraPreco", "n . ."},
    {"CobAlteraPreco", "p6"},
    {"RefAltPreco", "n . ."},
    {"STRefAltPreco", "p8"},
    {"SetAlteraPreco", "p6"},
    {"SetPrice", "# . ."},
    {"VB_SetPrice", "n t4"},
    {"VB_SetPrice2", "p8"},
    // preset: one text of nozzle code and six value characters, or the
    // code and the value apart; the identified preset's tag of 16
    {"CobPreset", "p8"},
    {"Preset", "n ."},
    {"PresetId", "n t16 . . . ."},
    {"RefPreset", "n ."},
    {"SetPreset", "p8"},
    {"VB_PresetPump", "n t6"},
    // ppl
    {"CobLePPL", "n ."},
    {"FOX_GravaPPL", "n t4"},
    {"FOX_LePPL", "n"},
    {"LePPL", "n"},
    {"LePPL2", "#"},
    {"LeStructPPL", "n"},
    {"RefLePPL", "n ."},
    {"VBLePPL", "n ."},
    {"VBSetPPL", "p6"},
    // totals: the kind is one character
    {"CobLeEnc", "r"},
    {"ConsultaEncerrante", "k n"},
    {"GetEncerrante", "n k"},
    {"GetEncerranteValor", "#"},
    {"GetEncerranteVolume", "#"},
    {"LeSTEncerrante", "t1 n"},
    {"LeStructEncerrante", "t1 n"},
    {"RefEncerrante", "n k ."},
    {"VB_ReadTotalsCash", "n"},
    {"VB_ReadTotalsVolume", "n"},
    // records: by number
    {"GetRegistro", "."},
    {"LeRegistro", "."},
    {"LeRegistroFid", "."},
    {"LeStRegistro", "."},
    {"LeStRegistroFid", "."},
};

// Where the rows above and call's table disagree, one line each; empty
// when they agree.
std::string call_rules_problems();

}  // namespace vn::server
