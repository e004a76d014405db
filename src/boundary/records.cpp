// Compile-time checks of the boundary records: every field at its offset,
// every record at its size, on the 32-bit build and the native one alike.
#include <cstddef>

#include "veltranova.h"

#define VN_CHECK_OFFSET(rec, field, off) \
    static_assert(offsetof(rec, field) == (off), #rec "." #field " must stand at offset " #off)
#define VN_CHECK_SIZE(rec, size) static_assert(sizeof(rec) == (size), #rec " must be " #size " bytes")

VN_CHECK_SIZE(VersionRecord, 59);
VN_CHECK_OFFSET(VersionRecord, Name, 0);
VN_CHECK_OFFSET(VersionRecord, Version, 21);
VN_CHECK_OFFSET(VersionRecord, Date, 27);
VN_CHECK_OFFSET(VersionRecord, Author, 38);
