// One runner for every command export. What tells one command export from
// another is a row: how its frame is made, its time-out and trace name, how
// its reply is judged, how an accepted reply is written for the caller, and
// its failure value. The runner does the rest in one piece: the link lock,
// the exchange, the judgement, the writing, and the failure value whenever
// anything goes wrong (no library, nothing to send, a refused reply, an
// exception). A family is a table of rows and one-line exports beside it.
//
//     const Row<u8> kProbe{{"SerialNumber", 500, "(&T99N", Checksum::appended},
//                          {}, Judge::kinds({ReplyKind::received, ReplyKind::no_answer}),
//                          [](Library&, const Answer&) -> u8 { return 1; }, 0};
//     VN_EXPORT u8 Comunica() { return run(kProbe); }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/library.h"
#include "engine/reply.h"
#include "platform/lock.h"

namespace vn::cmd {

enum class Checksum : std::uint8_t {
    none,      // the frame goes out as written
    appended,  // the frame is a head; append_checksum completes it
};

// What goes on the wire: the frame (or the head that the row's fields
// continue), whether a checksum completes it, the time-out and the name the
// trace log shows.
struct Command {
    std::string_view trace_name;
    std::uint32_t timeout_ms;
    std::string_view frame;
    Checksum checksum = Checksum::none;

    // The frame to send, with fields placed after the head.
    std::string build(std::string_view fields = {}) const;
};

// How a reply is judged. A reply is accepted when its kind is one of the
// accepted kinds and, when bytes were received, they pass every test that
// is set: after the cut, one of the accepted lengths, the exact text, the
// reply checksum (check_reply) and the row's own test.
struct Judge {
    std::uint8_t kind_mask = bit(ReplyKind::received);
    std::size_t cut = 0;                     // the reply is cut to this many characters first (0: not cut)
    std::array<std::uint16_t, 4> lengths{};  // accepted lengths after the cut; none listed: any
    std::string_view exact{};                // the reply must be exactly this text (empty: not tested)
    bool reply_checksum = false;             // check_reply must accept the reply
    bool (*test)(std::string_view reply) = nullptr;

    static constexpr std::uint8_t bit(ReplyKind k) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(k)); }
    // Accepts replies of these kinds (the reply words included) untested.
    static constexpr Judge kinds(std::initializer_list<ReplyKind> ks) {
        Judge j;
        j.kind_mask = 0;
        for (ReplyKind k : ks) j.kind_mask = static_cast<std::uint8_t>(j.kind_mask | bit(k));
        return j;
    }
    // Any outcome at all: the reply, the empty text or a reply word.
    static constexpr Judge anything() {
        return kinds({ReplyKind::received, ReplyKind::silent, ReplyKind::no_answer, ReplyKind::send_failed,
                      ReplyKind::disconnected});
    }
    static constexpr Judge of_lengths(std::initializer_list<std::uint16_t> ls, std::size_t cut_to = 0) {
        Judge j;
        j.cut = cut_to;
        std::size_t i = 0;
        for (std::uint16_t l : ls)
            if (i < j.lengths.size()) j.lengths[i++] = l;
        return j;
    }
    static constexpr Judge exactly(std::string_view text) {
        Judge j;
        j.exact = text;
        return j;
    }

    bool accepts(const Reply& reply, std::string_view cut_text) const;
};

// A judged exchange.
struct Answer {
    Reply reply;       // what the exchange gave
    std::string text;  // the reply as the library writes it out (a reply word for no bytes), cut as judged
    bool accepted = false;
};

// One exchange of command (with fields after its head) and its judgement.
// The caller holds the link lock.
Answer ask(Library& lib, const Command& command, const Judge& judge, std::string_view fields = {});
// An exchange whose reply nobody examines (the acknowledgements).
void send(Library& lib, const Command& command, std::string_view fields = {});

template <class R, class... A>
struct Row {
    Command command;
    // The fields after the head, built from the export's arguments; nullopt
    // when the arguments cannot make a command (nothing is sent, failure).
    std::optional<std::string> (*fields)(A...) = nullptr;
    Judge judge;
    // An accepted reply, written in the caller's form; its result is the
    // export's.
    R (*write)(Library& lib, const Answer& answer, A... args) = nullptr;
    // The failure value, and the failure form written into the caller's
    // storage (when the export has one).
    R failure{};
    void (*write_failure)(A... args) = nullptr;
    // The time-out from the arguments, for the exports whose caller gives
    // it; the command's own otherwise.
    std::uint32_t (*timeout)(A... args) = nullptr;
};

// A `fields` builder for exports whose one argument is the caller's
// storage: nothing is sent (and so nothing read, nothing acknowledged)
// without it.
template <class Rec>
std::optional<std::string> storage_present(Rec* rec) {
    if (!rec) return std::nullopt;
    return std::string();
}

// The failure path never throws past the export.
template <class R, class... A>
R fail(const Row<R, A...>& row, A... args) noexcept {
    try {
        if (row.write_failure) row.write_failure(args...);
    } catch (...) {
    }
    return row.failure;
}

template <class R, class... A>
R run(const Row<R, A...>& row, A... args) noexcept {
    try {
        LinkLockGuard lock;
        Library* lib = Library::get();
        if (!lib) return fail(row, args...);
        std::optional<std::string> fields;
        if (row.fields) {
            fields = row.fields(args...);
            if (!fields) return fail(row, args...);
        }
        Command command = row.command;
        if (row.timeout) command.timeout_ms = row.timeout(args...);
        const Answer answer = ask(*lib, command, row.judge, fields ? *fields : std::string_view{});
        if (!answer.accepted) return fail(row, args...);
        return row.write(*lib, answer, args...);
    } catch (...) {
        return fail(row, args...);
    }
}

}  // namespace vn::cmd
