/*
 * The public header as integrators compile it: this file is compiled as C
 * (C89, C99, C11) and as C++ (C++98, C++11, C++17) with -pedantic and
 * warnings as errors, by the native compiler and by the Windows cross
 * compiler (tests/linked/CMakeLists.txt, the header.* tests). Including the
 * header runs its layout checks (VELTRANOVA_CHECK_SIZE, VELTRANOVA_CHECK_AT)
 * in each of those modes; check_header_records.cmake makes sure every record
 * has them. The header.*.strict entries compile it again with
 * VELTRANOVA_STRICT_TEXT, and header.*.literal_refused with
 * VN_HEADER_LITERAL too: a string literal where a LibString goes must then
 * fail to compile.
 */
#include "veltranova.h"
#include "veltranova.h" /* twice, as a header included by several of an application's headers is */

/* The inline helpers, used the way an application uses them. */
int vn_header_compile_const_text(void);
int vn_header_compile_const_text(void) {
    VeltranovaConstTextBuf buf;
    return VeltranovaTextLength(VeltranovaConstText(&buf, "abc", 3));
}

VELTRANOVA_CONST_TEXT(vn_header_nozzle, "01");

int vn_header_compile_text_macro(void);
int vn_header_compile_text_macro(void) {
    VELTRANOVA_CONST_TEXT(mode, "A");
    LibString none = 0;
    return VeltranovaTextLength(vn_header_nozzle) + VeltranovaTextLength(mode) + VeltranovaTextLength(none) +
           (int)VeltranovaTextChars(mode)[0] + (int)VeltranovaTextChars(none)[0];
}

#if defined(VN_HEADER_LITERAL)
/* The mistake the strict mode exists for. */
unsigned char vn_header_literal(void);
unsigned char vn_header_literal(void) { return AutorizaAbast("01"); }
#endif
