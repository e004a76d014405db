/* The public header compiled as C, as integrators written in C use it. */
#include "veltranova.h"

int vn_header_c_record_size(void) { return (int)sizeof(VersionRecord); }

int vn_header_c_const_text_length(void) {
    VeltranovaConstTextBuf buf;
    return VeltranovaTextLength(VeltranovaConstText(&buf, "abc", 3));
}
