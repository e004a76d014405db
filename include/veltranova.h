/*
 * veltranova.h - public interface of veltranova.dll, the fuel-dispenser
 * controller library.
 *
 * Before your first call: a LibString parameter is NOT a C string. Passing
 * a string literal ("01") where a LibString goes compiles without a word
 * and then crashes, or sends an empty nozzle, because the library reads a
 * length and a reference count in the 8 bytes before the characters. Build
 * constant texts with VELTRANOVA_CONST_TEXT(name, "01") (or
 * VeltranovaConstText for texts made at run time), and define
 * VELTRANOVA_STRICT_TEXT before including this header to make the mistake
 * a compile error: LibString then becomes a pointer type of its own, which
 * no char pointer converts to (a warning in C, an error in C++; the DLL's
 * boundary is the same byte for byte).
 *
 *     #define VELTRANOVA_STRICT_TEXT
 *     #include "veltranova.h"
 *     VELTRANOVA_CONST_TEXT(nozzle, "01");
 *     code = AutorizaAbast(nozzle);          (not AutorizaAbast("01"))
 *
 * Other things a first program needs (details at each export and in
 * docs/integrating.md): Comunica answers 1 on TCP while the controller is
 * silent, so a health check must read something; after a dropped TCP
 * connection the library stays disconnected until InicializaSocket2 is
 * called again; a totalizer reply's nozzle must be checked against the one
 * asked; an empty sale record also stands for a reply the read could not
 * decode; the refusal codes are named VELTRANOVA_REFUSED_*.
 *
 * The library is a 32-bit Windows DLL. Every export uses the standard
 * calling convention (__stdcall: arguments pushed right to left, removed by
 * the callee); the one exception is teste2, whose single argument travels in
 * EAX (see below). All records are packed byte by byte; their sizes are fixed.
 *
 * Text kinds at the boundary:
 *  - Counted string: a length byte followed by room for N characters. A
 *    parameter or record field of capacity N is declared here as
 *    unsigned char[N + 1]; the library writes the length byte and the
 *    characters, nothing after them unless stated.
 *  - LibString: a library-managed text. The pointer points at the first
 *    character; before it lie a 32-bit reference count and a 32-bit length,
 *    after the characters a NUL byte. A reference count of -1 marks a
 *    constant that is never released. The null pointer is the empty text.
 *    A LibString the library stores into one of your variables is the
 *    library's: hand it back only to the library (the next store into the
 *    same variable releases it). Use VeltranovaConstText below to pass your
 *    own texts in.
 *  - NUL-terminated text: returned pointers stay valid until the next call
 *    into the library from the same thread. When that thread ends first,
 *    its last text stays valid until the next call that returns a text,
 *    from any thread: a worker thread may read a sale, hand the pointer on
 *    and end.
 *
 * Results: functions declared to return unsigned char fill only the low
 * 8 bits of EAX (1 = true, 0 = false, or a small code); int results fill all
 * 32 bits.
 *
 * The library serialises calls that use the controller link: two threads may
 * call in, one is served after the other.
 */
#ifndef VELTRANOVA_H
#define VELTRANOVA_H

#include <stddef.h> /* offsetof, for the record layout checks */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define VELTRANOVA_API __stdcall
#if defined(__GNUC__)
/* teste2 takes its one argument in EAX and nothing on the stack. GCC and
 * Clang say so with regparm(1); other compilers have no such convention
 * (MSVC's __fastcall uses ECX) and get a calling wrapper instead, below. */
#define VELTRANOVA_REGISTER_API __attribute__((regparm(1)))
#endif
#else
#define VELTRANOVA_API
#define VELTRANOVA_REGISTER_API
#endif

/* Helpers defined in this header are static inline where the language has
 * inline (C99, C++), static __inline with GCC or MSVC in C89. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#define VELTRANOVA_INLINE static inline
#elif defined(__GNUC__) || defined(_MSC_VER)
#define VELTRANOVA_INLINE static __inline
#else
#define VELTRANOVA_INLINE static
#endif

/* A signed 64-bit integer (the fixed-point money values of the sale
 * records), also for C89 and C++98 compilers. */
#if defined(_MSC_VER) && _MSC_VER < 1400 && !defined(__clang__)
typedef __int64 VeltranovaInt64;
#else
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wlong-long"
#endif
typedef long long VeltranovaInt64;
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

/* The controller's TCP port, unless the application names another. */
#define VELTRANOVA_TCP_PORT 1771

/* A library-managed text; see above. With VELTRANOVA_STRICT_TEXT it is a
 * pointer to an incomplete type of its own, so that a char pointer (a
 * string literal above all) passed in its place does not compile quietly;
 * read its characters with VeltranovaTextChars. Either way it is one
 * 32-bit pointer at the DLL's boundary. */
#if defined(VELTRANOVA_STRICT_TEXT)
typedef struct VeltranovaLibText *LibString;
#else
typedef char *LibString;
#endif

/* Caller-side storage for a constant LibString (reference count -1).
 * Fill it with VeltranovaConstText and pass the returned pointer wherever a
 * LibString is taken by value, or store it in a variable passed by
 * reference: the library never releases a constant. */
typedef struct VeltranovaConstTextBuf {
    int ref_count;  /* -1 */
    int length;
    char chars[256];
} VeltranovaConstTextBuf;

VELTRANOVA_INLINE LibString VeltranovaConstText(VeltranovaConstTextBuf *buf, const char *text, int length)
{
    int i;
    if (length < 0) length = 0;
    if (length > 255) length = 255;
    buf->ref_count = -1;
    buf->length = length;
    for (i = 0; i < length; ++i) buf->chars[i] = text[i];
    buf->chars[length] = 0;
    return length ? (LibString)buf->chars : (LibString)0;
}

/* VELTRANOVA_CONST_TEXT(name, "literal"): declares the LibString `name`,
 * a constant (reference count -1) holding the literal, in storage that
 * lives as long as the program. Only a string literal of at most 255
 * characters compiles. A declaration (at file scope, or where a block's
 * declarations go), valid C89 to C++17:
 *     VELTRANOVA_CONST_TEXT(nozzle, "01");
 *     AutorizaAbast(nozzle); */
#define VELTRANOVA_CONST_TEXT(name, literal)                                            \
    static VeltranovaConstTextBuf name##_veltranova_buf = {-1, (int)sizeof("" literal) - 1, \
                                                           "" literal};                 \
    static LibString name = (LibString)name##_veltranova_buf.chars

/* The length of a LibString (0 for the null pointer); takes a LibString of
 * either kind. */
VELTRANOVA_INLINE int VeltranovaTextLength(const void *text)
{
    return text ? ((const int *)text)[-1] : 0;
}

/* The characters of a LibString, NUL-terminated ("" for the null
 * pointer). */
VELTRANOVA_INLINE const char *VeltranovaTextChars(const void *text)
{
    return text ? (const char *)text : "";
}

#pragma pack(push, 1)

/* Filled by Ver: four counted strings, 59 bytes. */
typedef struct VersionRecord {
    unsigned char Name[21];    /* capacity 20: "Dll Veltranova" */
    unsigned char Version[6];  /* capacity 5:  "3.83" */
    unsigned char Date[11];    /* capacity 10: "21/07/2011" */
    unsigned char Author[21];  /* capacity 20 */
} VersionRecord;

#pragma pack(pop)

/* Compile-time layout checks that hold in C89/C99, C11 and C++ alike: a
 * false condition is an array of negative size (or a failed static
 * assertion where the language has one). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define VELTRANOVA_CHECK(name, cond) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VELTRANOVA_CHECK(name, cond) _Static_assert(cond, #name)
#else
#define VELTRANOVA_CHECK(name, cond) typedef char veltranova_check_##name[(cond) ? 1 : -1]
#endif
#define VELTRANOVA_CHECK_AT(rec, field, off) VELTRANOVA_CHECK(rec##_##field, offsetof(rec, field) == (off))
#define VELTRANOVA_CHECK_SIZE(rec, size) VELTRANOVA_CHECK(rec##_size, sizeof(rec) == (size))

VELTRANOVA_CHECK_SIZE(VersionRecord, 59);
VELTRANOVA_CHECK_AT(VersionRecord, Name, 0);
VELTRANOVA_CHECK_AT(VersionRecord, Version, 21);
VELTRANOVA_CHECK_AT(VersionRecord, Date, 27);
VELTRANOVA_CHECK_AT(VersionRecord, Author, 38);
/* The characters of a constant text stand where a LibString's do: after a
 * 32-bit reference count and a 32-bit length. */
VELTRANOVA_CHECK_SIZE(VeltranovaConstTextBuf, 264);
VELTRANOVA_CHECK_AT(VeltranovaConstTextBuf, length, 4);
VELTRANOVA_CHECK_AT(VeltranovaConstTextBuf, chars, 8);

/* ---- Sale records ----
 * Counted strings of capacity N are unsigned char[N + 1] (length byte
 * first). Amount and Price in the binary records are fixed-point: the value
 * times 10000 in a signed 64-bit integer. Booleans are one byte, 0 or 1.
 * Reserved bytes are gaps whose content you must not rely on. */

#pragma pack(push, 1)

/* A sale read from the controller's buffer, 144 bytes. */
typedef struct SaleRecord {
    unsigned char Valid;          /* 1 = decoded from a sale, 0 = the empty sale */
    unsigned char Reserved1[7];
    VeltranovaInt64 Amount;             /* x 10000 */
    double Volume;
    VeltranovaInt64 Price;              /* unit price x 10000 */
    unsigned char Duration[9];    /* capacity 8: "hh:mm:ss" */
    unsigned char Nozzle[3];      /* capacity 2: nozzle code */
    unsigned char Date[11];       /* capacity 10: "dd/mm/yyyy" */
    unsigned char Time[6];        /* capacity 5: "hh:mm" */
    unsigned char ReplyText[56];  /* capacity 55: the reply frame */
    unsigned char Reserved2[3];
    int Number;                   /* the sale's four-digit number (long form), else 0 */
    unsigned char Reserved3[4];
    double Totalizer;             /* long form, else 0 */
    unsigned char StatusZero;     /* 1 when the status pair is "00" (and for the short form) */
    unsigned char ChecksumOk;     /* the reply's checksum was right */
    unsigned char Reserved4[6];
} SaleRecord;

/* A sale with one identification tag, 176 bytes. Offsets 0 to 60 as in
 * SaleRecord. */
typedef struct FidSaleRecord {
    unsigned char Valid;
    unsigned char Reserved1[7];
    VeltranovaInt64 Amount;
    double Volume;
    VeltranovaInt64 Price;
    unsigned char Duration[9];
    unsigned char Nozzle[3];
    unsigned char Date[11];
    unsigned char Time[6];
    unsigned char ReplyText[76];  /* capacity 75: the reply without its letter */
    unsigned char Reserved2[3];
    int Number;
    double Totalizer;
    unsigned char StatusZero;
    unsigned char ChecksumOk;
    unsigned char Tag[17];        /* capacity 16: identification text */
    unsigned char Reserved3[5];
} FidSaleRecord;

/* A sale with two identification tags, 208 bytes. Offsets 0 to 60 as in
 * SaleRecord. */
typedef struct Fid2SaleRecord {
    unsigned char Valid;
    unsigned char Reserved1[7];
    VeltranovaInt64 Amount;
    double Volume;
    VeltranovaInt64 Price;
    unsigned char Duration[9];
    unsigned char Nozzle[3];
    unsigned char Date[11];
    unsigned char Time[6];
    unsigned char ReplyText[88];  /* capacity 87 */
    unsigned char Reserved2[3];
    int Number;
    unsigned char Reserved3[4];
    double Totalizer;
    unsigned char StatusZero;
    unsigned char ChecksumOk;
    unsigned char Tag1[17];       /* capacity 16 */
    unsigned char Tag2[17];       /* capacity 16 */
    unsigned char Reserved4[4];
} Fid2SaleRecord;

/* A sale in the fiscal layout, 232 bytes. Offsets 0 to 43 as in SaleRecord;
 * it has no Number and no Totalizer, and its date comes from the reply. */
typedef struct PafSaleRecord {
    unsigned char Valid;
    unsigned char Reserved1[7];
    VeltranovaInt64 Amount;
    double Volume;
    VeltranovaInt64 Price;
    unsigned char Duration[9];
    unsigned char Nozzle[3];
    int PafNumber2;
    int PafNumber4;
    int PafNumber5;
    int PafNumber3;
    int PafSpare;                 /* always 0 */
    char PafKind;
    unsigned char Date[11];       /* capacity 10: "dd/mm/20yy" */
    unsigned char Time[6];        /* capacity 5 */
    unsigned char ReplyText[88];  /* capacity 87: the first 87 characters of the reply */
    unsigned char Reserved2[2];
    int PafNumber1;
    double PafDecimal2;
    double PafDecimal1;
    unsigned char StatusZero;
    unsigned char ChecksumOk;
    unsigned char Tag1[17];
    unsigned char Tag2[17];
    unsigned char Reserved3[4];
} PafSaleRecord;

/* A sale with library-managed texts, filled by VBLeAbastecimento. 64 bytes
 * in the 32-bit DLL (a LibString is a 4-byte pointer there); a 64-bit build
 * of this header lays the five texts out as 8-byte pointers. Each text the
 * library stores here is the library's: the next store releases it. */
typedef struct AbastVB {
    int Number;
    unsigned char Valid;
    unsigned char StatusZero;
    unsigned char ChecksumOk;
    unsigned char Reserved1;
    double Totalizer;
    double Amount;                /* the value itself, not x 10000 */
    double Volume;
    double Price;
    LibString Duration;
    LibString Nozzle;
    LibString Date;
    LibString Time;
    LibString ReplyText;
    unsigned char Reserved2[4];
} AbastVB;

/* The all-text sale record of LeStructSt and CobLeStructSt: thirteen
 * counted strings end to end, 126 bytes. Digit fields are the reply's
 * characters as they stand. */
typedef struct StSaleRecord {
    unsigned char Valid[2];       /* capacity 1: "1" or "0" */
    unsigned char Amount[7];      /* capacity 6: amount digits */
    unsigned char Volume[7];      /* capacity 6: volume digits */
    unsigned char Price[5];       /* capacity 4: price digits */
    unsigned char Duration[9];    /* capacity 8: "hh:mm:ss" */
    unsigned char Nozzle[3];      /* capacity 2 */
    unsigned char Date[11];       /* capacity 10: "dd/mm/yyyy" */
    unsigned char Time[6];        /* capacity 5: "hh:mm" */
    unsigned char ReplyText[56];  /* capacity 55 */
    unsigned char Number[5];      /* capacity 4 */
    unsigned char Totalizer[11];  /* capacity 10: totalizer digits */
    unsigned char Status[2];      /* capacity 1: the status character */
    unsigned char ChecksumOk[2];  /* capacity 1: "1" or "0" */
} StSaleRecord;

/* The all-text identified sale record of CobLeStructIDSt, 163 bytes. */
typedef struct StFidSaleRecord {
    unsigned char Valid[2];       /* capacity 1: "1" when the reply carries the letter "A" */
    unsigned char Amount[7];
    unsigned char Volume[7];
    unsigned char Price[5];
    unsigned char Duration[9];
    unsigned char Nozzle[3];
    unsigned char Date[11];
    unsigned char Time[6];
    unsigned char ReplyText[76];  /* capacity 75 */
    unsigned char Number[5];
    unsigned char Totalizer[11];
    unsigned char Tag[17];        /* capacity 16 */
    unsigned char Status[2];
    unsigned char ChecksumOk[2];
} StFidSaleRecord;

/* The all-text fiscal sale record of CobLeStructStPAF, 270 bytes. */
typedef struct StPafSaleRecord {
    unsigned char Valid[2];       /* capacity 1 */
    unsigned char Amount[7];
    unsigned char Volume[7];
    unsigned char Price[5];
    unsigned char Duration[9];
    unsigned char Nozzle[3];
    unsigned char PafNumber2[3];  /* capacity 2 */
    unsigned char PafNumber4[3];  /* capacity 2 */
    unsigned char PafNumber5[9];  /* capacity 8 */
    unsigned char PafNumber3[3];  /* capacity 2 */
    unsigned char Unused[11];     /* never written by the library */
    unsigned char Date[11];       /* capacity 10: "dd/mm/yy" */
    unsigned char Time[6];
    unsigned char ReplyText[124]; /* capacity 123 */
    unsigned char PafNumber1[7];  /* capacity 6 */
    unsigned char PafDecimal2[11]; /* capacity 10 */
    unsigned char PafDecimal1[11]; /* capacity 10 */
    unsigned char Status[2];
    unsigned char ChecksumOk[2];
    unsigned char Tag1[17];
    unsigned char Tag2[17];
} StPafSaleRecord;

#pragma pack(pop)

VELTRANOVA_CHECK_SIZE(SaleRecord, 144);
VELTRANOVA_CHECK_AT(SaleRecord, Amount, 8);
VELTRANOVA_CHECK_AT(SaleRecord, Volume, 16);
VELTRANOVA_CHECK_AT(SaleRecord, Price, 24);
VELTRANOVA_CHECK_AT(SaleRecord, Duration, 32);
VELTRANOVA_CHECK_AT(SaleRecord, Nozzle, 41);
VELTRANOVA_CHECK_AT(SaleRecord, Date, 44);
VELTRANOVA_CHECK_AT(SaleRecord, Time, 55);
VELTRANOVA_CHECK_AT(SaleRecord, ReplyText, 61);
VELTRANOVA_CHECK_AT(SaleRecord, Number, 120);
VELTRANOVA_CHECK_AT(SaleRecord, Totalizer, 128);
VELTRANOVA_CHECK_AT(SaleRecord, StatusZero, 136);
VELTRANOVA_CHECK_AT(SaleRecord, ChecksumOk, 137);

VELTRANOVA_CHECK_SIZE(FidSaleRecord, 176);
VELTRANOVA_CHECK_AT(FidSaleRecord, Time, 55);
VELTRANOVA_CHECK_AT(FidSaleRecord, ReplyText, 61);
VELTRANOVA_CHECK_AT(FidSaleRecord, Number, 140);
VELTRANOVA_CHECK_AT(FidSaleRecord, Totalizer, 144);
VELTRANOVA_CHECK_AT(FidSaleRecord, StatusZero, 152);
VELTRANOVA_CHECK_AT(FidSaleRecord, ChecksumOk, 153);
VELTRANOVA_CHECK_AT(FidSaleRecord, Tag, 154);

VELTRANOVA_CHECK_SIZE(Fid2SaleRecord, 208);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, Time, 55);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, ReplyText, 61);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, Number, 152);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, Totalizer, 160);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, StatusZero, 168);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, ChecksumOk, 169);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, Tag1, 170);
VELTRANOVA_CHECK_AT(Fid2SaleRecord, Tag2, 187);

VELTRANOVA_CHECK_SIZE(PafSaleRecord, 232);
VELTRANOVA_CHECK_AT(PafSaleRecord, Nozzle, 41);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafNumber2, 44);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafNumber4, 48);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafNumber5, 52);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafNumber3, 56);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafSpare, 60);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafKind, 64);
VELTRANOVA_CHECK_AT(PafSaleRecord, Date, 65);
VELTRANOVA_CHECK_AT(PafSaleRecord, Time, 76);
VELTRANOVA_CHECK_AT(PafSaleRecord, ReplyText, 82);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafNumber1, 172);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafDecimal2, 176);
VELTRANOVA_CHECK_AT(PafSaleRecord, PafDecimal1, 184);
VELTRANOVA_CHECK_AT(PafSaleRecord, StatusZero, 192);
VELTRANOVA_CHECK_AT(PafSaleRecord, ChecksumOk, 193);
VELTRANOVA_CHECK_AT(PafSaleRecord, Tag1, 194);
VELTRANOVA_CHECK_AT(PafSaleRecord, Tag2, 211);

/* AbastVB: the fixed part everywhere, the texts at their 32-bit offsets
 * wherever a pointer is 4 bytes (the DLL). */
VELTRANOVA_CHECK_AT(AbastVB, Valid, 4);
VELTRANOVA_CHECK_AT(AbastVB, StatusZero, 5);
VELTRANOVA_CHECK_AT(AbastVB, ChecksumOk, 6);
VELTRANOVA_CHECK_AT(AbastVB, Totalizer, 8);
VELTRANOVA_CHECK_AT(AbastVB, Amount, 16);
VELTRANOVA_CHECK_AT(AbastVB, Volume, 24);
VELTRANOVA_CHECK_AT(AbastVB, Price, 32);
VELTRANOVA_CHECK_AT(AbastVB, Duration, 40);
VELTRANOVA_CHECK_SIZE(AbastVB, 44 + 5 * sizeof(LibString));
VELTRANOVA_CHECK(AbastVB_Nozzle, sizeof(LibString) != 4 || offsetof(AbastVB, Nozzle) == 44);
VELTRANOVA_CHECK(AbastVB_Date, sizeof(LibString) != 4 || offsetof(AbastVB, Date) == 48);
VELTRANOVA_CHECK(AbastVB_Time, sizeof(LibString) != 4 || offsetof(AbastVB, Time) == 52);
VELTRANOVA_CHECK(AbastVB_ReplyText, sizeof(LibString) != 4 || offsetof(AbastVB, ReplyText) == 56);
VELTRANOVA_CHECK(AbastVB_size32, sizeof(LibString) != 4 || sizeof(AbastVB) == 64);

VELTRANOVA_CHECK_SIZE(StSaleRecord, 126);
VELTRANOVA_CHECK_AT(StSaleRecord, Amount, 2);
VELTRANOVA_CHECK_AT(StSaleRecord, Volume, 9);
VELTRANOVA_CHECK_AT(StSaleRecord, Price, 16);
VELTRANOVA_CHECK_AT(StSaleRecord, Duration, 21);
VELTRANOVA_CHECK_AT(StSaleRecord, Nozzle, 30);
VELTRANOVA_CHECK_AT(StSaleRecord, Date, 33);
VELTRANOVA_CHECK_AT(StSaleRecord, Time, 44);
VELTRANOVA_CHECK_AT(StSaleRecord, ReplyText, 50);
VELTRANOVA_CHECK_AT(StSaleRecord, Number, 106);
VELTRANOVA_CHECK_AT(StSaleRecord, Totalizer, 111);
VELTRANOVA_CHECK_AT(StSaleRecord, Status, 122);
VELTRANOVA_CHECK_AT(StSaleRecord, ChecksumOk, 124);

VELTRANOVA_CHECK_SIZE(StFidSaleRecord, 163);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Duration, 21);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Nozzle, 30);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Date, 33);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Time, 44);
VELTRANOVA_CHECK_AT(StFidSaleRecord, ReplyText, 50);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Number, 126);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Totalizer, 131);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Tag, 142);
VELTRANOVA_CHECK_AT(StFidSaleRecord, Status, 159);
VELTRANOVA_CHECK_AT(StFidSaleRecord, ChecksumOk, 161);

VELTRANOVA_CHECK_SIZE(StPafSaleRecord, 270);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Nozzle, 30);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafNumber2, 33);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafNumber4, 36);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafNumber5, 39);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafNumber3, 48);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Unused, 51);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Date, 62);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Time, 73);
VELTRANOVA_CHECK_AT(StPafSaleRecord, ReplyText, 79);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafNumber1, 203);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafDecimal2, 210);
VELTRANOVA_CHECK_AT(StPafSaleRecord, PafDecimal1, 221);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Status, 232);
VELTRANOVA_CHECK_AT(StPafSaleRecord, ChecksumOk, 234);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Tag1, 236);
VELTRANOVA_CHECK_AT(StPafSaleRecord, Tag2, 253);

/* ---- Version and test exports ---- */

/* Fills the version record; bytes after each value are left untouched. */
void VELTRANOVA_API Ver(VersionRecord *record);
/* Writes the counted string "TESTE OK" (9 bytes) into buffer. */
void VELTRANOVA_API teste(unsigned char *buffer);
/* Register convention: variable arrives in EAX, nothing on the stack.
 * Replaces *variable by the library's text "teste"; returns 1.
 * Declared only where the compiler can pass an argument in EAX. With MSVC
 * (32-bit), call it through VeltranovaCallTeste2 with the export's address
 * (GetProcAddress(module, "teste2")): a plain declaration would make MSVC
 * pass the argument on the stack or in ECX and hand the library garbage. */
#if defined(VELTRANOVA_REGISTER_API)
int VELTRANOVA_REGISTER_API teste2(LibString *variable);
#elif defined(_MSC_VER) && defined(_M_IX86)
static __inline int VeltranovaCallTeste2(void *teste2_entry, LibString *variable)
{
    int result;
    __asm {
        mov eax, variable
        call teste2_entry
        mov result, eax
    }
    return result;
}
#endif
/* Ignores the text; returns 1. */
int VELTRANOVA_API XH_Test(LibString text);

/* ---- Links ----
 * Serial: "COMn", 9600 baud, 8N1, no flow control, DTR raised, RTS lowered.
 * TCP: a client connection, port 1771 unless given. When both are open the
 * TCP link carries every exchange. */

/* Opens COMn (n = port). 1 when the port is open, 0 when it cannot be
 * opened (no such port, in use by another program). */
unsigned char VELTRANOVA_API InicializaSerial(unsigned char port);
/* As InicializaSerial, with a 32-bit result: 1 open, 0 not. */
int VELTRANOVA_API FOX_InicializaSerial(unsigned char port);
/* As InicializaSerial, with a 32-bit result: 1 open, 0 not. */
int VELTRANOVA_API VB_OpenSerial(unsigned char port);
/* As InicializaSerial, with a 32-bit result: 1 open, 0 not. */
int VELTRANOVA_API PB_OpenSerial(unsigned char port);
/* The port number as decimal text; only its low 8 bits count. 1 when the
 * port is open, 0 when it cannot be opened or the text is not a number
 * (then nothing is touched). */
unsigned char VELTRANOVA_API VBInicializaSerial(LibString port);
/* Creates (or empties) the file at path, then opens the port. 1 when the
 * port is open, 0 when the file cannot be made (the port is not opened) or
 * the port cannot be opened. */
unsigned char VELTRANOVA_API InicializaLogSerial(unsigned char port, LibString path);
/* Closes the serial port. 0 = port closed (also when none was open),
 * 1 = still open. */
int VELTRANOVA_API FechaSerial(void);
/* As FechaSerial: 0 = port closed, 1 = still open. */
int VELTRANOVA_API VB_CloseSerial(void);
/* As FechaSerial: 0 = port closed, 1 = still open. */
int VELTRANOVA_API PB_CloseSerial(void);
/* Closes the serial port; the other way round: 1 = port closed (also when
 * none was open), 0 = still open. */
int VELTRANOVA_API FechaSerialVB(void);
/* 1 while the serial port is open, 0 otherwise. Answers at once. */
unsigned char VELTRANOVA_API PortOpen(void);
/* Connects to host on port 1771. 1 connected, 0 not (no such host,
 * refused, unreachable; a null or empty host closes the connection open
 * and gives 0). */
unsigned char VELTRANOVA_API InicializaSocket(const char *host);
/* As InicializaSocket on the port given: 1 connected, 0 not. After the
 * controller dropped the connection, call it again to reconnect: the
 * library never reconnects by itself. */
unsigned char VELTRANOVA_API InicializaSocket2(const char *host, int port);
/* As InicializaSocket with the host as a LibString: 1 connected, 0 not. */
int VELTRANOVA_API VB_OpenSocket(LibString host);
/* Closes the TCP connection. 1 = no longer connected (also when none was
 * open), 0 = still connected. */
unsigned char VELTRANOVA_API FechaSocket(void);
/* As FechaSocket, with a 32-bit result: 1 = no longer connected, 0 =
 * still connected. */
int VELTRANOVA_API VB_CloseSocket(void);
/* 1 while the TCP connection is up, 0 otherwise, also after the controller
 * closed it (seen by the exchange that found it closed). Answers at once. */
unsigned char VELTRANOVA_API SocketOpen(void);
/* 1 while either link is up (the serial port open or the TCP connection
 * connected), 0 when neither is. Answers at once. */
unsigned char VELTRANOVA_API Connected(void);
/* Probes the controller with "(&T99N3A)" (500 ms). 1 when anything came
 * back, 0 for serial silence, a failed send or no link. On TCP a silent
 * controller gives "SEM RESPOSTA", which counts: Comunica returns 1 on a
 * connected TCP link whether or not the controller answers, so a health
 * check must read something (LeStStatus2, say, and look at the reply). */
unsigned char VELTRANOVA_API Comunica(void);

/* ---- Raw text ----
 * Your own frames, sent as given (no checksum is added) and the reply handed
 * back unjudged: the frame, the empty text (serial silence) or a reply word
 * ("FALHA ENVIO", "DESCONECTADO", "SEM RESPOSTA"). "Cut at the first ')'"
 * keeps the text up to and including its first ')'. Time-outs are in ms.
 * A null result, buffer or text pointer: nothing is sent, nothing written.
 * One TCP reception keeps at most 4096 characters, however much the peer
 * sends (the rest waits for the next drain or reception); on serial a
 * frame that grows past 4096 characters without its ')' is dropped.
 *
 * These are the only exports that send a caller's "(" and ")". Every other
 * export that puts a caller's text (a nozzle code, a value, a tag, a clock
 * text) into its frame sends nothing when the part it sends holds "(" or
 * ")", answers its failure value and leaves the trace line "NOT SENT: frame
 * delimiter ")" in the text - " + its trace name: such a text would close
 * the command's frame and open another one, which the controller carries
 * out as a command of its own (a sale acknowledgement "(&I)" among them). */

/* Sends text cut at its first ')' (a failed write does not stop it), then
 * collects one reply: the NUL-terminated reply, "" with no link. On TCP at
 * most 4096 characters of the reception are kept. The text stays valid
 * until this thread's next call; when the thread ends first, until the
 * next call that returns a text, from any thread (also for ReadSerial,
 * SendReceiveText and CS_SendReceiveText). */
const char *VELTRANOVA_API TxRxSerial(LibString text, int timeout);
/* One reception of 1 ms whose reply is dropped: on serial what is waiting
 * up to and including the first ')' (what follows stays for the next
 * drain or read), on TCP what is waiting. Not a full purge: call it again,
 * or let the next exchange's drains take the rest. */
void VELTRANOVA_API LimpaSerial(void);
/* Collects one reply (time-out at most 3000 ms): reply or reply word, as
 * NUL-terminated text (at most 4096 characters of one TCP reception). */
const char *VELTRANOVA_API ReadSerial(int timeout);
/* Drains, then sends text unchanged; WriteSerial then pauses 1 ms when a
 * link is open, and its second argument is not used. The empty text puts
 * nothing on the wire, yet is drained for and traced ("TX: " line, also
 * with no link open) like any other. */
void VELTRANOVA_API WriteSerial(LibString text, int unused);
void VELTRANOVA_API EscreveSerial(LibString text);
/* Sends command unchanged; result (capacity 255) gets the reply or word. A
 * null result: nothing is sent. */
void VELTRANOVA_API EnviaComando(unsigned char result[256], LibString command, int timeout);
/* Sends *text; *text then points at the NUL-terminated reply. Returns 0. A
 * null text pointer: nothing is sent. */
int VELTRANOVA_API SendReceiveText(char **text, int timeout);
/* Sends "(" + body cut at its first ')' (2000 ms); result (capacity 255) gets
 * the reply's length in decimal followed by the reply, cut to 255. A null
 * result or body: nothing is sent (a null body writes "ERRO" to result). */
void VELTRANOVA_API C_SendReceiveText(unsigned char result[256], const unsigned char body[256]);
/* As C_SendReceiveText with NUL-terminated texts (255 characters of *text
 * used); *text then points at the reply. Returns the reply's length, 0 on
 * an error (pointer unchanged). A null text pointer: 0, nothing sent. */
int VELTRANOVA_API CS_SendReceiveText(char **text);
/* Trims blanks, puts "(" in front when missing, sends once per ')'. 1 when
 * a transmission succeeded, 0 otherwise (also for fewer than 3 characters
 * and for a null text, which sends nothing). */
int VELTRANOVA_API VB_SendText(const unsigned char text[256]);
/* Collects one reply (2000 ms) into *text; returns its length. A null
 * text pointer: 0, nothing collected. */
int VELTRANOVA_API VB_ReceiveText(LibString *text);
/* Sends *text cut at its first ')' (time-out at least 1000 ms); *text
 * becomes the reply; returns its length. A null text pointer: 0, nothing
 * sent. */
int VELTRANOVA_API VB_SendReceiveText(LibString *text, int timeout);
/* Exported for compatibility; they do nothing and return 0. */
int VELTRANOVA_API EscreveSocket(void);
int VELTRANOVA_API LeSocket(void);

/* ---- Status ----
 * The state of every nozzle position, "(&S)" without checksum. The numeric
 * state array has one byte per position, entry k for position k:
 *   0 free ("L"), 1 ready ("P"), 2 failure ("F"), 3 fuelling finished
 *   ("C"), 4 fuelling ("A"), 5 blocked ("B"), 6 asking to be released ("E");
 * 2 also for any other letter and for positions the reply does not cover.
 * A null array or buffer: nothing is sent, nothing written. */

#define VELTRANOVA_POSITIONS 48

#pragma pack(push, 1)

/* The state names of LeStatusVB: 48 counted strings of capacity 20 ("Livre",
 * "Pronta", "Falha", "Concluiu", "Abastecendo", "Bloqueada", "SolicitaLib"),
 * entry k for position k, 1008 bytes. */
typedef struct StatusNames {
    unsigned char Names[VELTRANOVA_POSITIONS][21];
} StatusNames;

#pragma pack(pop)

VELTRANOVA_CHECK_SIZE(StatusNames, 1008);

/* "(&S)", 1000 ms: all 48 entries; 2 in every entry when there is no state
 * reply (no link, no reply, a reply word, anything whose second character
 * is not "S"). */
void VELTRANOVA_API LeStatus(unsigned char states[VELTRANOVA_POSITIONS]);
/* "(&S79)", 1000 ms: as LeStatus, but a failed reply gives 6 in every entry,
 * except "SEM RESPOSTA" (TCP, nothing arrived), which gives 2. */
void VELTRANOVA_API LeStatusFid(unsigned char states[VELTRANOVA_POSITIONS]);
/* "(&S)", 1000 ms: the names; all 1008 bytes are written (zeros after each
 * name), "Falha" in every entry when there is no state reply. */
void VELTRANOVA_API LeStatusVB(StatusNames *names);
/* "(&S)": the reply as it came - the frame, the empty text (serial silence)
 * or the reply word - as a counted string. LeStStatus2: 1000 ms, cut to
 * 255. LeStStatus: 800 ms, cut to 100, and all 101 bytes are written (zeros
 * after the text). FOX_ReadState: 3000 ms, cut to 100. */
void VELTRANOVA_API LeStStatus2(unsigned char reply[256]);
void VELTRANOVA_API LeStStatus(unsigned char reply[101]);
void VELTRANOVA_API FOX_ReadState(unsigned char reply[101]);
/* "(&S)", 1000 ms: 1 and *reply set to the reply when it is exactly 51
 * characters long; otherwise 0 and *reply set to the empty text. */
int VELTRANOVA_API VB_ReadState(LibString *reply);
/* "(&S)", 1000 ms: the reply as it came (possibly empty), NUL-terminated. */
const char *VELTRANOVA_API PB_ReadState(void);

/* ---- Display ----
 * The live display of the fuellings that are running, "(&V)" without
 * checksum: the reply holds one group of 8 characters per fuelling nozzle
 * (nozzle code, four integer and two decimal digits of the value shown).
 * Entry i is the i-th group of the reply, in the reply's order, up to 48
 * groups; entries without a group hold 0 and the code "00" (the empty
 * display). A reply that is not a display frame, or one whose digits do not
 * read as numbers, gives the empty display. A null record or buffer:
 * nothing is sent. */

#pragma pack(push, 1)

/* Filled by LeVisualizacao, 528 bytes. */
typedef struct DisplayRecord {
    double Values[VELTRANOVA_POSITIONS];            /* the value shown */
    unsigned char Codes[VELTRANOVA_POSITIONS][3];  /* capacity 2: nozzle code */
} DisplayRecord;

/* Filled by VBLeVisualizacao: 576 bytes in the 32-bit DLL (a LibString is a
 * 4-byte pointer there). The codes are the library's texts: on entry each
 * must be empty or a text the library stored earlier; it is released when
 * the library stores the new one. */
typedef struct VBOnLine {
    LibString Codes[VELTRANOVA_POSITIONS];
    double Values[VELTRANOVA_POSITIONS];
} VBOnLine;

#pragma pack(pop)

VELTRANOVA_CHECK_SIZE(DisplayRecord, 528);
VELTRANOVA_CHECK_AT(DisplayRecord, Codes, 384);
VELTRANOVA_CHECK_AT(VBOnLine, Values, VELTRANOVA_POSITIONS * sizeof(LibString));
VELTRANOVA_CHECK_SIZE(VBOnLine, VELTRANOVA_POSITIONS * (sizeof(LibString) + 8));
VELTRANOVA_CHECK(VBOnLine_size32, sizeof(LibString) != 4 || sizeof(VBOnLine) == 576);

/* "(&V)", 1000 ms: the decoded display (all 528 bytes written). Every group
 * of the reply is decoded, up to all 48 (the original implementation kept
 * 200 characters of the reply and so decoded at most 24 groups). */
void VELTRANOVA_API LeVisualizacao(DisplayRecord *display);
/* LeVisualizacao into a VBOnLine: 48 new code texts and 48 values. */
void VELTRANOVA_API VBLeVisualizacao(VBOnLine *display);
/* The reply as it came (frame, empty text or reply word) as counted
 * strings. STVisualizacao: 800 ms, the reply cut to n written into work
 * (room for n characters) and copied from there into reply.
 * CobLeVis: 1000 ms, cut to 250. GetVisualizacao: 1000 ms, cut to 255.
 * GetVisualizacaoId: the identification module's display, "(?V95)",
 * 1000 ms, cut to 255. */
void VELTRANOVA_API STVisualizacao(unsigned char reply[256], unsigned char *work, unsigned char n);
void VELTRANOVA_API CobLeVis(unsigned char reply[251]);
void VELTRANOVA_API GetVisualizacao(unsigned char reply[256]);
void VELTRANOVA_API GetVisualizacaoId(unsigned char reply[256]);

/* ---- Totalizers ----
 * A nozzle's running totals: "(&T" + nozzle code + kind + checksum, kind
 * "L" volume, "$" amount. The reply "(T" + kind + nozzle code + digits +
 * two checksum characters + ")" is accepted by its length alone: 16
 * characters (six integer and two decimal digits) or 18 (eight and two);
 * its checksum is not examined. Totalizer text: the integer digits, a
 * comma, the two decimal digits ("001234,56"), whatever the machine's
 * locale. Nozzle texts and kind texts are LibStrings passed by value.
 * A null record or buffer: nothing is sent, nothing written.
 *
 * Check the reply's nozzle against the one you asked for (the Nozzle field
 * of the records, the "(" + code + ")" of RefEncerrante): the reply is
 * taken by its length, so a line that put two stray bytes in front of a
 * reply, or a late reply to an earlier read, hands you another nozzle's
 * total under your request. Read again when they differ. */

#pragma pack(push, 1)

/* Filled by ConsultaEncerrante, 16 bytes. */
typedef struct TotalizerRecord {
    unsigned char Nozzle[3];  /* capacity 2: the reply's nozzle code, "00" on failure */
    unsigned char Filler[5];  /* no meaning (written as zeros) */
    double Value;             /* the total; -2.0 "DESCONECTADO", -1.0 any other failure */
} TotalizerRecord;

/* Filled by LeStructEncerrante, 12 bytes. */
typedef struct TotalizerTextRecord {
    unsigned char Nozzle[3];  /* capacity 2 */
    unsigned char Digits[9];  /* capacity 8: the digits without a comma */
} TotalizerTextRecord;

/* Read and written by CobLeEnc, 14 bytes. */
typedef struct TotalizerQueryRecord {
    unsigned char Nozzle[3];  /* capacity 2, in */
    unsigned char Kind[2];    /* capacity 1, in: "$"; anything else becomes "L" */
    unsigned char Digits[9];  /* capacity 8, out: the digits without a comma */
} TotalizerQueryRecord;

#pragma pack(pop)

VELTRANOVA_CHECK_SIZE(TotalizerRecord, 16);
VELTRANOVA_CHECK_AT(TotalizerRecord, Filler, 3);
VELTRANOVA_CHECK_AT(TotalizerRecord, Value, 8);
VELTRANOVA_CHECK_SIZE(TotalizerTextRecord, 12);
VELTRANOVA_CHECK_AT(TotalizerTextRecord, Digits, 3);
VELTRANOVA_CHECK_SIZE(TotalizerQueryRecord, 14);
VELTRANOVA_CHECK_AT(TotalizerQueryRecord, Kind, 3);
VELTRANOVA_CHECK_AT(TotalizerQueryRecord, Digits, 5);

/* 3000 ms. Kind "$" or "l" is sent as given, any other character as "L";
 * the first two characters of nozzle are the code. Writes all 16 bytes:
 * the reply's nozzle code and the total of a 16- or 18-character reply;
 * nozzle "00" and -2.0 for "DESCONECTADO", "00" and -1.0 for anything else
 * (no link, no reply, another length, digits that are not a number). A "(" or
 * ")" in the code: "00" and -1.0, nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API ConsultaEncerrante(TotalizerRecord *record, unsigned char kind, LibString nozzle);
/* 2500 ms: the totalizer text of a 16- or 18-character reply, else "FALHA"
 * (buffer capacity 255); the digits are not checked. Volume ("L") and
 * amount ("$") of the nozzle number, sent as two hexadecimal digits. */
void VELTRANOVA_API GetEncerranteVolume(unsigned char text[256], unsigned char nozzle);
void VELTRANOVA_API GetEncerranteValor(unsigned char text[256], unsigned char nozzle);
/* As GetEncerranteVolume, sending the whole kind text and the first two
 * characters of nozzle. A "(" or ")" in the kind or the code: "FALHA", nothing
 * sent (a "NOT SENT" trace line). */
void VELTRANOVA_API LeSTEncerrante(unsigned char text[256], LibString kind, LibString nozzle);
/* 2000 ms. Kind "$" as given, anything else "L"; the first two characters
 * of nozzle. A 16-character reply gives "(" + its nozzle code + ")" + the
 * totalizer text ("(01)001234,56"), anything else (an 18-character reply
 * included) the empty text; cut to capacity (text has room for capacity
 * characters after its length byte). A "(" or ")" in the code: the empty text,
 * nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API RefEncerrante(LibString nozzle, unsigned char kind, unsigned char *text, unsigned char capacity);
/* 3000 ms. Kind is made "L" unless it is exactly "$"; then the record's
 * nozzle and kind are sent. A 16-character reply gives its eight digits,
 * anything else an empty Digits field. A "(" or ")" in the record's nozzle: an
 * empty Digits field, nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API CobLeEnc(TotalizerQueryRecord *record);
/* 3000 ms. Sends the whole nozzle text and the first character of kind
 * ("L" when kind is empty). A 16-character reply gives its nozzle code and
 * eight digits; "DESCONECTADO" gives "00" and "99999999", anything else (an
 * 18-character reply included) "99" and "99999999". A "(" or ")" in the nozzle
 * or the kind sent: "99" and "99999999", nothing sent (a "NOT SENT" trace
 * line). */
void VELTRANOVA_API LeStructEncerrante(TotalizerTextRecord *record, LibString kind, LibString nozzle);
/* 3000 ms: the total in hundredths, from a 16-character reply that begins
 * "(T$" / "(TL" + the nozzle code; -1 otherwise (also when the digits are
 * not a number). VB_ReadTotalsCash needs a nozzle text of exactly two
 * characters, VB_ReadTotalsVolume of at least two (the first two are used);
 * otherwise nothing is sent and the result is -1. A "(" or ")" in the code:
 * -1, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API VB_ReadTotalsCash(LibString nozzle);
int VELTRANOVA_API VB_ReadTotalsVolume(LibString nozzle);
/* 2000 ms, the whole nozzle text and the kind as given: the reply as it
 * came (frame, empty text or reply word), cut to 255. A "(" or ")" in the
 * nozzle text, or a kind of "(" or ")": "FALHA ENVIO", nothing sent (a "NOT
 * SENT" trace line). */
void VELTRANOVA_API GetEncerrante(unsigned char text[256], LibString nozzle, unsigned char kind);

/* ---- Sales ----
 * The controller presents one sale at a time; a read does not move its
 * buffer, the acknowledgement ("(&I)", or "(&I6F)" for the identified reads)
 * does, and the next read then returns the next sale ("(0)" once the buffer
 * is empty). Reads that acknowledge by themselves do so only when they hold
 * a sale of an accepted length (a wrong checksum included: ChecksumOk is 0
 * then). The "Fix" reads never acknowledge a sale: store it, then call
 * Incrementa (or FidIncrementaAbast), and until you do every read returns
 * the same sale. A read that equals a sale already stored (the same reply
 * text or long-form number) may be a late copy of an earlier answer:
 * settle the line (ReadSerial(100) until no frame comes) and read again
 * before acknowledging; a different or empty second read means drop it
 * and acknowledge nothing (docs/integrating.md, the sale loop).
 * A "zero sale" (amount and volume digits all zero) is
 * acknowledged and reported as the empty sale by the standard reads.
 * A null record or buffer: nothing is sent, nothing written.
 * On no sale, no link, no reply or another length: the empty record.
 * So an empty record (Valid 0) does not prove the buffer empty: it is
 * also a sale presented in a layout the read cannot decode, or a reply
 * damaged on the way. Tell them apart with a raw read (LeStringAb gives the
 * reply as it came: "(0)" is the empty buffer) before you stop polling.
 * The date of a sale: replies carry no year (and the short form no month).
 * A sale is dated on the most recent existing date that matches the
 * reply's day (and month) and is at most three days after the computer's
 * date: a sale of 31/12 read on 1/1 is last year's, one of 27/12 from a
 * controller clock two days ahead read on 25/12 is this year's and this
 * month's. Digits that form no date are kept as they stand, with the
 * computer's month (short form) and year: month "00" gives "15/00/2026",
 * never the computer's month. The same rule holds for every read and
 * record here, the fixed text records and the stored records. */

/* "(&I)" / "(&I6F)", 1 ms, reply not examined. */
void VELTRANOVA_API Incrementa(void);
void VELTRANOVA_API FidIncrementaAbast(void);
/* "(&A)", 2000 ms: 34 or 52 characters is a sale, acknowledged. Its date is
 * the most recent existing date that matches the reply's day (and month,
 * in the long form) and is at most three days after the computer's date,
 * so a controller clock a few days ahead keeps the year and the month
 * (27/12 read on 25/12 is this year's), and a sale of 31/12 read on 1/1 is
 * last year's (the original implementation took the computer's year, and
 * in the short form its month, as they stand, and gave it the new year;
 * earlier versions of this library allowed one day ahead only, so 27/12
 * read on 25/12 went a year back, or a month in the short form). Digits
 * that form no date stay as they stand: month "00" gives "15/00/2026"
 * (earlier versions of this library put the computer's month there).
 * Every read without a year in its reply dates its sale by this rule. */
void VELTRANOVA_API LeAbastecimento(SaleRecord *sale);
/* "(&A)", 1000 ms: decodes the sale (dated as LeAbastecimento's) and leaves
 * it presented. */
void VELTRANOVA_API LeAbFix(SaleRecord *sale);
/* LeAbastecimento into an AbastVB: its five texts replace those the record
 * held (which must be empty or the library's own). */
void VELTRANOVA_API VBLeAbastecimento(AbastVB *sale);
/* LeAbastecimento: the reply text (capacity 60) of a sale, else "(0)". */
void VELTRANOVA_API LeStringX(unsigned char text[61]);
/* "(&A)", 1000 ms, the all-text record (dated as LeAbastecimento's sales);
 * acknowledged after it is written. */
void VELTRANOVA_API LeStructSt(StSaleRecord *sale);
/* "(&A)", 1000 ms: the reply or reply word as it came (capacity 255);
 * never acknowledges. LeStringAb takes two further unused arguments. */
void VELTRANOVA_API LeStringAb(unsigned char text[256], int unused1, int unused2);
void VELTRANOVA_API LeStringAbVB(unsigned char text[256]);
/* "(&A67)", 1500 ms: a reply of at least 75 characters (the first 75 are
 * used) is the sale, dated as LeAbastecimento's; LeAbastecimentoFid
 * acknowledges with "(&I6F)". */
void VELTRANOVA_API LeAbastecimentoFid(FidSaleRecord *sale);
void VELTRANOVA_API LeAbFidFix(FidSaleRecord *sale);
/* "(&@66)", 1500 ms, at least 87 characters. */
void VELTRANOVA_API LeAbastecimentoFid2(Fid2SaleRecord *sale);
void VELTRANOVA_API LeAbFid2Fix(Fid2SaleRecord *sale);
/* "(&A299)", 3000 ms, at least 123 characters; LeAbastecimentoPAF1
 * acknowledges with "(&I)". */
void VELTRANOVA_API LeAbastecimentoPAF1(PafSaleRecord *sale);
void VELTRANOVA_API LeAbastecimentoPAF1Fix(PafSaleRecord *sale);

/* ---- Sales as fixed text records ----
 * Digit fields as the reply carries them. On "(0)" the zero contents ("00"
 * in the nozzle field); on anything else "99" and the reply as received. */

/* "(&A)", 1000 ms, exactly 34 or 52 characters; "(&I)" after writing. The
 * date as LeAbastecimento's (month "00" kept as it stands). */
void VELTRANOVA_API CobLeStructSt(StSaleRecord *sale);
/* "(&A67)", 2000 ms, the first 75 characters; "(&I6F)" once written. The
 * Tag field is left as it was on a refused reply. The date as
 * LeAbastecimento's. */
void VELTRANOVA_API CobLeStructIDSt(StFidSaleRecord *sale);
/* "(&A299)", 1000 ms, exactly 123 characters; "(&I)" after writing. On
 * anything else only the first field changes, to "0". */
void VELTRANOVA_API CobLeStructStPAF(StPafSaleRecord *sale);

/* ---- Sales for other calling environments ----
 * None of these acknowledges except LeStReduzida: acknowledge with
 * VB_NextSale, PB_NextSale or Incrementa once the sale is stored. The
 * texts PB_ReadSale* and VB_ReadSale3 return stay valid until the thread's
 * next call, and after the thread ends until the next call that returns a
 * text from any thread. */

/* The reply in *text and 1 for a sale (VB_ReadSale: 34 or 52 characters,
 * VB_ReadSaleId: 75, VB_ReadSale2Id: 87; "(&A)", "(&A67)" 1000 ms, "(&@66)"
 * 5000 ms); "(0)" and 2 when no sale is presented; "" and 0 otherwise. */
int VELTRANOVA_API VB_ReadSale(LibString *text);
int VELTRANOVA_API VB_ReadSaleId(LibString *text);
int VELTRANOVA_API VB_ReadSale2Id(LibString *text);
/* Transmits "(&I)" without awaiting a reply: 1 when written whole. */
int VELTRANOVA_API VB_NextSale(void);
int VELTRANOVA_API PB_NextSale(void);
/* The reply as it came (a frame, "(0)", a reply word, ""), 1000 ms. */
const char *VELTRANOVA_API PB_ReadSale(void);
const char *VELTRANOVA_API PB_ReadSaleId(void);
const char *VELTRANOVA_API PB_ReadSale2Id(void);
/* The reply as it came, cut to 255, 1000 ms. */
void VELTRANOVA_API GetAbastecimento(unsigned char text[256]);
void VELTRANOVA_API GetAbastecimentoIdent(unsigned char text[256]);
void VELTRANOVA_API GetAbastecimento2Ident(unsigned char text[256]);
/* Nozzle code + "-" + the part: 'L' volume, 'T' amount, 'P' unit price
 * digits, 'C' "dd/hh:mm", 'E' the duration's hex digits; another selector
 * gives ""; no sale gives "00-000000". */
void VELTRANOVA_API LePart(unsigned char text[256], int selector);
/* Acknowledges a sale and gives nozzle code + volume digits (+ totalizer
 * digits of the long form); "(0)" otherwise. */
void VELTRANOVA_API LeStReduzida(unsigned char text[256]);
/* NUL-escape helpers; no controller involved. VB_ReadSale2 writes "123"
 * into **buffer (at least 4 bytes). */
void VELTRANOVA_API VB_ReadSale2(char **buffer);
/* Returns text + " ok", NUL-terminated; no controller involved. */
const char *VELTRANOVA_API VB_ReadSale3(const char *text);

/* ---- Stored records ----
 * Trace names are the export's own unless given below.
 * The controller's numbered store of recorded sales, read with "(&LR" +
 * four characters of record number + checksum; nothing is acknowledged
 * after a stored record is read. The record number is the decimal number
 * cut to its first four characters and filled with "0" on the left (1 reads
 * record 0001, 12345 record 1234, -5 sends "00-5"), except in GetRegistro.
 * A null record or buffer: nothing is sent, nothing written. */

/* 2000 ms, trace "LeRegistro". The reply is cut to 100 characters. Nozzle
 * code "00" at characters 24-25: the empty sale (an empty store position).
 * Otherwise a reply of at least 52 characters is decoded from its first 51
 * and ")" (always the long form; ChecksumOk judges characters 50-51 as the
 * checksum). Anything else (no link, no reply, a reply word, a shorter
 * reply) leaves the record exactly as it was. */
void VELTRANOVA_API LeRegistro(SaleRecord *sale, int number);
/* 1000 ms, trace "LeRegistro": exactly 74 characters is an identified
 * record; anything else gives the empty identified sale. LeRegistro and
 * LeRegistroFid date a record as LeAbastecimento dates a sale. */
void VELTRANOVA_API LeRegistroFid(FidSaleRecord *sale, int number);
/* 1000 ms, trace "LeStRegistro": the reply (capacity 255) when it has at
 * least 52 characters, not validated; "FALHA" otherwise. LeStRegistroFid
 * is the same call. */
void VELTRANOVA_API LeStRegistro(unsigned char text[256], int number);
void VELTRANOVA_API LeStRegistroFid(unsigned char text[256], int number);
/* 500 ms: the reply as it came (a frame, a reply word or the empty text),
 * cut to 255. A number outside 0 to 9999 sends nothing and gives the empty
 * text. */
void VELTRANOVA_API GetRegistro(unsigned char text[256], int number);

/* ---- Events ----
 * "(&LL" + the event number with at least four characters ("0" on the
 * left, never cut: 12345 stays 12345, -5 sends "00-5") + checksum. */

/* 1000 ms: the reply as it came (a frame, a reply word or the empty text),
 * cut to 255. A null buffer: nothing is sent. */
void VELTRANOVA_API LeEvento(unsigned char text[256], int number);

/* ---- Controller clock ----
 * Trace names are the export's own, except SetFullClock's "CLK".
 * The time command "(&H" + day, hour, minute (two digits each) + ")", no
 * checksum, tried up to three times until the controller answers exactly
 * "(&H)". 1 when it did, 0 otherwise (after three attempts). Values are
 * not checked: a day of 32 goes out as 32. */

/* 5000 ms per attempt. text goes out exactly as given; "AUTO" (any case)
 * sends the computer's local day, hour and minute. A "(" or ")" in text: 0,
 * nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API SetClock(LibString text);
/* As SetClock from a counted string (capacity 255), 500 ms per attempt. A
 * null text: 0, nothing sent. A "(" or ")" in text: 0, nothing sent (a "NOT
 * SENT" trace line). */
int VELTRANOVA_API CobSetClock(const unsigned char text[256]);
/* 500 ms per attempt. Each value: its first two digits, "0" in front of a
 * single digit (7 gives 07, 123 gives 12). */
int VELTRANOVA_API SetIntClock(unsigned char day, unsigned char hour, unsigned char minute);
/* The time command (500 ms per attempt, trace "CLK"); once acknowledged,
 * the date command "(&CH02" + day + month + year + checksum, sent without
 * waiting for an answer: the result says nothing of whether the date was
 * taken. Day, month, hour, minute as for SetIntClock (below 10, signed:
 * "0" in front); a four-character year as its last two digits (2024 gives
 * 24), any other as it stands (24, 5, 999). 0: no date command was sent. */
int VELTRANOVA_API SetFullClock(int day, int month, int year, int hour, int minute);

/* ---- Identification tag table ----
 * Trace names are the export's own, except saveTagFid's "SaveTagFid".
 * Tags are 16 characters, entry data four fields of 4 characters and one
 * of 2. Positions are cut to six decimal characters and filled with "0"
 * (12 gives 000012). Table frames are 41 characters; the table's replies
 * 52, the position number at characters 4-9. Characters there that are not
 * six digits give 0. DesconfigFid's nozzle arithmetic is 32-bit; a negative
 * code is written as its 32-bit pattern (-1 as FFFFFFFF). */

/* Writes an entry: "(?F" + second + first character + "G" + tag + the four
 * fields + checksum, 2000 ms. Tag and fields must make exactly 32
 * characters together, else 0 and nothing is sent. The position the module
 * gives (reply "(FG" + position ...), or 0. A "(" or ")" in the tag, a field,
 * first or second: 0, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API saveTagFid(unsigned char first, unsigned char second, LibString tag, LibString field1,
                              LibString field2, LibString field3, LibString field4);
/* Deletes the entry: "(?FFFA" + tag + "00" + position + "00000000" +
 * checksum, 2000 ms. The tag must be 16 characters, else 0 and nothing is
 * sent. The number at characters 4-9 of a 52-character reply, or 0. A "(" or
 * ")" in the tag: 0, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API deleteTagFid(int position, LibString tag);
/* Empties the table with "(?F00L0000000000000000000000010000000032)",
 * 5000 ms; the reply is not examined. */
void VELTRANOVA_API clearTagFid(void);
/* Reads an entry: "(?LF" + position + checksum, 2000 ms. On a 52-character
 * reply the six variables are replaced by the library's texts (characters
 * 16-31, 48-49, 32-35, 36-39, 40-43, 44-47) and the result is 1; otherwise
 * 0 and all six keep their texts. A null variable: 0, nothing is sent. */
int VELTRANOVA_API readTagFid(int position, LibString *tag, LibString *pair, LibString *field1, LibString *field2,
                              LibString *field3, LibString *field4);
/* Identification on: "(?CI0" + first + "0" + second (plain decimal) +
 * "05FE" + checksum, sent without waiting for a reply. */
void VELTRANOVA_API ConfigFid(int first, int second);
/* Identification off ("0000" in place of "05FE"), then the nozzle
 * first * 4 + second - 1 (hexadecimal, at least two digits; its first two
 * are sent) is freed with "(&M" + code + "L" (trace "AlteraModo", 1000 ms),
 * repeated until acknowledged, three times at most. A refusal with a
 * letter other than b, m, t, r is not an acknowledgement (code 0), so the
 * release is sent again after it, where the original implementation
 * stopped. */
void VELTRANOVA_API DesconfigFid(int first, int second);

/* ---- Identification module ----
 * The module's own commands, "?" as the frame's second character. Texts
 * are LibStrings passed by value; small numbers count by their low byte.
 * Trace names: "LeFidIdent", "LeFidStatus", "IncrementaFid",
 * "LeFidRegistro", and the export's own for the others. */

#pragma pack(push, 1)

/* Filled by FidIdent, 80 bytes, all written in one piece (reserved bytes
 * and the bytes after each text as zeros). */
typedef struct FidIdentRecord {
    unsigned char Valid;          /* 1 for an identification or "(0)", else 0 */
    unsigned char Tag[17];        /* capacity 16: reply characters 3-18 */
    unsigned char Pair1[3];       /* capacity 2: characters 19-20 */
    unsigned char Pair2[3];       /* 21-22 */
    unsigned char Pair3[3];       /* 23-24 */
    unsigned char Pair4[3];       /* 25-26 */
    unsigned char Pair5[3];       /* 27-28 */
    unsigned char Reserved1[3];
    int Number;                   /* characters 29-32 as a number (0 when not four digits) */
    unsigned char LowDigitsZero;  /* 1 when characters 31-32 are "00" */
    unsigned char ReplyText[38];  /* capacity 37: the reply */
    unsigned char Reserved2;
} FidIdentRecord;

#pragma pack(pop)

VELTRANOVA_CHECK_SIZE(FidIdentRecord, 80);
VELTRANOVA_CHECK_AT(FidIdentRecord, Tag, 1);
VELTRANOVA_CHECK_AT(FidIdentRecord, Pair1, 18);
VELTRANOVA_CHECK_AT(FidIdentRecord, Pair2, 21);
VELTRANOVA_CHECK_AT(FidIdentRecord, Pair3, 24);
VELTRANOVA_CHECK_AT(FidIdentRecord, Pair4, 27);
VELTRANOVA_CHECK_AT(FidIdentRecord, Pair5, 30);
VELTRANOVA_CHECK_AT(FidIdentRecord, Number, 36);
VELTRANOVA_CHECK_AT(FidIdentRecord, LowDigitsZero, 40);
VELTRANOVA_CHECK_AT(FidIdentRecord, ReplyText, 41);

/* "(?A80)", 1000 ms. A 37-character reply is an identification; "(0)"
 * gives Valid 1, "0" in Tag and the pairs, Number 0, ReplyText "(0)";
 * anything else Valid 0, empty texts and zeros. A null record: nothing is
 * sent. */
void VELTRANOVA_API FidIdent(FidIdentRecord *ident);
/* "(?S92)", 1000 ms: characters 3-34 of a reply of at least 34 characters
 * (capacity 32); "SEM RESPOSTA" for anything shorter, no reply and no link.
 * A null buffer: nothing is sent. */
void VELTRANOVA_API FidStatus(unsigned char status[33]);
/* "(?I88)", sent without waiting for a reply. */
void VELTRANOVA_API FidIncrementa(void);
/* "(?M" + code (as given) + letter + checksum, the frame cut to 75
 * characters, 800 ms. 1 for the reply "(M" + code + ")", 2 for "(M?t)", 3
 * for "(M?b)", 4 for "(M?m)", 0 for anything else. These are the module's
 * own numbers, not the VELTRANOVA_REFUSED_* codes: 2 to 4 are refusals. A "("
 * or ")" in the code, or a letter "(" or ")": 0, nothing sent (a "NOT SENT"
 * trace line). */
int VELTRANOVA_API FidModo(LibString code, unsigned char letter);
/* "(?P" + code ("0" in front when shorter than two characters) + the two
 * values (two digits each, 123 gives 12) + checksum, the frame cut to 50
 * characters, 800 ms. 1 for "(P" + code + ")", 2, 3, 4 for "(P?t)",
 * "(P?b)", "(P?m)", 0 for anything else. A "(" or ")" in the code: 0, nothing
 * sent (a "NOT SENT" trace line). */
int VELTRANOVA_API FidAciona(LibString code, unsigned char first, unsigned char second);
/* "(?H" + the three values (two digits each) + ")", no checksum, sent once,
 * 800 ms: 1 when the module answers exactly "(%H)", else 0. */
int VELTRANOVA_API FidSetClock(unsigned char first, unsigned char second, unsigned char third);
/* "(?LR" + record number (as for LeRegistro) + checksum, 1000 ms: the reply
 * as it came, cut to 255. A null buffer: nothing is sent. */
void VELTRANOVA_API FidLeRegistro(unsigned char text[256], int number);

/* ---- Nozzle modes ----
 * "(&M" + nozzle code + mode letter + checksum, 1000 ms: "A" authorise a
 * fuelling, "B" block the nozzle, "L" free it (automatic release), "S"
 * stop the pump. The nozzle code is the first two characters of the text,
 * sent as they are. The controller acknowledges with "(M" + nozzle code +
 * ")" and refuses with "(M?" + reason + ")".
 *
 * Acknowledgement code (the plain and Ref flavours here, and several price
 * and preset flavours below), judged on five-character replies, with the
 * names below:
 *   0 not acknowledged: no link, no reply, a reply word, another length,
 *     an echo of another nozzle, or a refusal for any reason other than
 *     the four below (a refusal is never reported as done; the original
 *     implementation gave 1, acknowledged, for such a refusal)
 *   1 acknowledged
 *   2 refused "b", 3 refused "m", 4 refused "t", 5 refused "r"
 * Set flavours: 1 when the code is 1, else 0. */

/* The command may or may not have been carried out: nothing came back
 * that says so (no link, silence, a reply word, a garbled or foreign
 * reply). Read the state before you send it again. */
#define VELTRANOVA_NOT_ACKNOWLEDGED 0
/* The controller carried the command out. */
#define VELTRANOVA_ACKNOWLEDGED 1
/* The controller refused the command and did nothing; the code names the
 * reason letter of its refusal "(M?b)", "(M?m)", "(M?t)", "(M?r)" (the
 * same letters for "(U?" and "(P?"). The letters' meaning is the
 * controller's (see its manual); the library gives each its own code so
 * that the application can show or log which one came. */
#define VELTRANOVA_REFUSED_B 2
#define VELTRANOVA_REFUSED_M 3
#define VELTRANOVA_REFUSED_T 4
#define VELTRANOVA_REFUSED_R 5
/* Any refusal (codes 2 to 5): the command was not carried out. */
#define VELTRANOVA_IS_REFUSAL(code) ((code) >= VELTRANOVA_REFUSED_B && (code) <= VELTRANOVA_REFUSED_R)

/* The acknowledgement code; a refusal with a letter other than b, m, t, r
 * gives 0 (the original implementation reported it as 1, acknowledged). A "("
 * or ")" in the code sent: 0, nothing sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API AutorizaAbast(LibString nozzle);
unsigned char VELTRANOVA_API BloqueiaBico(LibString nozzle);
unsigned char VELTRANOVA_API AutoLibera(LibString nozzle);
unsigned char VELTRANOVA_API ParaBomba(LibString nozzle);
/* 1 acknowledged, 0 otherwise. A "(" or ")" in the code sent: 0, nothing
 * sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API SetAutorizaAbast(LibString nozzle);
unsigned char VELTRANOVA_API SetBloqueiaBico(LibString nozzle);
unsigned char VELTRANOVA_API SetAutoLibera(LibString nozzle);
unsigned char VELTRANOVA_API SetParaBomba(LibString nozzle);
/* The nozzle code is *variable's text. Acknowledged: *variable keeps its
 * text; otherwise the library replaces it by "00". A null variable: nothing
 * is sent. A "(" or ")" in the code sent: *variable becomes "00", nothing
 * sent (a "NOT SENT" trace line). */
void VELTRANOVA_API VBSetAutorizaAbast(LibString *variable);
void VELTRANOVA_API VBSetBloqueiaBico(LibString *variable);
void VELTRANOVA_API VBSetAutoLibera(LibString *variable);
/* The acknowledgement code goes to *code (0 for a refusal with a letter
 * other than b, m, t, r). A null code: nothing is sent. A "(" or ")" in the
 * code sent: 0 in *code, nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API RefAutorizaAbast(LibString nozzle, unsigned char *code);
void VELTRANOVA_API RefBloqueiaBico(LibString nozzle, unsigned char *code);
void VELTRANOVA_API RefAutoLibera(LibString nozzle, unsigned char *code);
void VELTRANOVA_API RefParaBomba(LibString nozzle, unsigned char *code);
/* 1 only when the reply is exactly "(M" + nozzle code + ")", else 0 (a
 * refusal too). A nozzle text shorter than two characters: 0, nothing sent.
 * VB_AutPump "A", VB_BlockPump "B", VB_FreePump "L". A "(" or ")" in the code
 * sent: 0, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API VB_AutPump(LibString nozzle);
int VELTRANOVA_API VB_BlockPump(LibString nozzle);
int VELTRANOVA_API VB_FreePump(LibString nozzle);
/* As VB_AutPump with the mode given as text; the nozzle text must be exactly
 * two characters and mode exactly "A", "B" or "L" (case counts), otherwise
 * 0 and nothing is sent. A "(" or ")" in the nozzle text: 0, nothing sent (a
 * "NOT SENT" trace line). */
int VELTRANOVA_API VB_SetState(LibString nozzle, LibString mode);

/* ---- Price change ----
 * "(&U" + nozzle code + "00" + four price digits + checksum, 2000 ms; the
 * acknowledgement "(U" + nozzle code + ")", a refusal "(U?" + reason + ")"
 * (codes as for the nozzle modes).
 *
 * A price given as a number (AlteraPreco, SetPrice, RefAltPreco) is sent
 * exactly when its four digits carry it: 0 <= price < 10^(4 - decimals)
 * with at most 4 decimals. The digits are the whole part in 4 - decimals
 * places ("0" in front; no place at all with 4 decimals) and the first
 * `decimals` fraction digits of the price's decimal text (15 significant
 * digits, so binary rounding changes nothing; excess decimals are cut, not
 * rounded): 1.239 with 3 decimals gives 1239, 4.5 with 2 gives 0450,
 * 0.1234 with 4 gives 1234, 0 with 4 gives 0000, 9.999 with 3 gives 9999;
 * no exponent form is ever sent. Any other price is not sent and the
 * result is 0 (not acknowledged): negative, 10 or more with 3 decimals,
 * 1.5 with 4, more than 4 decimals, not a number. The original
 * implementation cut such a price to four digits, so the controller was
 * set to another price (12.5 with 3 decimals as 1.250), and sent 0.1234
 * with 4 decimals as 0123, ten times off; earlier versions of this library
 * sent no price with 4 decimals. Price digits given as
 * text are sent as they are. A price or text that is not sent leaves one
 * line in the trace log, "NOT SENT: " + the reason + " - " + the trace
 * name, to tell it from a controller that did not answer. */

/* The whole nozzle text goes into the frame (cut to 75 characters); the
 * reply is checked against its first two characters. The code. The price
 * is sent exactly when 0 <= price < 10^(4 - decimals), decimals at most 4,
 * with its real digits: 1.239 with 3 decimals is 1239, 0.1234 with 4 is
 * 1234, 0 with 4 is 0000. Any other price is not sent: 0, and one "NOT
 * SENT" line in the trace log. The original implementation cut such a
 * price to four digits (12.5 with 3 decimals went out as 1250, a price of
 * 1.250) and sent 0.1234 with 4 decimals as 0123; earlier versions of this
 * library sent no price with 4 decimals. A "(" or ")" in the nozzle text:
 * 0, nothing sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API AlteraPreco(LibString nozzle, double price, unsigned char decimals);
/* The nozzle number as two uppercase hexadecimal digits (10: "0A"). The
 * code. The price is sent, or not, as by AlteraPreco. */
unsigned char VELTRANOVA_API SetPrice(unsigned char nozzle, double price, unsigned char decimals);
/* As AlteraPreco (the frame not cut; the same prices are not sent); the
 * code goes to *code. A null code: nothing is sent. A "(" or ")" in the nozzle
 * text: 0 in *code, nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API RefAltPreco(LibString nozzle, double price, unsigned char decimals, unsigned char *code);
/* One text: characters 1-2 the nozzle code, 3-6 the price digits. 1
 * acknowledged, 0 otherwise. A "(" or ")" in characters 1-6: 0, nothing sent
 * (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API SetAlteraPreco(LibString text);
/* As SetAlteraPreco from a counted string; the code (0 for a null text). A
 * "(" or ")" in characters 1-6: 0, nothing sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API CobAlteraPreco(const unsigned char text[256]);
/* Sends "(&U" + the whole counted text + checksum; 1 acknowledged (checked
 * against the text's first two characters), 0 otherwise. A "(" or ")" in the
 * text: 0, nothing sent (a "NOT SENT" trace line). A text such as
 * "01001239)(&I)(" would otherwise close the price frame and send the sale
 * acknowledgement "(&I)" after it. */
int VELTRANOVA_API STRefAltPreco(const unsigned char text[256]);
/* The nozzle text must be exactly 2 characters and digits exactly 4,
 * otherwise 0, nothing is sent and the trace log shows a "NOT SENT" line. 1
 * only for the exact acknowledgement. A "(" or ")" in either text: 0, nothing
 * sent (a "NOT SENT" trace line). */
int VELTRANOVA_API VB_SetPrice(LibString nozzle, LibString digits);
/* One text: nozzle code, two characters sent in place of "00", four price
 * digits; the rest is ignored. Fewer than 8 characters: 0, nothing sent
 * (a "NOT SENT" trace line). 1 only for the exact acknowledgement. A "(" or
 * ")" in characters 1-8: 0, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API VB_SetPrice2(LibString text);

/* ---- Preset ----
 * "(&P" + nozzle code + six value characters + checksum, 1000 ms; the
 * acknowledgement "(P" + nozzle code + ")", a refusal "(P?" + reason + ")"
 * (codes as for the nozzle modes).
 *
 * A value given as a number (Preset, RefPreset) is sent only when its six
 * characters carry it exactly: written in its shortest form (up to 15
 * significant digits, decimal comma, never an exponent) and filled with
 * "0" on the left: 50 gives 000050, 12.5 gives 0012,5 (the comma is sent),
 * 0.25 gives 000,25. A negative value, or one whose text has more than six
 * characters (1234567, 12345.67, 123456.5, 0.00001), is not sent: the
 * result is 0. The original implementation and earlier versions of this
 * library sent -5 as 0000-5 and cut the rest to six characters (12345.67
 * went out as "12345,", 123456.5 as 123456: the fraction dropped). Value characters given as text are sent as they are.
 * A value or text that is not sent leaves one line in the trace log,
 * "NOT SENT: " + the reason + " - " + the trace name. */

/* The whole nozzle text goes into the frame; the reply is checked against
 * its first two characters. The code. The value is sent only when its six
 * characters carry it exactly (50: 000050, 12.5: 0012,5); a negative value
 * or one of more than six characters (12345.67, 123456.5) is not sent: 0,
 * and one "NOT SENT" line in the trace log. The original implementation
 * and earlier versions of this library sent -5 as 0000-5, 12345.67 as
 * "12345," and 123456.5 as 123456. A "(" or ")" in the nozzle text: 0, nothing
 * sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API Preset(LibString nozzle, double value);
/* As Preset (the same values are not sent); the code goes to *code. A null
 * code: nothing is sent. A "(" or ")" in the nozzle text: 0 in *code,
 * nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API RefPreset(LibString nozzle, double value, unsigned char *code);
/* One text: characters 1-2 the nozzle code, 3-8 the value. 1 acknowledged,
 * 0 otherwise. A "(" or ")" in characters 1-8: 0, nothing sent (a "NOT
 * SENT" trace line). A text such as "01)(&I)(" would otherwise close the
 * preset frame and send the sale acknowledgement "(&I)" after it. */
unsigned char VELTRANOVA_API SetPreset(LibString text);
/* As SetPreset from a counted string; the code (0 for a null text). A "("
 * or ")" in characters 1-8: 0, nothing sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API CobPreset(const unsigned char text[256]);
/* The first 2 characters of nozzle and the first 6 of value, which must
 * exist (otherwise 0, nothing sent, a "NOT SENT" trace line). 1 only for
 * the exact acknowledgement. A "(" or ")" in the characters sent: 0, nothing
 * sent (a "NOT SENT" trace line). */
int VELTRANOVA_API VB_PresetPump(LibString nozzle, LibString value);
/* The preset tied to an identification tag: "(?F" + nozzle code (first 2
 * characters) + "P" + tag (first 16 characters, a shorter one as it is) +
 * "C" or "F" (first_flag non-zero or zero) + "S" or "N" (second_flag) + the
 * value in six digits ("0" in front) + the first two characters of number
 * ("0" in front; 123 gives 12, -1 gives -1) + "00000000" + checksum,
 * 1000 ms. 1 when the reply is exactly "(F" + nozzle code + ")", else 0. A
 * value outside 0 to 999999 is not sent (0, and a "NOT SENT" trace line);
 * the original implementation sent -5 as 0000-5 (so did earlier versions
 * of this library) and cut seven digits to six. A "(" or ")" in the code or
 * the tag sent: 0, nothing sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API PresetId(LibString nozzle, LibString tag, unsigned char first_flag,
                                      unsigned char second_flag, int value, int number);

/* ---- Price per litre ----
 * Read with "(&T" + nozzle code + "U" + checksum, 2000 ms. The reply has 16
 * characters: "(TU", the nozzle code (4-5), four characters not used (6-9),
 * the four price digits (10-13), checksum, ")". LePPL, LePPL2, VBLePPL and
 * LeStructPPL accept exactly 16 characters; RefLePPL, FOX_LePPL and
 * CobLePPL at least 16 (the first 16 used). "DESCONECTADO" below is the
 * link closing between the send and the reply; with no link open the
 * exports report their other failure. A buffer with a capacity has room for
 * capacity characters after its length byte; the library writes at most
 * that many. A null record or buffer: nothing is sent, nothing written. */

#pragma pack(push, 1)

/* Filled by LeStructPPL, 8 bytes: two counted strings end to end. */
typedef struct PriceRecord {
    unsigned char Nozzle[3];  /* capacity 2: nozzle code */
    unsigned char Price[5];   /* capacity 4: price digits */
} PriceRecord;

#pragma pack(pop)

VELTRANOVA_CHECK_SIZE(PriceRecord, 8);
VELTRANOVA_CHECK_AT(PriceRecord, Nozzle, 0);
VELTRANOVA_CHECK_AT(PriceRecord, Price, 3);

/* The price digits as a whole number (1239 gives 1239.0); -2.0 for
 * "DESCONECTADO", -1.0 for any other failure, digits that are not four
 * decimal digits included. LePPL sends the whole nozzle text, LePPL2 the
 * nozzle number in uppercase hexadecimal with at least two digits. LePPL: A
 * "(" or ")" in the nozzle text: -1.0, nothing sent (a "NOT SENT" trace
 * line). */
double VELTRANOVA_API LePPL(LibString nozzle);
double VELTRANOVA_API LePPL2(int nozzle);
/* The whole nozzle text; the frame is cut to 10 characters. The price
 * digits, or the empty text on failure. A "(" or ")" in the nozzle text: the
 * empty text, nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API RefLePPL(LibString nozzle, unsigned char *text, unsigned char capacity);
/* The first two characters of nozzle. The price digits as a number; 0 on
 * failure, digits that are not four decimal digits included. A "(" or ")" in
 * the code: 0, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API FOX_LePPL(LibString nozzle);
/* buffer holds the nozzle code on entry (its whole text, as its length byte
 * gives it; the frame is cut to 10 characters) and the price digits on
 * return, cut to the capacity: 1. On failure "0000": 5. The capacity bounds
 * only what is written back: "01" with capacity 1 sends "(&T01U30)"
 * (earlier versions of this library cut the nozzle to the capacity too and
 * sent "(&T0UFF)"). A "(" or ")" in the nozzle text: "0000" and 5, nothing
 * sent (a "NOT SENT" trace line). */
unsigned char VELTRANOVA_API CobLePPL(unsigned char *buffer, unsigned char capacity);
/* buffer holds the nozzle code on entry (its whole text, whatever the
 * capacity, as in CobLePPL) and on return the price digits, "0" for
 * "DESCONECTADO" or "-1" for any other failure, cut to the capacity. A "(" or
 * ")" in the nozzle text: "-1", nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API VBLePPL(unsigned char *buffer, unsigned char capacity);
/* The whole nozzle text. Read: the reply's nozzle code and price digits.
 * "DESCONECTADO": "00" and "9999". Otherwise "99" and the first four
 * characters of the reply as it came ("FALH" for "FALHA ENVIO", "SEM " for
 * "SEM RESPOSTA", empty on serial silence). A "(" or ")" in the nozzle text:
 * "99" and the empty text, nothing sent (a "NOT SENT" trace line). */
void VELTRANOVA_API LeStructPPL(PriceRecord *record, LibString nozzle);
/* Writes a price: "(&U" + the whole nozzle text + "00" + the whole digits
 * text + checksum, cut to 75 characters, 2000 ms. 1 when the reply is
 * exactly "(U" + the whole nozzle text + ")", else 0. A "(" or ")" in either
 * text: 0, nothing sent (a "NOT SENT" trace line). */
int VELTRANOVA_API FOX_GravaPPL(LibString nozzle, LibString digits);
/* Writes a price from *variable: characters 1-2 the nozzle code, 3-6 the
 * price digits, 2000 ms. *variable is replaced by the reply as it came (the
 * acknowledgement, a refusal, a reply word or the empty text), or by "0"
 * for "DESCONECTADO". A null variable: nothing is sent. A "(" or ")" in
 * characters 1-6: *variable keeps its text, nothing sent (a "NOT SENT"
 * trace line). */
void VELTRANOVA_API VBSetPPL(LibString *variable);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANOVA_H */
