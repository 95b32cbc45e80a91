/* Waiting for a card: permit insertion, poll the status until a card is inside,
 * move it to the contact position, eject it and poll until it has been taken.
 * Build: cc -std=c99 wait_card.c -lq8api   Run: ./wait_card PORT [BAUD]
 * (with q8emu running, type 'insert cpu' at it, then 'remove' once ejected). */
#ifdef _WIN32
#include <windows.h>
#else
#define _POSIX_C_SOURCE 199309L
#include <time.h>
#endif
#include <stdio.h>
#include <stdlib.h>

#include <q8api.h>

#define POLL_MS 200 /* a status transaction is 23 bytes: 24 ms at 9600 baud */

static void pause_ms(unsigned ms) {
#ifdef _WIN32
    Sleep(ms);
#else
    struct timespec t;
    t.tv_sec = (time_t)(ms / 1000);
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
#endif
}

static const char* where(uint8_t st0) {
    switch (st0) {
        case '0': return "no card in the reader";
        case '1': return "a card at the gate";
        case '2': return "a card inside";
        default: return "?";
    }
}

/* Polls until St0 is `wanted`, printing each change; Q8_OK or the failed call's code. */
static Q8_RESULT wait_for(Q8_HANDLE reader, uint8_t wanted) {
    uint8_t last = 0;
    for (;;) {
        ReaderStatus status;
        Q8_RESULT r = Q8_GetCRStatus(reader, &status);
        if (r != Q8_OK) return r;
        if (status.st0 != last) {
            printf("St0 '%c': %s\n", status.st0, where(status.st0));
            fflush(stdout);
            last = status.st0;
        }
        if (status.st0 == wanted) return Q8_OK;
        pause_ms(POLL_MS);
    }
}

int main(int argc, char** argv) {
    Q8_HANDLE reader;
    uint8_t sensors[12];
    Q8_RESULT r;
    int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1;
    uint32_t baud = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 9600;

    r = Q8_Connect(port, baud, 0x00, &reader);
    if (r != Q8_OK) {
        fprintf(stderr, "connect to port %d failed: 0x%04X\n", (int)port, (unsigned)r);
        return 1;
    }
    printf("insertion permitted; waiting for a card\n");
    r = Q8_PermitInsertion(reader);
    if (r == Q8_OK) r = wait_for(reader, '2');
    /* Inside: no second card may follow it in; the sensors say where it stopped. */
    if (r == Q8_OK) r = Q8_DenieInsertion(reader);
    if (r == Q8_OK) r = Q8_MoveCard(reader, '1');
    if (r == Q8_OK) r = Q8_GetSenserDetail(reader, sensors);
    if (r == Q8_OK) {
        int i;
        printf("at the contact position; sensors");
        for (i = 0; i < 12; ++i) printf(" %02X", sensors[i]);
        printf("\nejected; waiting for it to be taken\n");
        fflush(stdout);
        r = Q8_MoveCard(reader, '0');
    }
    if (r == Q8_OK) r = wait_for(reader, '0');
    if (r != Q8_OK) fprintf(stderr, "failed: 0x%04X\n", (unsigned)r);
    Q8_Disconnect(reader);
    return r == Q8_OK ? 0 : 1;
}
