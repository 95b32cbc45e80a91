/* The C side of the Python package's benchmark: N status calls or N APDU exchanges on a reader
 * the Python side opened, timed here, as nanoseconds per call (negative when a call failed).
 * bench_calls.py builds this as a shared object and calls it in its own process, so that the
 * two sides share the connection, the process and the moment, and only the calls differ. */
#include <stddef.h>
#include <time.h>

#include <q8api.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

double q8bench_status(Q8_HANDLE reader, int n) {
    ReaderStatus status;
    const double start = Now();
    for (int i = 0; i < n; ++i)
        if (Q8_GetCRStatus(reader, &status) != Q8_OK) return -1;
    return (Now() - start) / n;
}

double q8bench_apdu(Q8_HANDLE reader, const uint8_t* apdu, uint32_t apduLen, int n) {
    uint8_t response[Q8_MAX_REPLY_DATA_LEN];
    const double start = Now();
    for (int i = 0; i < n; ++i) {
        uint32_t count = sizeof response;
        if (Q8_CpuTransmit(reader, Q8_PROTOCOL_T0, apdu, apduLen, response, &count) != Q8_OK)
            return -1;
    }
    return (Now() - start) / n;
}
