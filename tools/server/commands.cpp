#include "commands.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "call.h"
#include "exports.h"
#include "protocol/codecs.h"

namespace vn::server {

using nlohmann::json;

Result Commands::link_down() const {
    return error_result(503, "link down", "the link " + link_.name() + " is not open");
}

namespace {

// One exchange of frame through EnviaComando, the library's raw exchange:
// the same drains, link and time-out as any command export, and the reply
// handed back as it came (the controller's bytes, the empty text of serial
// silence or a reply word, cut to 255 characters).
std::string exchange(const std::string& frame, std::uint32_t timeout_ms) {
    VeltranovaConstTextBuf buf;
    unsigned char reply[256] = {};
    VN_CALL(EnviaComando)
    (reply, VeltranovaConstText(&buf, frame.data(), static_cast<int>(frame.size())), static_cast<int>(timeout_ms));
    return std::string(reinterpret_cast<const char*>(reply + 1), reply[0]);
}

// A refusal's reason as the detail quotes it: the letter, or the byte's
// value when it is not a printable character.
std::string quoted_reason(char reason) {
    const auto byte = static_cast<unsigned char>(reason);
    if (byte > ' ' && byte < 0x7F) return std::string("\"") + reason + "\"";
    char buf[24];
    std::snprintf(buf, sizeof buf, "the byte 0x%02X", byte);
    return buf;
}

}  // namespace

Result Commands::judge(const char* what, int position, const protocol::Echo& echo) {
    const std::string nz = nozzle_code(position);
    const unsigned code = protocol::echo_code(echo);
    if (code == VELTRANOVA_ACKNOWLEDGED)
        return {200, json{{"ok", true}, {"nozzle", nz}, {"export", what}, {"code", code}}, {}};
    if (echo.kind == protocol::EchoKind::refused) {
        // The library's code names the letters it knows; any other reason
        // is a refusal all the same (code 0, not done), told as "?".
        const std::string letter = VELTRANOVA_IS_REFUSAL(code) ? std::string(1, echo.reason) : std::string("?");
        json j{{"error", "refused"},
               {"detail", std::string("the controller refused ") + what + " for nozzle " + nz + " with " +
                              quoted_reason(echo.reason)},
               {"refusal", letter},
               {"code", code}};
        return {409, j, {}};
    }
    if (!link_.up()) return error_result(503, "link down", "the link " + link_.name() + " dropped");
    return error_result(504, "no answer",
                        std::string("the controller did not acknowledge ") + what + " for nozzle " + nz +
                            " (no answer, or an answer that was not the acknowledgement)");
}

// The frame of the named export `what` (the protocol's head, fields and
// checksum, the export's time-out), sent through the raw exchange and its
// echo judged with the library's own reading. Fields that cannot be sent
// (a value the command cannot carry) send nothing and are answered as the
// export answers them: not acknowledged.
Result Commands::nozzle_command(const char* what, int position, const protocol::NozzleCommand& command,
                                const std::optional<std::string>& fields) {
    const std::optional<std::string> frame = fields ? protocol::nozzle_frame(command, *fields) : std::nullopt;
    protocol::Echo echo;
    if (frame) echo = protocol::read_echo(exchange(*frame, command.timeout_ms), nozzle_code(position));
    link_.note_exchange(what, protocol::echo_code(echo) == VELTRANOVA_ACKNOWLEDGED);
    return judge(what, position, echo);
}

Result Commands::mode(int position, char m) {
    if (!link_.up()) return link_down();
    const char* what = "ParaBomba";
    char letter = protocol::kModeStop;
    switch (m) {
    case protocol::kModeAuthorise:
        what = "AutorizaAbast";
        letter = m;
        break;
    case protocol::kModeBlock:
        what = "BloqueiaBico";
        letter = m;
        break;
    case protocol::kModeFree:
        what = "AutoLibera";
        letter = m;
        break;
    default:
        break;
    }
    return nozzle_command(what, position, protocol::kNozzleMode, protocol::mode_fields(nozzle_code(position), letter));
}

Result Commands::price(int position, double value, int decimals) {
    if (!link_.up()) return link_down();
    std::optional<std::string> fields;
    if (decimals >= 0)
        if (const auto digits = protocol::price_digits(static_cast<unsigned>(decimals), value))
            fields = protocol::price_fields(nozzle_code(position), *digits);
    return nozzle_command("AlteraPreco", position, protocol::kNozzlePrice, fields);
}

Result Commands::preset(int position, double value) {
    if (!link_.up()) return link_down();
    std::optional<std::string> fields;
    if (const auto characters = protocol::preset_characters(value))
        fields = protocol::preset_fields(nozzle_code(position), *characters);
    return nozzle_command("Preset", position, protocol::kNozzlePreset, fields);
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
