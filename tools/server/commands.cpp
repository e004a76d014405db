#include "commands.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "call.h"
#include "exports.h"

namespace vn::server {

using nlohmann::json;

Result Commands::link_down() const {
    return error_result(503, "link down", "the link " + link_.name() + " is not open");
}

Result Commands::judge(const char* what, int position, unsigned code) {
    const std::string nz = nozzle_code(position);
    if (code == VELTRANOVA_ACKNOWLEDGED)
        return {200, json{{"ok", true}, {"nozzle", nz}, {"export", what}, {"code", code}}, {}};
    if (code >= VELTRANOVA_REFUSED_B && code <= VELTRANOVA_REFUSED_R) {
        static const char kLetters[] = "bmtr";
        const std::string letter(1, kLetters[code - VELTRANOVA_REFUSED_B]);
        json j{{"error", "refused"},
               {"detail",
                std::string("the controller refused ") + what + " for nozzle " + nz + " with \"" + letter + "\""},
               {"refusal", letter},
               {"code", code}};
        return {409, j, {}};
    }
    if (!link_.up()) return error_result(503, "link down", "the link " + link_.name() + " dropped");
    return error_result(504, "no answer",
                        std::string("the controller did not acknowledge ") + what + " for nozzle " + nz +
                            " (no answer, or an answer that was not the acknowledgement)");
}

Result Commands::mode(int position, char m) {
    if (!link_.up()) return link_down();
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    LibString text = VeltranovaConstText(&buf, nz.data(), 2);
    unsigned code = 0;
    const char* what = "";
    switch (m) {
    case 'A':
        what = "AutorizaAbast";
        code = VN_CALL(AutorizaAbast)(text);
        break;
    case 'B':
        what = "BloqueiaBico";
        code = VN_CALL(BloqueiaBico)(text);
        break;
    case 'L':
        what = "AutoLibera";
        code = VN_CALL(AutoLibera)(text);
        break;
    default:
        what = "ParaBomba";
        code = VN_CALL(ParaBomba)(text);
        break;
    }
    link_.note_exchange(what, code == VELTRANOVA_ACKNOWLEDGED);
    return judge(what, position, code);
}

Result Commands::price(int position, double value, int decimals) {
    if (!link_.up()) return link_down();
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    const unsigned code =
        VN_CALL(AlteraPreco)(VeltranovaConstText(&buf, nz.data(), 2), value, static_cast<unsigned char>(decimals));
    link_.note_exchange("AlteraPreco", code == VELTRANOVA_ACKNOWLEDGED);
    return judge("AlteraPreco", position, code);
}

Result Commands::preset(int position, double value) {
    if (!link_.up()) return link_down();
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    const unsigned code = VN_CALL(Preset)(VeltranovaConstText(&buf, nz.data(), 2), value);
    link_.note_exchange("Preset", code == VELTRANOVA_ACKNOWLEDGED);
    return judge("Preset", position, code);
}

Result Commands::read_price(int position) {
    if (!link_.up()) return link_down();
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    const double raw = VN_CALL(LePPL)(VeltranovaConstText(&buf, nz.data(), 2));
    link_.note_exchange("LePPL", raw >= 0);
    if (raw < 0) {
        if (raw <= -2.0 || !link_.up()) return error_result(503, "link down", "the link dropped while reading");
        return error_result(504, "no answer", "the controller did not answer the price read of nozzle " + nz);
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(raw + 0.5));
    forecourt_.record_price(position, digits);
    return {200, json{{"nozzle", nz}, {"price", forecourt_.price_text(digits)}, {"price_digits", digits}}, {}};
}

Result Commands::totals(int position) {
    if (!link_.up()) return link_down();
    const std::string nz = nozzle_code(position);
    VeltranovaConstTextBuf buf;
    LibString text = VeltranovaConstText(&buf, nz.data(), 2);
    TotalizerRecord volume{}, amount{};
    VN_CALL(ConsultaEncerrante)(&volume, 'L', text);
    VN_CALL(ConsultaEncerrante)(&amount, '$', text);
    const bool ok = volume.Value >= 0 && amount.Value >= 0;
    link_.note_exchange("ConsultaEncerrante", ok);
    if (!ok) {
        if (volume.Value <= -2.0 || amount.Value <= -2.0 || !link_.up())
            return error_result(503, "link down", "the link dropped while reading the totals");
        return error_result(504, "no answer", "the controller did not answer the totals read of nozzle " + nz);
    }
    char v[32], a[32];
    std::snprintf(v, sizeof v, "%.2f", volume.Value);
    std::snprintf(a, sizeof a, "%.2f", amount.Value);
    return {200, json{{"nozzle", nz}, {"volume", v}, {"amount", a}}, {}};
}

Result Commands::call(const std::vector<std::string>& args) {
    std::string out;
    const cli::CallOutcome outcome = cli::call_json(args, out);
    link_.note_exchange(args.empty() ? "call" : args[0].c_str(), outcome == cli::CallOutcome::ran);
    switch (outcome) {
    case cli::CallOutcome::ran:
        // call's report, serialised once by call.cpp: passed on as it is.
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return {200, nullptr, out};
    case cli::CallOutcome::unknown:
        return error_result(404, "unknown export", out);
    case cli::CallOutcome::bad_arguments:
        break;
    }
    return error_result(400, "bad arguments", out);
}

}  // namespace vn::server
