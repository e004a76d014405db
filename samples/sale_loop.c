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

/* The journal: the last stored reply, and a file appended to and flushed to
 * the disk before each acknowledgement. */
static HANDLE journal = INVALID_HANDLE_VALUE;
static char last_stored[64];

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
        if (len >= sizeof last_stored) len = sizeof last_stored - 1;
        memcpy(last_stored, bytes + start, len);
        last_stored[len] = 0;
    }
    return 1;
}

/* Stores the sale: its line written and on the disk before this returns. */
static int store_durably(const SaleRecord* sale) {
    char line[80];
    DWORD written = 0;
    int len = sale->ReplyText[0];
    memcpy(line, sale->ReplyText + 1, (size_t)len);
    line[len] = '\n';
    if (!WriteFile(journal, line, (DWORD)len + 1, &written, NULL) || written != (DWORD)len + 1) return 0;
    if (!FlushFileBuffers(journal)) return 0;
    memcpy(last_stored, line, (size_t)len);
    last_stored[len] = 0;
    return 1;
}

/* The sale stored last, presented again: the acknowledgement did not reach
 * the controller (or the program stopped before sending it). */
static int stored_before(const SaleRecord* sale) {
    const int len = sale->ReplyText[0];
    return (int)strlen(last_stored) == len && memcmp(last_stored, sale->ReplyText + 1, (size_t)len) == 0;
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
    SaleRecord sale;
    for (;;) {
        LeAbFix(&sale); /* reads; does not acknowledge */
        if (!sale.Valid) {
            if (!SocketOpen()) return LINK_LOST;
            return buffer_empty() ? DRAINED : UNREADABLE;
        }
        if (stored_before(&sale)) {
            printf("sale %.*s was stored before: acknowledged now\n", sale.ReplyText[0], sale.ReplyText + 1);
        } else {
            if (!store_durably(&sale)) return JOURNAL_FAILED; /* not acknowledged: presented again later */
            ++*stored;
            printf("stored nozzle %.*s, %.3f l, %.2f\n", sale.Nozzle[0], sale.Nozzle + 1, sale.Volume,
                   (double)sale.Amount / 10000.0);
        }
        Incrementa(); /* only now may the controller move on */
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
