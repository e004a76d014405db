// Version and test exports.
#include "core/version.h"
#include "exports/family.h"

VN_EXPORT void Ver(VersionRecord* record) {
    // Ver returns nothing, so a null record or an exception goes unreported to the caller.
    guarded(0, [&] {
        if (record) fill_version(*record);
        return 0;
    });
}

VN_EXPORT void teste(unsigned char* buffer) {
    guarded(0, [&] {
        // The text's 8 characters exactly fill the limit of 8.
        if (buffer) write_counted(buffer, 8, "TESTE OK");
        return 0;
    });
}

// Register convention: the variable's address arrives in EAX.
extern "C" VELTRANOVA_REGISTER_API int teste2(LibString* variable) {
    return guarded(0, [&] {
        // A null address gives 0, as does an exception during the assignment.
        if (!variable) return 0;
        libstr::assign(variable, "teste");
        return 1;
    });
}

// The argument is ignored, so the result is 1 whatever is passed.
VN_EXPORT int XH_Test(LibString) { return 1; }
