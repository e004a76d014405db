// The library's exports as the client reaches them: one table of function
// pointers, filled from the DLL with GetProcAddress on Windows and from the
// core's own symbols in the native build. Every command goes through it.
//
// VN_CLI_EXPORTS is the one list: each row names the family, the export
// and how `call` treats its parameters (see call.h). The pointer types
// come from the declarations in veltranova.h, so a call through the table
// uses the export's own calling convention.
#pragma once

#include <string>

#include "veltranova.h"

// X(family, name, hints): hints has one character per parameter, "." for
// the default that the parameter's type gives (call.h lists them).
#define VN_CLI_EXPORTS(X)                 \
    X(version, Ver, ".")                  \
    X(version, teste, ".")                \
    X(version, XH_Test, ".")              \
    X(links, InicializaSerial, ".")       \
    X(links, FOX_InicializaSerial, ".")   \
    X(links, VB_OpenSerial, ".")          \
    X(links, PB_OpenSerial, ".")          \
    X(links, VBInicializaSerial, ".")     \
    X(links, InicializaLogSerial, "..")   \
    X(links, FechaSerial, "")             \
    X(links, VB_CloseSerial, "")          \
    X(links, PB_CloseSerial, "")          \
    X(links, FechaSerialVB, "")           \
    X(links, PortOpen, "")                \
    X(links, InicializaSocket, ".")       \
    X(links, InicializaSocket2, "..")     \
    X(links, VB_OpenSocket, ".")          \
    X(links, FechaSocket, "")             \
    X(links, VB_CloseSocket, "")          \
    X(links, SocketOpen, "")              \
    X(links, Connected, "")               \
    X(links, Comunica, "")                \
    X(raw, TxRxSerial, "..")              \
    X(raw, LimpaSerial, "")               \
    X(raw, ReadSerial, ".")               \
    X(raw, WriteSerial, "..")             \
    X(raw, EscreveSerial, ".")            \
    X(raw, EnviaComando, "...")           \
    X(raw, SendReceiveText, "..")         \
    X(raw, C_SendReceiveText, "..")       \
    X(raw, CS_SendReceiveText, ".")       \
    X(raw, VB_SendText, ".")              \
    X(raw, VB_ReceiveText, "o")           \
    X(raw, VB_SendReceiveText, "..")      \
    X(raw, EscreveSocket, "")             \
    X(raw, LeSocket, "")                  \
    X(status, LeStatus, "s")              \
    X(status, LeStatusFid, "s")           \
    X(status, LeStatusVB, ".")            \
    X(status, LeStStatus2, ".")           \
    X(status, LeStStatus, ".")            \
    X(status, FOX_ReadState, ".")         \
    X(status, VB_ReadState, "o")          \
    X(status, PB_ReadState, "")           \
    X(display, LeVisualizacao, ".")       \
    X(display, VBLeVisualizacao, ".")     \
    X(display, STVisualizacao, "...")     \
    X(display, CobLeVis, ".")             \
    X(display, GetVisualizacao, ".")      \
    X(display, GetVisualizacaoId, ".")    \
    X(totals, ConsultaEncerrante, "...")  \
    X(totals, GetEncerranteVolume, "..")  \
    X(totals, GetEncerranteValor, "..")   \
    X(totals, LeSTEncerrante, "...")      \
    X(totals, RefEncerrante, "....")      \
    X(totals, CobLeEnc, "r")              \
    X(totals, LeStructEncerrante, "...")  \
    X(totals, VB_ReadTotalsCash, ".")     \
    X(totals, VB_ReadTotalsVolume, ".")   \
    X(totals, GetEncerrante, "...")       \
    X(sales, Incrementa, "")              \
    X(sales, FidIncrementaAbast, "")      \
    X(sales, LeAbastecimento, ".")        \
    X(sales, LeAbFix, ".")                \
    X(sales, VBLeAbastecimento, ".")      \
    X(sales, LeStringX, ".")              \
    X(sales, LeStructSt, ".")             \
    X(sales, LeStringAb, "...")           \
    X(sales, LeStringAbVB, ".")           \
    X(sales, LeAbastecimentoFid, ".")     \
    X(sales, LeAbFidFix, ".")             \
    X(sales, LeAbastecimentoFid2, ".")    \
    X(sales, LeAbFid2Fix, ".")            \
    X(sales, LeAbastecimentoPAF1, ".")    \
    X(sales, LeAbastecimentoPAF1Fix, ".") \
    X(sales, CobLeStructSt, ".")          \
    X(sales, CobLeStructIDSt, ".")        \
    X(sales, CobLeStructStPAF, ".")       \
    X(sales, VB_ReadSale, "o")            \
    X(sales, VB_ReadSaleId, "o")          \
    X(sales, VB_ReadSale2Id, "o")         \
    X(sales, VB_NextSale, "")             \
    X(sales, PB_NextSale, "")             \
    X(sales, PB_ReadSale, "")             \
    X(sales, PB_ReadSaleId, "")           \
    X(sales, PB_ReadSale2Id, "")          \
    X(sales, GetAbastecimento, ".")       \
    X(sales, GetAbastecimentoIdent, ".")  \
    X(sales, GetAbastecimento2Ident, ".") \
    X(sales, LePart, "..")                \
    X(sales, LeStReduzida, ".")           \
    X(sales, VB_ReadSale2, ".")           \
    X(sales, VB_ReadSale3, ".")           \
    X(records, LeRegistro, "..")          \
    X(records, LeRegistroFid, "..")       \
    X(records, LeStRegistro, "..")        \
    X(records, LeStRegistroFid, "..")     \
    X(records, GetRegistro, "..")         \
    X(events, LeEvento, "..")             \
    X(clock, SetClock, ".")               \
    X(clock, CobSetClock, ".")            \
    X(clock, SetIntClock, "...")          \
    X(clock, SetFullClock, ".....")       \
    X(tags, saveTagFid, ".......")        \
    X(tags, deleteTagFid, "..")           \
    X(tags, clearTagFid, "")              \
    X(tags, readTagFid, ".oooooo")        \
    X(tags, ConfigFid, "..")              \
    X(tags, DesconfigFid, "..")           \
    X(ident, FidIdent, ".")               \
    X(ident, FidStatus, ".")              \
    X(ident, FidIncrementa, "")           \
    X(ident, FidModo, "..")               \
    X(ident, FidAciona, "...")            \
    X(ident, FidSetClock, "...")          \
    X(ident, FidLeRegistro, "..")         \
    X(modes, AutorizaAbast, ".")          \
    X(modes, BloqueiaBico, ".")           \
    X(modes, AutoLibera, ".")             \
    X(modes, ParaBomba, ".")              \
    X(modes, SetAutorizaAbast, ".")       \
    X(modes, SetBloqueiaBico, ".")        \
    X(modes, SetAutoLibera, ".")          \
    X(modes, SetParaBomba, ".")           \
    X(modes, VBSetAutorizaAbast, ".")     \
    X(modes, VBSetBloqueiaBico, ".")      \
    X(modes, VBSetAutoLibera, ".")        \
    X(modes, RefAutorizaAbast, ".b")      \
    X(modes, RefBloqueiaBico, ".b")       \
    X(modes, RefAutoLibera, ".b")         \
    X(modes, RefParaBomba, ".b")          \
    X(modes, VB_AutPump, ".")             \
    X(modes, VB_BlockPump, ".")           \
    X(modes, VB_FreePump, ".")            \
    X(modes, VB_SetState, "..")           \
    X(price, AlteraPreco, "...")          \
    X(price, SetPrice, "...")             \
    X(price, RefAltPreco, "...b")         \
    X(price, SetAlteraPreco, ".")         \
    X(price, CobAlteraPreco, ".")         \
    X(price, STRefAltPreco, ".")          \
    X(price, VB_SetPrice, "..")           \
    X(price, VB_SetPrice2, ".")           \
    X(preset, Preset, "..")               \
    X(preset, RefPreset, "..b")           \
    X(preset, SetPreset, ".")             \
    X(preset, CobPreset, ".")             \
    X(preset, VB_PresetPump, "..")        \
    X(preset, PresetId, "......")         \
    X(ppl, LePPL, ".")                    \
    X(ppl, LePPL2, ".")                   \
    X(ppl, RefLePPL, "...")               \
    X(ppl, FOX_LePPL, ".")                \
    X(ppl, CobLePPL, "i.")                \
    X(ppl, VBLePPL, "i.")                 \
    X(ppl, LeStructPPL, "..")             \
    X(ppl, FOX_GravaPPL, "..")            \
    X(ppl, VBSetPPL, ".")

namespace vn::cli {

struct Exports {
#define VN_CLI_POINTER(family, name, hints) decltype(&::name) name = nullptr;
    VN_CLI_EXPORTS(VN_CLI_POINTER)
#undef VN_CLI_POINTER
    // The one export with the register convention (its argument in EAX),
    // kept out of the generic rows.
#if defined(VELTRANOVA_REGISTER_API)
    decltype(&::teste2) teste2 = nullptr;
#endif
};

struct LoadOptions {
    std::string dll = "veltranova.dll";  // Windows: the DLL to load
    std::string serial_device_dir;       // native: the folder in which "COMn" is the device link "comn"
};

// Loads the library and fills the table; false with a reason when the
// library cannot be loaded. An export the DLL lacks stays null.
bool load_exports(const LoadOptions& options, std::string& error);
void unload_exports();
const Exports& exports();

// Gives back a text the library stored into one of the client's variables
// (the native build frees it; the DLL's texts stay with the DLL, whose
// process ends soon after). Texts that are not the library's are left alone.
void give_back_text(LibString text);

// Ends the process with a message naming the export (exit code 3).
[[noreturn]] void missing_export(const char* name);

// The export's pointer, or the end of the process when the loaded DLL does
// not have it.
template <class F>
F require(F f, const char* name) {
    if (!f) missing_export(name);
    return f;
}

#define VN_CALL(name) (::vn::cli::require(::vn::cli::exports().name, #name))

}  // namespace vn::cli
