// The clock seam: the millisecond tick counter, sleeping and the local
// date and time. The engine reaches time only through this interface, so
// its time-outs can run on a fake clock in tests.
#pragma once

#include <cstdint>

namespace vn {

struct LocalTime {
    int year, month, day;          // month 1-12, day 1-31
    int hour, minute, second, ms;  // hour 0-23
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds; wraps at 2^32 (differences stay right).
    virtual std::uint32_t tick_ms() = 0;
    virtual void sleep_ms(std::uint32_t ms) = 0;
    virtual LocalTime local_time() = 0;
};

// The operating system's clock.
Clock& system_clock();

}  // namespace vn
