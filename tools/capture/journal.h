// The capture journal: an append-only text file, one line per event, each
// line closed by its own check value, so that a line cut by a crash (or
// damaged on the disk) is recognised and left out while every other line
// still counts.
//
//   sale seq=12 t=1734950000123456 link=tcp:127.0.0.1:1771 layout=std nozzle=02 ... reply=(...) *1c291ca3
//   ack seq=12 t=1734950000345678 how=sent stored=1734950000125001 *0e4b77d2
//
// A line is a kind word and key=value fields separated by single spaces,
// then " *" and the CRC-32 (IEEE 802.3, as zlib computes it) of everything
// before " *", in eight lowercase hexadecimal digits, then "\n". Values
// are escaped: every byte outside "!" to "~", and "%" itself, is written
// as "%" and two uppercase hexadecimal digits, so a value holds no space
// and a line no newline. Times are the wall clock (CLOCK_REALTIME) in
// microseconds since 1970.
//
// Pure code: no files, no clock. The file and its durability are the
// caller's (os.h); this part formats, parses and replays lines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vn::cli {

std::uint32_t crc32(std::string_view bytes);

std::string escape_value(std::string_view raw);
// false for a "%" not followed by two hexadecimal digits.
bool unescape_value(std::string_view text, std::string& out);

// One journal line as its kind and fields, in the order written.
struct Line {
    std::string kind;
    std::vector<std::pair<std::string, std::string>> fields;

    const std::string* get(std::string_view key) const;
    std::string value(std::string_view key, std::string_view fallback = "") const;
    std::int64_t number(std::string_view key, std::int64_t fallback = 0) const;
    Line& add(std::string key, std::string value);
    Line& add(std::string key, std::int64_t value);
};

// The line's text with its check value and newline.
std::string format_line(const Line& line);
// One line's text without its newline: the line, or nothing when the check
// value is missing or wrong, or the text does not parse.
std::optional<Line> parse_line(std::string_view text);

// The journal's format, written in every start line ("format=2"). Format 1
// journals (start lines without it) read as they are. A journal whose start
// line names a later format was written by a newer program: it is read, and
// never appended to.
inline constexpr std::int64_t kJournalFormat = 2;
// The highest sequence number a line may carry: larger ones read as
// illegible (and the next number stays far from the int64 limit).
inline constexpr std::int64_t kMaxSeq = 999999999999999;

// A line that was left out: where it is, for the reader's report.
struct Damage {
    std::size_t line = 0;    // 1 for the file's first line
    std::size_t offset = 0;  // its first byte's offset in the file
    std::size_t length = 0;  // its bytes, without the newline
    bool cut = false;        // the file ends inside it (else its check value fails)
};

// Every line of a journal's bytes, and what had to be left out.
struct ParsedJournal {
    std::vector<Line> lines;
    std::size_t damaged = 0;  // complete lines whose check value fails
    bool cut_tail = false;    // the bytes end in a line without its newline that is no record
    // The last line is a record whose newline did not reach the disk: it
    // counts, and the next line written starts after a newline of its own.
    bool newline_missing = false;
    std::vector<Damage> damage;  // every damaged or cut line, in file order
    std::size_t line_count = 0;  // lines in the file, the cut one included
    std::int64_t format = 1;     // the highest format a start line names
    // Sequence numbers that damaged or cut lines may have taken: the
    // highest complete "seq=N" still legible in one, and how many of them
    // may have held a sale's number that cannot be read whole (none
    // legible, or one cut inside its digits). A number is never given
    // twice, whatever the file's state.
    std::int64_t damaged_seq = 0;
    std::size_t damaged_unnumbered = 0;
    // The same for authorisation ids (authorizations.h): the highest "id=N"
    // or "authorization=N" legible in a damaged line that may be an "auth"
    // or a sale line, and how many such lines hold none that can be read.
    std::int64_t damaged_auth_id = 0;
    std::size_t damaged_auth_unnumbered = 0;
};
ParsedJournal parse_journal(std::string_view bytes);

// What must be written before the first new line so that it does not join
// a cut one: "\n" when the bytes do not end with one, else nothing.
std::string_view separator_before_append(std::string_view bytes);

// Whether the bytes are a journal a capture may append to: empty; a first
// line in the shape of a journal line (a kind word, " *" and eight
// lowercase hexadecimal digits at its end, whether or not the check value
// holds); or a first line as a power loss leaves it: cut inside the start
// line ("sta", "start t=17"), the rest of its sector perhaps zeros, or
// beginning with zero bytes (a sector that never reached the disk). Anything else (notes, a CSV export) is not a
// journal, and no program appends to it.
bool is_journal(std::string_view bytes);

// What the reader left out, for people: "2 damaged lines (line 3 at byte
// 412, line 9 at byte 1630) and a cut last line (line 12 at byte 2790)
// left out"; empty when nothing was.
std::string damage_report(const ParsedJournal& journal);

// ---- sales in the journal ----

// A sale as stored: the decoded fields as text, as the journal keeps them.
struct StoredSale {
    std::int64_t seq = 0;
    std::int64_t time_us = 0;  // when it was stored
    std::string link;          // "tcp:HOST:PORT", "COM20", ...
    std::string layout;        // "std" (LeAbFix) or "paf" (LeAbastecimentoPAF1Fix)
    std::string nozzle;
    std::string volume, price, amount;  // decimal texts, "." as separator
    std::string date, time, duration;
    std::int64_t number = 0;  // long form: the sale number; fiscal layout: the fiscal number
    std::string totalizer;    // long form only, else empty
    bool status_zero = false;
    bool checksum_ok = false;
    std::string continuity;  // verdict, see continuity.h
    std::string continuity_detail;
    std::string reply;  // the reply text the read handed over
    // A sale the controller presented again after it had been stored and
    // acknowledged as this earlier seq: stored twice, on purpose and
    // flagged ("again_of=SEQ"), since a double can be undone and a lost sale
    // cannot. 0 for every other sale.
    std::int64_t again_of = 0;
    // The authorisation this sale ended (authorizations.h) and its
    // register's name ("" none named); 0 when none did.
    std::int64_t authorization = 0;
    std::string authorized_by;

    // Filled from later lines.
    std::string ack;  // "" not acknowledged, else the ack line's "how"
    std::int64_t ack_time_us = 0;
    bool unsure = false;  // an "unsure" line came after the last ack
    // Its state (sale_states.h), from "lock", "unlock" and "clear" lines:
    // the register holding its lock and the lock's end, or the register
    // that cleared it, with its payment reference and when.
    std::string locked_by;
    std::int64_t lock_expires_us = 0;
    std::string cleared_by;
    std::string payment;
    std::int64_t cleared_us = 0;
};

Line sale_line(const StoredSale& sale);
StoredSale sale_from_line(const Line& line);

// How an acknowledgement came about ("how" of an ack line).
inline constexpr std::string_view kAckSent = "sent";          // Incrementa after storing, link still up
inline constexpr std::string_view kAckAgain = "again";        // the stored sale was presented again
inline constexpr std::string_view kAckPresumed = "presumed";  // another sale was presented: the earlier ack arrived

// A journal replayed: every sale with its acknowledgement state, and the
// one sale that may still be presented by the controller.
struct JournalState {
    std::vector<StoredSale> sales;
    std::size_t damaged = 0;
    bool cut_tail = false;
    std::int64_t format = 1;
    std::size_t starts = 0;  // "start" lines: capture runs
    // Above every number the file may hold, legible or not (gaps are
    // allowed, repeats never).
    std::int64_t next_seq = 1;
    // The last stored sale when it has no acknowledgement after it, or its
    // acknowledgement was followed by an "unsure" line: the controller may
    // present it again, and then it is acknowledged without being stored.
    std::optional<StoredSale> pending;
};

JournalState replay(const ParsedJournal& journal);

}  // namespace vn::cli
