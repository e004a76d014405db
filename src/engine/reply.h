// What one reception or exchange gave: the kind of outcome, and the
// controller's bytes when any arrived. Callers decide on the kind; the reply
// words are only the library's way of writing the outcome as text, for the
// trace log and for the exports that hand the raw reply to the application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vn {

inline constexpr std::string_view kSendFailed = "FALHA ENVIO";     // command not written in full, or no link
inline constexpr std::string_view kDisconnected = "DESCONECTADO";  // no link to collect a reply from
inline constexpr std::string_view kNoAnswer = "SEM RESPOSTA";      // TCP: nothing arrived

enum class ReplyKind : std::uint8_t {
    received,      // bytes arrived: a closed frame on serial, whatever was waiting on TCP
    silent,        // serial: no acceptable frame within the time-out (written as the empty text)
    no_answer,     // TCP: nothing arrived during the polling ("SEM RESPOSTA")
    send_failed,   // the command was not written in full, or no link was open ("FALHA ENVIO")
    disconnected,  // no link to collect from, or it went down after the write ("DESCONECTADO")
};

struct Reply {
    ReplyKind kind = ReplyKind::silent;
    std::string data;  // the controller's bytes; empty unless received

    static Reply of(ReplyKind k) { return Reply{k, {}}; }
    static Reply bytes(std::string d) { return Reply{ReplyKind::received, std::move(d)}; }

    bool received() const { return kind == ReplyKind::received; }

    // The reply as the library writes it out: the bytes, the empty text for
    // serial silence, or the reply word.
    std::string text() const {
        switch (kind) {
        case ReplyKind::received:
            return data;
        case ReplyKind::silent:
            return {};
        case ReplyKind::no_answer:
            return std::string(kNoAnswer);
        case ReplyKind::send_failed:
            return std::string(kSendFailed);
        case ReplyKind::disconnected:
            return std::string(kDisconnected);
        }
        return {};
    }
};

}  // namespace vn
