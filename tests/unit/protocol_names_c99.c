/* The protocol's names of q8api.h as a C99 caller uses them: the result
 * categories and the port of a device path.  A failed row prints itself. */
#include <stdio.h>
#include "q8api.h"

/* Counts the mismatches so that main can turn them into an exit status. The count itself is not
   returned, because a status holds eight bits on POSIX systems and 256 failures would read as 0. */
static int failures = 0;

/* Goes on after a mismatch, so one run prints every failed check. */
static void Expect(int got, int want, const char* what) {
    if (got != want) {
        printf("%s: got %d, want %d\n", what, got, want);
        ++failures;
    }
}

int main(void) {
    /* A row sets at most one flag. Success, a short buffer, a bad handle and lack of memory belong
       to no category, so their four flags stay 0. */
    static const struct {
        Q8_RESULT code;
        int link, device, card, connect;
    } categories[] = {
        {Q8_OK, 0, 0, 0, 0},
        {Q8_E_PORT_UNAVAILABLE, 0, 0, 0, 1},
        {Q8_E_CONNECT_FAILED, 0, 0, 0, 1},
        {Q8_E_BAD_REPLY, 1, 0, 0, 0},
        {Q8_E_TIMEOUT, 1, 0, 0, 0},
        {Q8_E_COMM_FAILURE, 1, 0, 0, 0},
        {Q8_E_DATA_TOO_LONG, 1, 0, 0, 0},
        {Q8_E_BUFFER_TOO_SMALL, 0, 0, 0, 0},
        {Q8_E_INVALID_HANDLE, 0, 0, 0, 0},
        {Q8_E_OUT_OF_MEMORY, 0, 0, 0, 0},
        {Q8_E_INVALID_PARAMETER, 0, 1, 0, 0},
        {Q8_E_DEVICE_00, 0, 1, 0, 0},
        {Q8_E_DEVICE_B0, 0, 1, 0, 0},
        {Q8_E_CARD_STATUS, 0, 0, 1, 0},
        {Q8_E_CARD_6B00, 0, 0, 1, 0},
        {Q8_E_CARD_6700, 0, 0, 1, 0},
    };
    /* Port 0 is the answer for a path that names no port, the null pointer of the last row
       included. */
    static const struct {
        const char* path;
        int32_t port;
    } ports[] = {
        {"/dev/ttyS0", 1},
        {"/dev/ttyS998", 999},
        {"/dev/ttyS999", 0}, /* would be port 1000, which is ttyUSB0 */
        {"/dev/ttyUSB0", 1000},
        {"/dev/ttyUSB17", 1017},
        {"/dev/ttyACM3", 2003},
        {"/dev/pts/12", 3012},
        {"/dev/pts/2147480647", 0x7FFFFFFF},
        {"/dev/pts/2147480648", 0}, /* past the largest port */
        {"/dev/ttyUSB01", 0},       /* another name than the library opens */
        {"/dev/ttyUSB", 0},
        {"/dev/ttyUSB0x", 0},
        {"/dev/ttyusb0", 0},
        {"/dev/serial/by-id/usb-x-if00-port0", 0},
        {"", 0},
        {0, 0},
    };
    size_t i;
    for (i = 0; i < sizeof categories / sizeof categories[0]; ++i) {
        char what[64];
        snprintf(what, sizeof what, "0x%04X", (unsigned)categories[i].code);
        /* A predicate may return any nonzero value for yes; != 0 folds it to 1, the value in the
           table. */
        Expect(q8_result_is_link(categories[i].code) != 0, categories[i].link, what);
        Expect(q8_result_is_device(categories[i].code) != 0, categories[i].device, what);
        Expect(q8_result_is_card(categories[i].code) != 0, categories[i].card, what);
        Expect(q8_result_is_connect(categories[i].code) != 0, categories[i].connect, what);
    }
    /* The null path needs a label of its own, since printf must not get a null pointer for %s. */
    for (i = 0; i < sizeof ports / sizeof ports[0]; ++i)
        Expect((int)q8_port_of_device(ports[i].path), (int)ports[i].port,
               ports[i].path ? ports[i].path : "(null)");
    return failures == 0 ? 0 : 1;
}
