/*
 * veltranova.h - public interface of veltranova.dll, the fuel-dispenser
 * controller library.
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
 *    into the library from the same thread.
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

/* The controller's TCP port, unless the application names another. */
#define VELTRANOVA_TCP_PORT 1771

/* A library-managed text; see above. */
typedef char *LibString;

/* Caller-side storage for a constant LibString (reference count -1).
 * Fill it with VeltranovaConstText and pass the returned pointer wherever a
 * LibString is taken by value, or store it in a variable passed by
 * reference: the library never releases a constant. */
typedef struct VeltranovaConstTextBuf {
    int ref_count;  /* -1 */
    int length;
    char chars[256];
} VeltranovaConstTextBuf;

static inline LibString VeltranovaConstText(VeltranovaConstTextBuf *buf, const char *text, int length)
{
    int i;
    if (length < 0) length = 0;
    if (length > 255) length = 255;
    buf->ref_count = -1;
    buf->length = length;
    for (i = 0; i < length; ++i) buf->chars[i] = text[i];
    buf->chars[length] = 0;
    return length ? buf->chars : (LibString)0;
}

/* The length of a LibString (0 for the null pointer). */
static inline int VeltranovaTextLength(const char *text)
{
    return text ? ((const int *)(const void *)text)[-1] : 0;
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

unsigned char VELTRANOVA_API InicializaSerial(unsigned char port);
int VELTRANOVA_API FOX_InicializaSerial(unsigned char port);
int VELTRANOVA_API VB_OpenSerial(unsigned char port);
int VELTRANOVA_API PB_OpenSerial(unsigned char port);
/* The port number as decimal text; only its low 8 bits count. */
unsigned char VELTRANOVA_API VBInicializaSerial(LibString port);
/* Creates (or empties) the file at path, then opens the port. */
unsigned char VELTRANOVA_API InicializaLogSerial(unsigned char port, LibString path);
/* 0 = port closed, 1 = still open. */
int VELTRANOVA_API FechaSerial(void);
int VELTRANOVA_API VB_CloseSerial(void);
int VELTRANOVA_API PB_CloseSerial(void);
/* 1 = port closed, 0 = still open. */
int VELTRANOVA_API FechaSerialVB(void);
unsigned char VELTRANOVA_API PortOpen(void);
unsigned char VELTRANOVA_API InicializaSocket(const char *host);
unsigned char VELTRANOVA_API InicializaSocket2(const char *host, int port);
int VELTRANOVA_API VB_OpenSocket(LibString host);
/* 1 = no longer connected. */
unsigned char VELTRANOVA_API FechaSocket(void);
int VELTRANOVA_API VB_CloseSocket(void);
unsigned char VELTRANOVA_API SocketOpen(void);
unsigned char VELTRANOVA_API Connected(void);
/* Probes the controller with "(&T99N3A)" (500 ms). */
unsigned char VELTRANOVA_API Comunica(void);

/* ---- Raw text ----
 * Your own frames, sent as given (no checksum is added) and the reply handed
 * back unjudged: the frame, the empty text (serial silence) or a reply word
 * ("FALHA ENVIO", "DESCONECTADO", "SEM RESPOSTA"). "Cut at the first ')'"
 * keeps the text up to and including its first ')'. Time-outs are in ms. */

/* Sends text cut at its first ')' (a failed write does not stop it), then
 * collects one reply: the NUL-terminated reply, "" with no link. */
const char *VELTRANOVA_API TxRxSerial(LibString text, int timeout);
/* Collects and drops whatever arrives within 1 ms. */
void VELTRANOVA_API LimpaSerial(void);
/* Collects one reply (time-out at most 3000 ms): reply or reply word. */
const char *VELTRANOVA_API ReadSerial(int timeout);
/* Sends text unchanged; the second argument is not used. */
void VELTRANOVA_API WriteSerial(LibString text, int unused);
void VELTRANOVA_API EscreveSerial(LibString text);
/* Sends command unchanged; result (capacity 255) gets the reply or word. */
void VELTRANOVA_API EnviaComando(unsigned char result[256], LibString command, int timeout);
/* Sends *text; *text then points at the NUL-terminated reply. Returns 0. */
int VELTRANOVA_API SendReceiveText(char **text, int timeout);
/* Sends "(" + body cut at its first ')' (2000 ms); result (capacity 255) gets
 * the reply's length in decimal followed by the reply, cut to 255. */
void VELTRANOVA_API C_SendReceiveText(unsigned char result[256], const unsigned char body[256]);
/* As C_SendReceiveText with NUL-terminated texts (255 characters of *text
 * used); *text then points at the reply. Returns the reply's length, 0 on
 * an error (pointer unchanged). */
int VELTRANOVA_API CS_SendReceiveText(char **text);
/* Trims blanks, puts "(" in front when missing, sends once per ')'. 1 when
 * a transmission succeeded, 0 otherwise (also for fewer than 3 characters). */
int VELTRANOVA_API VB_SendText(const unsigned char text[256]);
/* Collects one reply (2000 ms) into *text; returns its length. */
int VELTRANOVA_API VB_ReceiveText(LibString *text);
/* Sends *text cut at its first ')' (time-out at least 1000 ms); *text
 * becomes the reply; returns its length. */
int VELTRANOVA_API VB_SendReceiveText(LibString *text, int timeout);
/* Exported for compatibility; they do nothing and return 0. */
int VELTRANOVA_API EscreveSocket(void);
int VELTRANOVA_API LeSocket(void);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANOVA_H */
