// AbastVB, the sale record whose texts are library-managed (LibString).
// The core hands its values over as plain strings; only this writer knows
// the boundary layout, whose five texts are pointers: 4 bytes each in the
// 32-bit DLL, 8 in a native 64-bit build of the same header.
#pragma once

#include <cstdint>
#include <string>

#include "veltranova.h"

namespace vn {

struct AbastVbValues {
    std::int32_t number = 0;
    std::uint8_t valid = 0, status_zero = 0, checksum_ok = 0;
    double totalizer = 0, amount = 0, volume = 0, price = 0;
    std::string duration, nozzle, date, time, reply_text;
};

// Stores the values into the caller's record in one piece: five new texts
// of ours, then the whole record, then the texts the five fields held
// before are released (texts that are not ours are left alone, so a record
// whose text fields are empty or were filled by us needs no clearing).
void write_abast_vb(AbastVB& rec, const AbastVbValues& values);

}  // namespace vn
