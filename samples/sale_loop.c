/*
 * sale_loop.c - the sale loop of docs/integrating.md as a whole program:
 * connect over TCP (and connect again whenever the connection drops), read
 * each presented sale without acknowledging it, store it durably, and only
 * then acknowledge it.
 *
 *     sale_loop HOST PORT JOURNAL [--until-empty]
 *
 * JOURNAL is a text file with one line per stored sale: the reply text of
 * the sale. It is written and flushed to the disk before the sale is
 * acknowledged, so a crash at any moment loses no sale: a sale stored but
 * not acknowledged is presented again after the restart, recognised as the
 * journal's last line and acknowledged without being stored twice.
 *
 * A presentation equal to a sale already stored (the journal's last line,
 * or a sale stored by this run: the same reply text or the same long-form
 * sale number) may be a late copy of an answer, so it is doubtful: the
 * line is settled and the sale read again before anything is acknowledged.
 *
 * Without --until-empty the program polls for new sales every five seconds
 * until it is stopped; with it, it ends once the controller's buffer is
 * empty. Exit code 0, or 1 for wrong arguments or a journal that cannot be
 * written.
 *
 * Build (the kit's CMake package, see CMakeLists.txt beside this file):
 *     cmake -S samples -B build-samples -DCMAKE_PREFIX_PATH=KIT ...
 * or directly:
 *     i686-w64-mingw32-gcc sale_loop.c -IKIT/include KIT/lib/libveltranova.dll.a
 */
#define VELTRANOVA_STRICT_TEXT /* a string literal where a LibString goes does not compile */
#include "veltranova.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define POLL_MS 5000
#define RECONNECT_MS 1000

/* The journal: a file appended to and flushed to the disk before each
 * acknowledgement. */
static HANDLE journal = INVALID_HANDLE_VALUE;

/* The sales this run knows to be stored: the journal's last line, then
 * every sale stored since the start, each with whether its
 * acknowledgement was sent (the journal's last line: not known, pending). */
#define KNOWN_MAX 1024
typedef struct Known {
    char reply[64];
    int number; /* the long-form sale number, else 0 */
    int acknowledged;
} Known;
static Known known[KNOWN_MAX];
static int known_count;

/* The long form (52 characters) carries the sale number at 34-37. */
static int number_of(const char* reply, size_t len) {
    int i, n = 0;
    if (len != 52) return 0;
    for (i = 33; i < 37; ++i) {
        if (reply[i] < '0' || reply[i] > '9') return 0;
        n = n * 10 + (reply[i] - '0');
    }
    return n;
}

static Known* remember(const char* reply, size_t len, int acknowledged) {
    Known* k = &known[known_count < KNOWN_MAX ? known_count++ : KNOWN_MAX - 1];
    if (len >= sizeof k->reply) len = sizeof k->reply - 1;
    memcpy(k->reply, reply, len);
    k->reply[len] = 0;
    k->number = number_of(reply, len);
    k->acknowledged = acknowledged;
    return k;
}

static int journal_open(const char* path) {
    char bytes[65536];
    DWORD n = 0;
    DWORD i, start = 0;
    journal = CreateFileA(path, GENERIC_READ | FILE_APPEND_DATA, FILE_SHARE_READ, NULL, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, NULL);
    if (journal == INVALID_HANDLE_VALUE) return 0;
    /* The last line of the journal is the last sale stored (a small sample:
     * the first 64 KB are enough to find it in a test's journal). */
    if (!ReadFile(journal, bytes, sizeof bytes, &n, NULL)) return 0;
    for (i = 0; i + 1 < n; ++i)
        if (bytes[i] == '\n') start = i + 1;
    if (n > start) {
        DWORD len = n - start;
        if (bytes[n - 1] == '\n') --len;
        if (len > 0) remember(bytes + start, len, 0);
    }
    return 1;
}

/* Stores the sale: its line written and on the disk before this returns. */
static Known* store_durably(const SaleRecord* sale) {
    char line[80];
    DWORD written = 0;
    int len = sale->ReplyText[0];
    memcpy(line, sale->ReplyText + 1, (size_t)len);
    line[len] = '\n';
    if (!WriteFile(journal, line, (DWORD)len + 1, &written, NULL) || written != (DWORD)len + 1) return NULL;
    if (!FlushFileBuffers(journal)) return NULL;
    return remember(line, (size_t)len, 0);
}

/* The stored sale this presentation equals (the same reply text, or the
 * same long-form sale number), else NULL. */
static Known* already_stored(const SaleRecord* sale) {
    const size_t len = sale->ReplyText[0];
    int i;
    for (i = known_count - 1; i >= 0; --i) {
        const Known* k = &known[i];
        if ((strlen(k->reply) == len && memcmp(k->reply, sale->ReplyText + 1, len) == 0) ||
            (sale->Number != 0 && k->number == sale->Number))
            return &known[i];
    }
    return NULL;
}

static int same_reply(const SaleRecord* a, const SaleRecord* b) {
    return a->ReplyText[0] == b->ReplyText[0] && memcmp(a->ReplyText + 1, b->ReplyText + 1, a->ReplyText[0]) == 0;
}

/* Lets the line fall quiet: ReadSerial(100) until a whole drain brings
 * nothing (no frame), fifty drains at most. */
static void settle(void) {
    int i;
    for (i = 0; i < 50; ++i) {
        const char* got = ReadSerial(100);
        if (got == NULL || got[0] != '(') return;
    }
}

/* The reconnect loop's test: up, or connected again now. */
static int link_up(const char* host, int port) {
    if (SocketOpen()) return 1;
    if (InicializaSocket2(host, port) == 1) {
        printf("connected to %s:%d\n", host, port);
        return 1;
    }
    return 0;
}

/* An empty record: the buffer is empty only when the raw reply says "(0)";
 * anything else is a sale this read cannot take, or a lost link. */
static int buffer_empty(void) {
    unsigned char raw[256];
    raw[0] = 0;
    LeStringAb(raw, 0, 0);
    return raw[0] == 3 && memcmp(raw + 1, "(0)", 3) == 0;
}

enum { DRAINED, LINK_LOST, UNREADABLE, JOURNAL_FAILED };

/* Reads, stores and acknowledges every waiting sale. */
static int drain_sales(int* stored) {
    SaleRecord sale, again;
    Known* k;
    for (;;) {
        LeAbFix(&sale); /* reads; does not acknowledge */
        if (!sale.Valid) {
            if (!SocketOpen()) return LINK_LOST;
            return buffer_empty() ? DRAINED : UNREADABLE;
        }
        k = already_stored(&sale);
        if (k != NULL) { /* doubtful: perhaps a late copy of an earlier answer */
            settle();
            LeAbFix(&again);
            if (!again.Valid || !same_reply(&sale, &again)) {
                printf("sale %.*s was a late copy: dropped\n", sale.ReplyText[0], sale.ReplyText + 1);
                continue; /* acknowledge nothing */
            }
            if (!k->acknowledged) { /* stored, its acknowledgement not recorded */
                printf("sale %.*s was stored before: acknowledged now\n", sale.ReplyText[0], sale.ReplyText + 1);
                Incrementa();
                k->acknowledged = 1;
                continue;
            }
            /* really presented again after its acknowledgement: stored again
             * (a double that says so can be undone, a lost sale cannot) */
            printf("sale %.*s presented again after its acknowledgement: stored again\n", sale.ReplyText[0],
                   sale.ReplyText + 1);
        }
        k = store_durably(&sale);
        if (k == NULL) return JOURNAL_FAILED; /* not acknowledged: presented again later */
        ++*stored;
        printf("stored nozzle %.*s, %.3f l, %.2f\n", sale.Nozzle[0], sale.Nozzle + 1, sale.Volume,
               (double)sale.Amount / 10000.0);
        Incrementa(); /* only now may the controller move on */
        k->acknowledged = 1;
    }
}

int main(int argc, char** argv) {
    const char* host;
    int port, until_empty, stored = 0;
    if (argc < 4 || argc > 5 || (argc == 5 && strcmp(argv[4], "--until-empty") != 0)) {
        fprintf(stderr, "usage: sale_loop HOST PORT JOURNAL [--until-empty]\n");
        return 1;
    }
    host = argv[1];
    port = atoi(argv[2]);
    until_empty = argc == 5;
    if (!journal_open(argv[3])) {
        fprintf(stderr, "sale_loop: cannot open %s\n", argv[3]);
        return 1;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    for (;;) {
        int end;
        if (!link_up(host, port)) {
            Sleep(RECONNECT_MS); /* the controller is away: try again later */
            continue;
        }
        end = drain_sales(&stored);
        if (end == JOURNAL_FAILED) {
            fprintf(stderr, "sale_loop: cannot write the journal; the sale stays in the controller\n");
            return 1;
        }
        if (end == LINK_LOST) {
            printf("connection lost: reconnecting\n");
            Sleep(RECONNECT_MS);
            continue;
        }
        if (end == UNREADABLE) printf("a sale is waiting that LeAbFix cannot read\n");
        if (until_empty && end == DRAINED) break;
        Sleep(POLL_MS);
    }
    printf("%d sale%s stored\n", stored, stored == 1 ? "" : "s");
    FechaSocket();
    CloseHandle(journal);
    return 0;
}
