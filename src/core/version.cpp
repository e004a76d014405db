/*
 * Fills the record from the constants and reads the hint's version back out of such a record.
 */
#include "core/version.h"

#include "boundary/counted_string.h"

namespace vn {

void fill_version(VersionRecord& record) {
    write_counted(record.Name, kLibraryName);
    write_counted(record.Version, kLibraryVersion);
    write_counted(record.Date, kLibraryDate);
    write_counted(record.Author, kLibraryAuthor);
}

std::string indicator_hint() {
    VersionRecord r{};
    fill_version(r);
    std::string hint = "DLLVeltranova Vr. " + read_counted(r.Version, sizeof r.Version - 1);
    // The prefix takes 18 characters, so "3.83" gives 22 and stays whole.
    if (hint.size() > 23) hint.resize(23);
    return hint;
}

}  // namespace vn
