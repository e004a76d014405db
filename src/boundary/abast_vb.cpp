/*
 * Builds the whole replacement record in a local copy before touching the caller's, so a throw
 * while the texts are being made leaves the record as it was.
 */
#include "boundary/abast_vb.h"

#include <cstring>

#include "boundary/lib_string.h"

namespace vn {

void write_abast_vb(AbastVB& rec, const AbastVbValues& values) {
    char* texts[5] = {};
    const std::string* sources[5] = {&values.duration, &values.nozzle, &values.date, &values.time, &values.reply_text};
    try {
        for (int i = 0; i < 5; ++i) texts[i] = libstr::make(*sources[i]);
    } catch (...) {
        // Slots the loop had not reached are still null, and release ignores null.
        for (char* t : texts) libstr::release(t);
        throw;
    }
    AbastVB local;
    std::memcpy(&local, &rec, sizeof local);  // the reserved bytes stay as they were
    local.Number = values.number;
    local.Valid = values.valid;
    local.StatusZero = values.status_zero;
    local.ChecksumOk = values.checksum_ok;
    local.Totalizer = values.totalizer;
    local.Amount = values.amount;
    local.Volume = values.volume;
    local.Price = values.price;
    local.Duration = texts[0];
    local.Nozzle = texts[1];
    local.Date = texts[2];
    local.Time = texts[3];
    local.ReplyText = texts[4];
    // Must be read before the copy below overwrites the fields, since nothing else holds these
    // handles afterwards.
    char* const previous[5] = {rec.Duration, rec.Nozzle, rec.Date, rec.Time, rec.ReplyText};
    std::memcpy(&rec, &local, sizeof rec);
    for (char* t : previous) libstr::release(t);
}

}  // namespace vn
