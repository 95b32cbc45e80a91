/* The C side of the Python package's benchmark: N status calls and N APDU exchanges on the
 * reader at PORT, printed as nanoseconds per call.  Built and run by bench_calls.py. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <q8api.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const int32_t port = (int32_t)atoi(argv[1]);
    const int n = atoi(argv[2]);
    static const uint8_t select[] = {0x00, 0xA4, 0x04, 0x00, 0x07, 0xF0,
                                     0x51, 0x38, 0x45, 0x4D, 0x55, 0x01};
    uint8_t response[1012];
    uint8_t code = 0;
    uint32_t count = 0;
    ReaderStatus status;
    Q8_HANDLE reader;
    if (Q8_Connect(port, 9600, 0, &reader) != Q8_OK) return 1;
    if (Q8_CpuActivate(reader, &code, NULL, NULL, 0) != Q8_OK) return 1;
    double start = Now();
    for (int i = 0; i < n; ++i)
        if (Q8_GetCRStatus(reader, &status) != Q8_OK) return 1;
    const double statusNs = (Now() - start) / n;
    start = Now();
    for (int i = 0; i < n; ++i) {
        count = sizeof response;
        if (Q8_CpuTransmit(reader, code, select, sizeof select, response, &count) != Q8_OK)
            return 1;
    }
    const double apduNs = (Now() - start) / n;
    Q8_Disconnect(reader);
    printf("%.0f %.0f\n", statusNs, apduNs);
    return 0;
}
