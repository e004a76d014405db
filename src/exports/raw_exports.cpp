// The raw text exports: the application's own frames, sent as given (two of
// them put the opening "(" in front), and the reply handed back unjudged:
// a frame, the empty text or a reply word. No checksum is added and nothing
// is decoded. Theirs are the only rows whose fields may hold "(" and ")"
// (cmd::Command::sent_as_given): their callers send frames on purpose.
#include <cstring>

#include "boundary/returned_text.h"
#include "exports/family.h"

namespace {

// The text up to and including its first ")", or all of it.
std::string cut_at_close(std::string text) {
    const std::size_t close = text.find(')');
    if (close != std::string::npos) text.resize(close + 1);
    return text;
}

std::uint32_t ms(int timeout) { return timeout < 0 ? 0u : static_cast<std::uint32_t>(timeout); }

// At most max characters of a NUL-terminated text, never read past them.
std::string read_nul(const char* text, std::size_t max) {
    if (!text) return {};
    std::size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    return std::string(text, n);
}

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// A reply's length as the 32-bit result.
int length_of(const std::string& text) { return static_cast<int>(text.size()); }

// ---- the rows ----

// EnviaComando: the command as given, the caller's time-out.
const auto kEnviaComando =
    row_of<EnviaComando>(command("EnviaComando", 0).sent_as_given())
        .needs({0})
        .fields_from([](unsigned char*, LibString text, int) -> std::optional<Fields> { return libstr::read(text); })
        .timeout_from([](unsigned char*, LibString, int timeout) { return ms(timeout); })
        .judged(Judge::anything())
        .writes(cmd::reply_text<cmd::kCountedMax>);

const auto kSendReceiveText =
    row_of<SendReceiveText>(command("SendText", 0).sent_as_given())
        .needs({0})
        .fields_from([](char** text, int) -> std::optional<Fields> { return read_nul(*text, kUnbounded); })
        .timeout_from([](char**, int timeout) { return ms(timeout); })
        .judged(Judge::anything())
        .writes([](const Answer& a, char** text, int) {
            *text = const_cast<char*>(return_text(a.text));
            return 0;
        });

// C_SendReceiveText: "(" + the body cut at its first ")"; the result is the
// reply's length in decimal followed by the reply, cut to 255 in all.
const auto kCSendReceive = row_of<C_SendReceiveText>(command("C_SendReceiveText", 2000).sent_as_given())
                               .needs({0, 1})
                               .fields_from([](unsigned char*, const unsigned char* body) -> std::optional<Fields> {
                                   return "(" + cut_at_close(read_counted(body, cmd::kCountedMax));
                               })
                               .judged(Judge::anything())
                               .writes([](const Answer& a, unsigned char* result, const unsigned char*) {
                                   std::string reply = a.text.substr(0, cmd::kCountedMax);
                                   write_counted(result, cmd::kCountedMax, std::to_string(reply.size()) + reply);
                                   return 0;
                               })
                               // The operation failed before a reply existed: a short description.
                               .fails_writing([](unsigned char* result, const unsigned char*) {
                                   write_counted(result, cmd::kCountedMax, "ERRO");
                               });

const auto kCsSendReceive = row_of<CS_SendReceiveText>(command("C_SendReceiveText", 2000).sent_as_given())
                                .needs({0})
                                .fields_from([](char** text) -> std::optional<Fields> {
                                    return cut_at_close("(" + read_nul(*text, cmd::kCountedMax));
                                })
                                .judged(Judge::anything())
                                .writes([](const Answer& a, char** text) {
                                    *text = const_cast<char*>(return_text(a.text));
                                    return length_of(a.text);
                                });

const auto kVbReceive = row_of<VB_ReceiveText>(command("VB_ReceiveText", 2000))
                            .needs({0})
                            .judged(Judge::anything())
                            .writes([](const Answer& a, LibString* var) {
                                libstr::assign(var, a.text);
                                return length_of(a.text);
                            });

const auto kVbSendReceive =
    row_of<VB_SendReceiveText>(command("VB_SendReceiveText", 0).sent_as_given())
        .needs({0})
        .fields_from([](LibString* var, int) -> std::optional<Fields> { return cut_at_close(libstr::read(*var)); })
        .timeout_from([](LibString*, int timeout) { return timeout < 1000 ? 1000u : ms(timeout); })
        .judged(Judge::anything())
        .writes([](const Answer& a, LibString* var, int) {
            libstr::assign(var, a.text);
            return length_of(a.text);
        });

// ReadSerial: no command, only the reception, at most 3 s.
const auto kReadSerial = row_of<ReadSerial>(command("ReadSerial", 0))
                             .timeout_from([](int timeout) { return ms(timeout) > 3000 ? 3000u : ms(timeout); })
                             .judged(Judge::anything())
                             .writes([](const Answer& a, int) { return cmd::returned_reply(a); })
                             .fails("")
                             .fails_made_by(cmd::returned_empty);

const auto kLimpaSerial = row_of<LimpaSerial>(command("LimpaSerial", 1)).judged(Judge::anything()).writes(cmd::nothing);

// EscreveSerial: a transmission without a reception (drain, trace, write).
// The empty text too is drained for and traced (also with no link open).
const auto kEscreveSerial = row_of<EscreveSerial>(command("EscreveSerial", 0).transmitted().sent_as_given())
                                .fields_from([](LibString text) -> std::optional<Fields> { return libstr::read(text); })
                                .judged(Judge::anything())
                                .writes(cmd::nothing);

// A transmission without a reception (the raw writes): drain, trace, write.
// The empty text too is drained for and traced (also with no link open);
// nothing goes on the wire, and with a link open it counts as written.
bool transmit(const char* trace_name, const std::string& text) {
    return with_link(false, [&](Library& lib) { return lib.engine().transmit(trace_name, text); });
}

}  // namespace

VN_EXPORT const char* TxRxSerial(LibString text, int timeout) {
    const char* failure = guarded<const char*>(nullptr, [] { return return_text(""); });
    return with_link(failure, [&](Library& lib) {
        const std::string command = cut_at_close(libstr::read(text));
        // A failed write does not stop the reception.
        if (!command.empty()) lib.engine().transmit("TxRx", command);
        const Reply reply = lib.engine().receive_frame(ms(timeout));
        return return_text(reply.kind == ReplyKind::disconnected ? std::string() : reply.text());
    });
}

VN_EXPORT void LimpaSerial() { cmd::run(kLimpaSerial); }

VN_EXPORT const char* ReadSerial(int timeout) { return cmd::run(kReadSerial, timeout); }

VN_EXPORT void WriteSerial(LibString text, int /*ignored*/) {
    guarded(0, [&] {
        const std::string t = libstr::read(text);
        if (transmit("WriteSerial", t)) {
            with_link([](Library& lib) { lib.clock().sleep_ms(1); });
        }
        return 0;
    });
}

VN_EXPORT void EscreveSerial(LibString text) { cmd::run(kEscreveSerial, text); }

VN_EXPORT void EnviaComando(unsigned char* result, LibString command, int timeout) {
    cmd::run(kEnviaComando, result, command, timeout);
}

VN_EXPORT int SendReceiveText(char** text, int timeout) {
    cmd::run(kSendReceiveText, text, timeout);
    return 0;
}

VN_EXPORT void C_SendReceiveText(unsigned char* result, const unsigned char* body) {
    cmd::run(kCSendReceive, result, body);
}

VN_EXPORT int CS_SendReceiveText(char** text) { return cmd::run(kCsSendReceive, text); }

// Trimmed of blanks and control characters, "(" put in front when missing,
// then one transmission per ")" after the first character: the first
// carries the text up to the first ")", each later one the next frame (the
// text after the previous ")" up to this one).
VN_EXPORT int VB_SendText(const unsigned char* text) {
    return guarded(0, [&] {
        if (!text) return 0;
        std::string t = read_counted(text, cmd::kCountedMax);
        const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
        while (!t.empty() && blank(t.back())) t.pop_back();
        std::size_t first = 0;
        while (first < t.size() && blank(t[first])) ++first;
        t.erase(0, first);
        if (t.size() < 3) return 0;
        if (t.front() != '(') t.insert(t.begin(), '(');
        bool sent = false;
        std::size_t from = 0;
        for (std::size_t i = 1; i < t.size(); ++i) {
            if (t[i] != ')') continue;
            if (transmit("VB_SendText", t.substr(from, i + 1 - from))) sent = true;
            from = i + 1;
        }
        return sent ? 1 : 0;
    });
}

VN_EXPORT int VB_ReceiveText(LibString* var) { return cmd::run(kVbReceive, var); }

VN_EXPORT int VB_SendReceiveText(LibString* var, int timeout) { return cmd::run(kVbSendReceive, var, timeout); }

// Exported names with nothing behind them.
VN_EXPORT int EscreveSocket() { return 0; }
VN_EXPORT int LeSocket() { return 0; }
