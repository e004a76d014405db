// One runner for every command export. What tells one command export from
// another is a row: how its frame is made (a head continued by fields from
// the arguments, a checksum, a cut after the checksum), how often it is
// tried, its time-out and trace name, which of the caller's storage must be
// there, how its reply is judged (kinds, lengths, exact text, checksum, and
// a verdict on the echo of the code sent), how an accepted reply is written
// for the caller, a second command sent after the first (a sale's
// acknowledgement once the writer has it, the date after the time), and
// the failure value and form. The runner does the rest in one piece: the
// link lock, the exchanges, the judgement, the writing, and the failure
// value whenever anything goes wrong (missing storage, no library, nothing
// to send, a refused reply, an exception). Writers are pure: they get the
// answer (with the local time of the exchange) and the arguments, never the
// library, so no writer can talk to the wire. No fields that hold a frame
// delimiter are sent, save by the raw text exports (Command). A family is a
// table of rows and one-line exports beside it.
//
//     const auto kProbe =
//         row_of<Comunica>(cmd::command("SerialNumber", 500, "(&T99N").with_checksum())
//             .judged(Judge::kinds({ReplyKind::received, ReplyKind::no_answer}))
//             .writes([](const Answer&) -> u8 { return 1; });
//     VN_EXPORT u8 Comunica() { return cmd::run(kProbe); }
//
// (row_of takes the row's result and parameter types from the export's
// declaration in veltranova.h; the family files' preamble is
// exports/family.h.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "boundary/counted_string.h"
#include "core/library.h"
#include "engine/reply.h"
#include "platform/clock.h"
#include "platform/lock.h"
#include "protocol/frame.h"

namespace vn {
// The byte of the boundary: 8-bit results, codes, letters and capacities.
using u8 = unsigned char;
}  // namespace vn

namespace vn::cmd {

// The room of the largest counted string: a length byte and 255 characters.
inline constexpr std::size_t kCountedMax = 255;

enum class Checksum : std::uint8_t {
    none,      // the frame goes out as written
    appended,  // the frame is a head; append_checksum completes it
};

// What goes on the wire: the frame (or the head that the row's fields
// continue, and the tail that closes them), whether a checksum completes
// it, whether the completed frame is cut, the time-out, the name the trace
// log shows, and how many times it is tried before the runner gives up on
// an answer it does not settle.
//
// The fields come from the caller's arguments, and a "(" or ")" among them
// would close the command's frame early and open another one (a caller's
// "01)(&I)(" as a preset's text would send the sale acknowledgement
// "(&I)"). The runner sends nothing whose fields hold a frame delimiter,
// unless the command is one of the raw text exports, whose callers send
// frames of their own on purpose (as_given).
struct Command {
    std::string_view trace_name;
    std::uint32_t timeout_ms = 0;
    std::string_view frame;
    std::string_view tail;  // the library's own end of the frame, after the fields (before any checksum)
    Checksum checksum = Checksum::none;
    std::size_t cut = 0;         // the frame is cut to this many characters after its checksum (0: not cut)
    std::uint8_t attempts = 1;   // sent again while the answer is not settled, at most this many times in all
    bool transmit_only = false;  // written without waiting for a reply (accepted when written in full)
    bool as_given = false;       // the caller's text is a frame of its own: sent with its delimiters

    constexpr Command with_checksum() const {
        Command c = *this;
        c.checksum = Checksum::appended;
        return c;
    }
    constexpr Command cut_to(std::size_t n) const {
        Command c = *this;
        c.cut = n;
        return c;
    }
    constexpr Command tried(std::uint8_t n) const {
        Command c = *this;
        c.attempts = n;
        return c;
    }
    constexpr Command transmitted() const {
        Command c = *this;
        c.transmit_only = true;
        return c;
    }
    constexpr Command closed_by(std::string_view t) const {
        Command c = *this;
        c.tail = t;
        return c;
    }
    constexpr Command sent_as_given() const {
        Command c = *this;
        c.as_given = true;
        return c;
    }

    // The frame to send, with fields placed between the head and the tail.
    std::string build(std::string_view fields = {}) const;
};

// Why fields cannot go into a command's frame: a "(" or ")" among them
// (the first one found is named), unless the command sends the caller's
// frames as given; nullopt when they can.
std::optional<std::string> delimiter_refusal(const Command& command, std::string_view fields);

constexpr Command command(std::string_view trace_name, std::uint32_t timeout_ms, std::string_view frame = {}) {
    Command c;
    c.trace_name = trace_name;
    c.timeout_ms = timeout_ms;
    c.frame = frame;
    return c;
}

// What the arguments make of a command: the text after its head, and the
// code the reply must repeat (for the judge's verdict).
struct Fields {
    std::string text;
    std::string code;

    Fields() = default;
    Fields(std::string t) : text(std::move(t)) {}  // NOLINT: a plain text is the fields
    Fields(const char* t) : text(t) {}             // NOLINT
    Fields(std::string t, std::string c) : text(std::move(t)), code(std::move(c)) {}

    // Arguments that the library will not send, with the reason: nothing
    // goes out, the failure value is returned, and the trace log (when on)
    // gets one line "NOT SENT: " + why + " - " + the trace name, so that a
    // command the library refused is told from a controller that did not
    // answer.
    static Fields refused(std::string why) {
        Fields f;
        f.refusal = std::move(why);
        return f;
    }
    std::string refusal;
};

struct Answer;

// The verdict on a reply to a command that carried a code: 1 acknowledged,
// any other value what the reply said instead (0: not acknowledged).
using Verdict = std::uint8_t (*)(const Answer& answer, std::string_view code);
inline constexpr std::uint8_t kAcknowledged = 1;

// How a reply is judged. A reply is accepted when its kind is one of the
// accepted kinds and, when bytes were received, they pass every test that
// is set: after the cut, one of the accepted lengths, the exact text, the
// reply checksum (check_reply) and the row's own test. The verdict, when
// set, is given on every reply.
struct Judge {
    std::uint8_t kind_mask = bit(ReplyKind::received);
    std::size_t cut = 0;                     // the reply is cut to this many characters first (0: not cut)
    std::array<std::uint16_t, 4> lengths{};  // accepted lengths after the cut; none listed: any
    std::string_view exact{};                // the reply must be exactly this text (empty: not tested)
    bool reply_checksum = false;             // check_reply must accept the reply
    bool (*test)(std::string_view reply) = nullptr;
    Verdict verdict = nullptr;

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
    // Any outcome reaches the writer, the reply cut to n characters first.
    static constexpr Judge anything_cut_to(std::size_t n) { return anything().cut_to(n); }
    // Any outcome reaches the writer with the verdict on it.
    static constexpr Judge verdict_of(Verdict v) {
        Judge j = anything();
        j.verdict = v;
        return j;
    }

    constexpr Judge cut_to(std::size_t n) const {
        Judge j = *this;
        j.cut = n;
        return j;
    }
    constexpr Judge tested(bool (*t)(std::string_view)) const {
        Judge j = *this;
        j.test = t;
        return j;
    }

    bool accepts(const Reply& reply, std::string_view cut_text) const;
};

// A judged exchange.
struct Answer {
    Reply reply;       // what the exchange gave
    std::string text;  // the reply as the library writes it out (a reply word for no bytes), cut as judged
    bool accepted = false;
    std::uint8_t verdict = 0;  // the judge's verdict (0 without one)
    bool settled = false;      // accepted, and acknowledged where the judge gives a verdict
    LocalTime now{};           // the computer's local time when the reply was in
};

// The exchanges of command (with fields after its head) and their
// judgement: tried until the answer is settled, command.attempts times at
// most; the last answer. The caller holds the link lock.
Answer ask(Library& lib, const Command& command, const Judge& judge, const Fields& fields = {});

// The trace line of refused arguments (when the trace log is on).
void trace_refusal(Library& lib, const Command& command, std::string_view why);

// A second command, sent once the first answer is written: when `when`
// says so of that answer, or (no `when`) when it is settled. Its own
// answer is not written.
template <class... A>
struct Then {
    Command command;
    std::optional<Fields> (*fields)(A...) = nullptr;
    Judge judge = Judge::anything();
    bool (*when)(const Answer& first) = nullptr;
};

template <class R, class... A>
struct Row {
    Command command;
    // The fields after the head, built from the export's arguments (or from
    // them and the local time); nullopt when the arguments cannot make a
    // command (nothing is sent, failure). Neither: no fields.
    std::optional<Fields> (*fields)(A...) = nullptr;
    std::optional<Fields> (*timed_fields)(const LocalTime& now, A...) = nullptr;
    // The time-out from the arguments, for the exports whose caller gives
    // it; the command's own otherwise.
    std::uint32_t (*timeout)(A... args) = nullptr;
    // Bit i: argument i is the caller's storage, without which nothing is
    // sent and nothing written (the failure value is returned).
    std::uint32_t required = 0;
    Judge judge;
    // An accepted reply, written in the caller's form; its result is the
    // export's.
    R (*write)(const Answer& answer, A... args) = nullptr;
    Then<A...> then{};
    // The failure value (or the function that makes it, for a text that is
    // returned), and the failure form written into the caller's storage,
    // which is there when it is called.
    R failure{};
    R (*make_failure)() = nullptr;
    void (*write_failure)(A... args) = nullptr;

    // Named fields for building rows.
    constexpr Row fields_from(std::optional<Fields> (*f)(A...)) const {
        Row r = *this;
        r.fields = f;
        return r;
    }
    constexpr Row fields_at(std::optional<Fields> (*f)(const LocalTime&, A...)) const {
        Row r = *this;
        r.timed_fields = f;
        return r;
    }
    constexpr Row timeout_from(std::uint32_t (*f)(A...)) const {
        Row r = *this;
        r.timeout = f;
        return r;
    }
    constexpr Row needs(std::initializer_list<unsigned> arguments) const {
        Row r = *this;
        for (unsigned i : arguments) r.required |= 1u << i;
        return r;
    }
    constexpr Row judged(const Judge& j) const {
        Row r = *this;
        r.judge = j;
        return r;
    }
    constexpr Row writes(R (*w)(const Answer&, A...)) const {
        Row r = *this;
        r.write = w;
        return r;
    }
    constexpr Row then_sends(const Then<A...>& t) const {
        Row r = *this;
        r.then = t;
        return r;
    }
    // The acknowledgement of a sale: sent once the writer has the sale,
    // when `holds_sale` says the answer is one to take out of the buffer.
    constexpr Row acknowledges(const Command& ack, bool (*holds_sale)(const Answer&)) const {
        Then<A...> t;
        t.command = ack;
        t.when = holds_sale;
        return then_sends(t);
    }
    constexpr Row fails(R value) const {
        Row r = *this;
        r.failure = value;
        return r;
    }
    constexpr Row fails_made_by(R (*f)()) const {
        Row r = *this;
        r.make_failure = f;
        return r;
    }
    constexpr Row fails_writing(void (*w)(A...)) const {
        Row r = *this;
        r.write_failure = w;
        return r;
    }
};

template <class R, class... A>
constexpr Row<R, A...> row(const Command& command) {
    Row<R, A...> r;
    r.command = command;
    return r;
}

// The row of an export, its result and parameter types taken from the
// export's own declaration in veltranova.h: RowOf<SetPreset> is
// Row<u8, LibString>, and row_of<SetPreset>(command) starts one. A row
// written this way cannot drift from the header: a parameter changed there
// changes the row, and the row's functions stop compiling until they
// follow. An export that returns nothing runs a row whose result (an int)
// it drops. The export's name is the template argument, so nothing of the
// family's own may shadow it.
template <class R, class... A>
using ExportRow = Row<std::conditional_t<std::is_void_v<R>, int, R>, A...>;
template <class F>
struct RowFor;
template <class R, class... A>
struct RowFor<R (*)(A...)> {
    using type = ExportRow<R, A...>;
};
#if defined(_WIN32)
template <class R, class... A>
struct RowFor<R(__attribute__((stdcall))*)(A...)> {
    using type = ExportRow<R, A...>;
};
#endif
template <auto Export>
using RowOf = typename RowFor<decltype(Export)>::type;

template <auto Export>
constexpr RowOf<Export> row_of(const Command& command) {
    RowOf<Export> r;
    r.command = command;
    return r;
}

namespace detail {

template <class T>
bool there(const T& v) {
    if constexpr (std::is_pointer_v<T>)
        return v != nullptr;
    else
        return true;
}

template <std::size_t... I, class... A>
bool storage_there(std::uint32_t required, std::index_sequence<I...>, const A&... args) {
    return (... && (((required >> I) & 1u) == 0 || there(args)));
}

template <class R, class... A>
R failure_value(const Row<R, A...>& row) {
    return row.make_failure ? row.make_failure() : row.failure;
}

}  // namespace detail

// The failure path never throws past the export.
template <class R, class... A>
R fail(const Row<R, A...>& row, A... args) noexcept {
    try {
        if (row.write_failure) row.write_failure(args...);
    } catch (...) {
    }
    try {
        return detail::failure_value(row);
    } catch (...) {
        return row.failure;
    }
}

template <class R, class... A>
R run(const Row<R, A...>& row, A... args) noexcept {
    try {
        if (!detail::storage_there(row.required, std::index_sequence_for<A...>{}, args...))
            return detail::failure_value(row);
        LinkLockGuard lock;
        Library* lib = Library::get();
        if (!lib) return fail(row, args...);
        std::optional<Fields> fields = Fields{};
        if (row.timed_fields)
            fields = row.timed_fields(lib->clock().local_time(), args...);
        else if (row.fields)
            fields = row.fields(args...);
        if (!fields) return fail(row, args...);
        if (fields->refusal.empty()) {
            if (std::optional<std::string> why = delimiter_refusal(row.command, fields->text))
                fields->refusal = std::move(*why);
        }
        if (!fields->refusal.empty()) {
            trace_refusal(*lib, row.command, fields->refusal);
            return fail(row, args...);
        }
        Command command = row.command;
        if (row.timeout) command.timeout_ms = row.timeout(args...);
        const Answer answer = ask(*lib, command, row.judge, *fields);
        if (!answer.accepted) return fail(row, args...);
        R result = row.write(answer, args...);
        if (!row.then.command.trace_name.empty() && (row.then.when ? row.then.when(answer) : answer.settled)) {
            std::optional<Fields> then_fields = Fields{};
            if (row.then.fields) then_fields = row.then.fields(args...);
            if (then_fields) {
                if (std::optional<std::string> why = delimiter_refusal(row.then.command, then_fields->text))
                    trace_refusal(*lib, row.then.command, *why);
                else
                    ask(*lib, row.then.command, row.then.judge, *then_fields);
            }
        }
        return result;
    } catch (...) {
        return fail(row, args...);
    }
}

// ---- writers and verdicts that several families share ----

// The returned text of a read that hands the reply back as a NUL text, and
// its failure value (the empty text).
const char* returned_reply(const Answer& a);
const char* returned_empty();

// The reply as the exchange gave it (a frame, the empty text of serial
// silence or a reply word), cut to Capacity, in the caller's counted string.
template <std::size_t Capacity, class... Rest>
int reply_text(const Answer& a, unsigned char* dest, Rest...) {
    write_counted(dest, Capacity, a.text);
    return 0;
}

// What an exchange would have said with no link at all, or the empty text:
// the failure forms of the reads that hand the reply over.
template <std::size_t Capacity, class... Rest>
void send_failed_text(unsigned char* dest, Rest...) {
    write_counted(dest, Capacity, kSendFailed);
}

template <std::size_t Capacity, class... Rest>
void empty_text(unsigned char* dest, Rest...) {
    write_counted(dest, Capacity, "");
}

// A read whose result is the reply as it came, cut to Capacity, in the
// caller's counted string (nothing sent without it); with no reply at all,
// what the exchange would have said with no link.
// The results of rows whose answer says no more: 0, and 1 (done).
template <class... A>
int nothing(const Answer&, A...) {
    return 0;
}
template <class... A>
int done(const Answer&, A...) {
    return 1;
}

// The exact acknowledgement: 1 when the reply's first protocol::kFrameCut
// (75) characters are exactly "(" + Letter + the code sent + ")", else 0
// (serial silence and every reply word included).
template <char Letter>
std::uint8_t exact_echo(const Answer& a, std::string_view code) {
    if (!a.reply.received()) return 0;
    std::string ack = "(";
    ack += Letter;
    ack += code;
    ack += ')';
    return std::string_view(a.reply.data).substr(0, protocol::kFrameCut) == ack ? kAcknowledged : 0;
}

template <std::size_t Capacity>
Row<int, unsigned char*> reply_read(const Command& read) {
    return row<int, unsigned char*>(read)
        .needs({0})
        .judged(Judge::anything())
        .writes(reply_text<Capacity>)
        .fails_writing(send_failed_text<Capacity>);
}

}  // namespace vn::cmd
