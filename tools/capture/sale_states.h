// A stored sale's state, as the journal keeps it in lines of its own:
//
//   lock seq=12 t=1734950100000000 register=till-1 until=1734950220000000 *...
//   unlock seq=12 t=1734950150000000 register=till-1 *...
//   clear seq=12 t=1734950160000000 register=till-1 payment=CARD-7781 *...
//
// A sale is payable when stored, locked by one named register until the
// time its lock line says (then payable again), and cleared with that
// register's payment reference. One set of rules decides a change (the
// server, before it writes the line) and replays it (the journal's
// replay, at the line's own time), so that a restart, a power loss and a
// reader of the journal all see the states the server answered. A lock's
// expiry is a time written in its line, compared with a clock: no timer.
//
// Pure code: no files, no clock (times come in).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"

namespace vn::cli {

inline constexpr std::string_view kLockKind = "lock";
inline constexpr std::string_view kUnlockKind = "unlock";
inline constexpr std::string_view kClearKind = "clear";
bool is_state_kind(std::string_view kind);

// The longest lock one request may take, and the one it gets by default.
inline constexpr std::int64_t kLockSecondsDefault = 120;
inline constexpr std::int64_t kLockSecondsMax = 3600;

// A register's name: 1 to 32 of letters, digits, ".", "-" and "_".
inline bool valid_register_name(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}
// A payment reference: 1 to 64 printable ASCII characters.
inline bool valid_payment(std::string_view payment) {
    if (payment.empty() || payment.size() > 64) return false;
    for (char c : payment)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// "payable", "locked" or "cleared" at the time given.
std::string_view state_at(const StoredSale& sale, std::int64_t now_us);
// The sale as seen at that time: an expired lock is gone.
StoredSale as_of(StoredSale sale, std::int64_t now_us);

// A change a register asks for.
struct StateRequest {
    std::string_view kind;     // kLockKind, kUnlockKind, kClearKind
    std::string name;          // the register
    std::int64_t now_us = 0;   // the wall clock, as the line's t
    std::int64_t seconds = 0;  // lock: how long (kLockSecondsDefault when 0)
    std::string payment;       // clear: the reference
};

struct StateDecision {
    enum class Verdict {
        write,      // the line to append; the change holds once it is durable
        unchanged,  // already so (a clear repeated with the same reference): answer as done, nothing written
        conflict,   // 409: held by or cleared by `holder`, or not locked by the caller
    };
    Verdict verdict = Verdict::conflict;
    Line line;           // write: the state line
    std::string holder;  // conflict: the register that holds or cleared it ("" when none does)
    std::string reason;  // conflict: for people
};
StateDecision decide_state(const StoredSale& sale, const StateRequest& request);

// A state line applied to its sale by the same rules, at the line's time;
// false (the sale unchanged) when the rules refuse it.
bool apply_state_line(StoredSale& sale, const Line& line);

// One state change, as the audit lists it.
struct StateEntry {
    std::int64_t seq = 0;
    std::int64_t time_us = 0;
    std::string kind;  // lock, unlock, clear
    std::string name;  // the register
    std::int64_t until_us = 0;
    std::string payment;
};
StateEntry state_entry(const Line& line);

}  // namespace vn::cli
