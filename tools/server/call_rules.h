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
//
// What a command does to a nozzle that another register's authorisation
// holds (the route's rules hold for call too): 'A' authorises it and 'L'
// frees it (either pours for the other register), 'P' changes its preset
// (that register's limit), 'm' takes the mode letter from its second
// argument (VB_SetState); 0 for everything else (reads, a block, a stop:
// anyone's to send).
struct CallRule {
    const char* name;
    const char* args;
    char pours = 0;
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
    {"AutoLibera", "n", 'L'},
    {"AutorizaAbast", "n", 'A'},
    {"BloqueiaBico", "n"},
    {"ParaBomba", "n"},
    {"RefAutoLibera", "n", 'L'},
    {"RefAutorizaAbast", "n", 'A'},
    {"RefBloqueiaBico", "n"},
    {"RefParaBomba", "n"},
    {"SetAutoLibera", "n", 'L'},
    {"SetAutorizaAbast", "n", 'A'},
    {"SetBloqueiaBico", "n"},
    {"SetParaBomba", "n"},
    {"VBSetAutoLibera", "n", 'L'},
    {"VBSetAutorizaAbast", "n", 'A'},
    {"VBSetBloqueiaBico", "n"},
    {"VB_AutPump", "n", 'A'},
    {"VB_BlockPump", "n"},
    {"VB_FreePump", "n", 'L'},
    {"VB_SetState", "n t1", 'm'},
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
    {"CobPreset", "p8", 'P'},
    {"Preset", "n .", 'P'},
    {"PresetId", "n t16 . . . .", 'P'},
    {"RefPreset", "n .", 'P'},
    {"SetPreset", "p8", 'P'},
    {"VB_PresetPump", "n t6", 'P'},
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
