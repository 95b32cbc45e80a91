/* A complete small program: connect to a reader, read its status, disconnect.
 * Build: cc -std=c99 status.c -lq8api   Run: ./status PORT [BAUD]
 * (with q8emu running, PORT is the number it prints). */
#include <stdio.h>
#include <stdlib.h>

#include <q8api.h>

int main(int argc, char** argv) {
    Q8_HANDLE reader;
    ReaderStatus status;
    Q8_RESULT r;
    int32_t port = argc > 1 ? (int32_t)atoi(argv[1]) : 1;
    uint32_t baud = argc > 2 ? (uint32_t)strtoul(argv[2], NULL, 10) : 9600;

    r = Q8_Connect(port, baud, 0x00, &reader);
    if (r != Q8_OK) {
        fprintf(stderr, "connect to port %d failed: 0x%04X\n", (int)port, (unsigned)r);
        return 1;
    }
    r = Q8_GetCRStatus(reader, &status);
    if (r == Q8_OK)
        printf("status St0 '%c' St1 '%c' St2 %d\n", status.st0, status.st1, (int)status.st2);
    else
        fprintf(stderr, "status failed: 0x%04X\n", (unsigned)r);
    Q8_Disconnect(reader);
    return r == Q8_OK ? 0 : 1;
}
