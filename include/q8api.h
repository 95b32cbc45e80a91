/**
 * @file q8api.h
 * @brief Drive a motorized card reader on a serial port.
 *
 * Every function is one command/reply transaction with the reader: the
 * library builds a command frame, sends it, waits for the reader's ACK, asks
 * for the reply with ENQ, checks the reply frame and turns it into a result
 * code plus output data.  Every call blocks its caller until the transaction
 * ends; the library creates no threads.
 *
 * Conventions shared by every function:
 *  - Every argument is passed as a 32-bit value (or a pointer).  A parameter
 *    that is narrower by nature (an address byte, a sector number, a 16-bit
 *    memory address) uses only its low bits.  So does the length of a
 *    memory-card or Mifare read or write, which travels as the card
 *    command's one length byte: 0x102 reads or writes 2 bytes, and 0 or any
 *    multiple of 256 sends no length byte and no data.  An APDU length is a
 *    count, not a field: it is taken whole, and any length past what one
 *    frame holds (1015 bytes) gives Q8_E_DATA_TOO_LONG with nothing sent.
 *  - Pointer checks come first (Q8_E_INVALID_PARAMETER), then the handle is
 *    looked up (Q8_E_INVALID_HANDLE); nothing is sent when either fails.
 *  - An output buffer comes with a pointer to a 32-bit count that holds the
 *    buffer's capacity on entry and the number of bytes written on success.
 *    More reply data than the capacity give Q8_E_BUFFER_TOO_SMALL with the
 *    buffer and the count untouched.  Where either pointer of the pair is
 *    null, the reply data are dropped and the call still succeeds.
 *  - Single-value outputs are written only on Q8_OK (the one exception is
 *    the transmit code of the activations; see Q8_CpuActivate).
 *  - Every transaction may also fail with the link errors Q8_E_TIMEOUT,
 *    Q8_E_COMM_FAILURE, Q8_E_BAD_REPLY, Q8_E_DATA_TOO_LONG, with a device
 *    error 0x4Exx from a negative reply, and card commands with a card
 *    status 0x6xxx.  The per-function comments name only the codes that
 *    function adds.
 *  - Nothing is written or shown by the library itself: a failure is its
 *    result code.  For the field it has a trace, off unless the environment
 *    turns it on (read once, at the first call): Q8_TRACE=stderr, or
 *    Q8_TRACE=PATH to append to a file of the caller's (created for its
 *    owner alone; a FIFO, a link, a device or another user's file is
 *    refused, and opening never blocks).  One line per call with its arguments, per frame and
 * control byte sent or received, per time-out and retry, and per result; PSCs and keys masked
 * unless Q8_TRACE_SECRETS=1.  docs/trace.md gives the format. With the trace off, the bytes on the
 * line and their timing are the same as without it.
 *
 * This header compiles as C99 and as C++ and includes no platform header.
 */
#ifndef Q8API_H
#define Q8API_H

#include <stdint.h>

/** @name Version
 * The release of this header and of the library built from it.  CMake reads
 * its project version from these lines, so they are the one place a
 * release is numbered.
 * @{ */
#define Q8API_VERSION_MAJOR 1        /**< incompatible changes of the interface */
#define Q8API_VERSION_MINOR 2        /**< additions that keep every caller working */
#define Q8API_VERSION_PATCH 0        /**< fixes */
#define Q8API_VERSION_STRING "1.2.0" /**< "MAJOR.MINOR.PATCH" */
/** @} */

/** @def Q8_CALL
 * The calling convention of every function: __stdcall in the 32-bit Windows
 * DLL (the callee removes the arguments), the platform's own elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define Q8_CALL __stdcall
#else
#define Q8_CALL
#endif

/** @def Q8_EXPORT
 * Marks the 63 exported functions while the library itself is built; empty
 * for its callers. */
#if defined(Q8API_BUILDING)
#if defined(_WIN32)
#define Q8_EXPORT
#else
#define Q8_EXPORT __attribute__((visibility("default")))
#endif
#else
#define Q8_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Result codes ------------------------------------------------------ */

/** A result code: Q8_OK (0) for success, else one of the Q8_E_ codes below.
 * q8api_results.h names each one and says what it means. */
typedef uint32_t Q8_RESULT;

/** @name Result codes
 * What a call returns; q8api_results.h has the same list with names and
 * meanings to print.
 * @{ */
/* clang-format off */
#define Q8_OK                   0x0000u /**< the operation succeeded */
#define Q8_E_PORT_UNAVAILABLE   0x3000u /**< port absent, not ours to open, or held by another connection */
#define Q8_E_CONNECT_FAILED     0x3002u /**< port opened, but the reader did not answer the connect command */
#define Q8_E_BAD_REPLY          0x3010u /**< reply damaged (LEN < 5, BCC), of unknown type, or not what the call expects */
#define Q8_E_TIMEOUT            0x3011u /**< no ACK after two sendings, no complete reply after two ENQs */
#define Q8_E_COMM_FAILURE       0x3021u /**< port could not be configured, purged, read or written; unknown device error */
#define Q8_E_BUFFER_TOO_SMALL   0x4000u /**< more reply data than the caller's capacity */
#define Q8_E_INVALID_HANDLE     0x4001u /**< null handle, or one Q8_Connect did not hand out */
#define Q8_E_DATA_TOO_LONG      0x4010u /**< command frame over LEN 1018, or reply announcing more */
#define Q8_E_OUT_OF_MEMORY      0x4020u /**< Q8_Connect could not allocate */
#define Q8_E_INVALID_PARAMETER  0x4E01u /**< a required pointer is null; also device error '0''1' and '0''4' */
/* clang-format on */
/** @} */

/** @name Device errors
 * The error digits E1 E0 of a negative reply, as a code: digits '1''0' give
 * Q8_E_DEVICE_10 (0x4E10).  Digits the list does not know give
 * Q8_E_COMM_FAILURE.
 * @{ */
/* clang-format off */
#define Q8_E_DEVICE_00          0x4E00u /**< digits '0''0' */
#define Q8_E_DEVICE_02          0x4E02u /**< digits '0''2' */
#define Q8_E_DEVICE_03          0x4E03u /**< digits '0''3', also '6''2' */
#define Q8_E_DEVICE_05          0x4E05u /**< digits '0''5' */
#define Q8_E_DEVICE_10          0x4E10u /**< digits '1''0' */
#define Q8_E_DEVICE_12          0x4E12u /**< digits '1''2' */
#define Q8_E_DEVICE_13          0x4E13u /**< digits '1''3' */
#define Q8_E_DEVICE_14          0x4E14u /**< digits '1''4' */
#define Q8_E_DEVICE_40          0x4E40u /**< digits '4''0' */
#define Q8_E_DEVICE_41          0x4E41u /**< digits '4''1' */
#define Q8_E_DEVICE_43          0x4E43u /**< digits '4''3' */
#define Q8_E_DEVICE_45          0x4E45u /**< digits '4''5' */
#define Q8_E_DEVICE_50          0x4E50u /**< digits '5''0' */
#define Q8_E_DEVICE_51          0x4E51u /**< digits '5''1' */
#define Q8_E_DEVICE_60          0x4E60u /**< digits '6''0' */
#define Q8_E_DEVICE_61          0x4E61u /**< digits '6''1' */
#define Q8_E_DEVICE_65          0x4E65u /**< digits '6''5' */
#define Q8_E_DEVICE_66          0x4E66u /**< digits '6''6' */
#define Q8_E_DEVICE_67          0x4E67u /**< digits '6''7' */
#define Q8_E_DEVICE_68          0x4E68u /**< digits '6''8' */
#define Q8_E_DEVICE_69          0x4E69u /**< digits '6''9' */
#define Q8_E_DEVICE_A1          0x4EA1u /**< digits 'A''0' */
#define Q8_E_DEVICE_A2          0x4EA2u /**< digits 'A''1' */
#define Q8_E_DEVICE_B0          0x4EB0u /**< digits 'B''0' */
/* clang-format on */
/** @} */

/** @name Card status words
 * A card command's status word SW1 SW2 other than 90 00, as a code.
 * @{ */
/* clang-format off */
#define Q8_E_CARD_STATUS        0x6F00u /**< any word not listed below */
#define Q8_E_CARD_6F01          0x6F01u /**< 6F 01 */
#define Q8_E_CARD_6F02          0x6F02u /**< 6F 02 */
#define Q8_E_CARD_6B00          0x6B00u /**< 6B 00 */
#define Q8_E_CARD_6700          0x6700u /**< 67 00 */
/* clang-format on */
/** @} */

/** @name Result categories
 * Which group a result belongs to, for a caller that acts on the group
 * rather than the code: retry or reconnect after a link error, tell the user
 * about the card after a card status.  Inline: nothing exported.
 * @{ */

/** Non-zero for the link errors every transaction may give: the reader did
 * not answer (Q8_E_TIMEOUT), the port failed (Q8_E_COMM_FAILURE), the reply
 * was damaged or unexpected (Q8_E_BAD_REPLY), or a frame would be too long
 * (Q8_E_DATA_TOO_LONG).
 * @param r  a result code
 * @return non-zero when r is of the group, else 0 */
static inline int q8_result_is_link(Q8_RESULT r) {
    return r == Q8_E_TIMEOUT || r == Q8_E_COMM_FAILURE || r == Q8_E_BAD_REPLY ||
           r == Q8_E_DATA_TOO_LONG;
}

/** Non-zero for a device error 0x4Exx: the reader refused the command with
 * error digits.  Q8_E_INVALID_PARAMETER (0x4E01) is among them, as it is also
 * the reader's answer to digits '0''1' and '0''4'.
 * @param r  a result code
 * @return non-zero when r is of the group, else 0 */
static inline int q8_result_is_device(Q8_RESULT r) { return (r & 0xFF00u) == 0x4E00u; }

/** Non-zero for a card status 0x6xxx: the card answered a status word other
 * than 90 00.
 * @param r  a result code
 * @return non-zero when r is of the group, else 0 */
static inline int q8_result_is_card(Q8_RESULT r) { return (r & 0xF000u) == 0x6000u; }

/** Non-zero for the failures of Q8_Connect to reach a reader: the port
 * (Q8_E_PORT_UNAVAILABLE) or the reader behind it (Q8_E_CONNECT_FAILED).
 * @param r  a result code
 * @return non-zero when r is of the group, else 0 */
static inline int q8_result_is_connect(Q8_RESULT r) {
    return r == Q8_E_PORT_UNAVAILABLE || r == Q8_E_CONNECT_FAILED;
}

/** @} */

/* ---- The protocol's numbers -------------------------------------------- */

/** @name Sizes
 * What one frame holds, so that a caller sizes its buffers from here.
 * @{ */
/* clang-format off */
#define Q8_MAX_APDU_LEN        1015u /**< the longest APDU Q8_CpuTransmit and its peers send (LEN 1018 less the command byte, CM and PM) */
#define Q8_MAX_REPLY_DATA_LEN  1012u /**< the most data one reply carries after its status bytes: no output buffer needs more */
#define Q8_MAX_ATR_LEN           32u /**< the longest answer to reset Q8_CpuActivate and its peers give */
#define Q8_SENSOR_BLOCK_LEN      12u /**< the bytes of the sensor block Q8_GetSenserDetail copies */
/* clang-format on */
/** @} */

/** @name SLE4428 write modes
 * ORed into the address of Q8_Sle4428WriteWithPB and
 * Q8_Sle4428WriteWithDataComparison, where the reader takes the write mode
 * from (see Q8_Sle4428WriteWithoutPB).
 * @{ */
/* clang-format off */
#define Q8_SLE4428_WITH_PB          0x2000u /**< address bit 13: also set each byte's protection bit */
#define Q8_SLE4428_WITH_COMPARISON  0x1000u /**< address bit 12: compare, and protect the bytes that match */
#define Q8_SLE4428_ADDRESS_MASK     0x03FFu /**< the address bits of the card's 1024 bytes */
/* clang-format on */
/** @} */

/** @name Card positions and initialise modes
 * The PM of Q8_MoveCard and the mode of Q8_Initialize.  Their meaning
 * belongs to the reader; these are the codes of the reader the emulator
 * models, which q8ctl and the PC/SC driver use too.
 * @{ */
/* clang-format off */
#define Q8_POSITION_GATE         0x30u /**< '0': to the entry gate (eject), held there for a person to take */
#define Q8_POSITION_CONTACT      0x31u /**< '1': to the contact position */
#define Q8_POSITION_CONTACTLESS  0x32u /**< '2': to the contactless position, over the antenna */
#define Q8_POSITION_CAPTURE      0x33u /**< '3': through the rear exit into the capture bin */
#define Q8_INIT_EJECT            0x30u /**< '0': initialise; a card in the path goes to the gate */
#define Q8_INIT_CAPTURE          0x31u /**< '1': initialise; a card in the path is captured */
#define Q8_INIT_KEEP             0x32u /**< '2': initialise; a card in the path stays where it is */
/* clang-format on */
/** @} */

/** @name Card place
 * St0 of the status record (Q8_GetCRStatus): where the card is.  As the
 * positions, the codes of the reader the emulator models.
 * @{ */
/* clang-format off */
#define Q8_ST0_EMPTY    0x30u /**< '0': no card in the card path */
#define Q8_ST0_AT_GATE  0x31u /**< '1': a card at the entry gate, which a person can take */
#define Q8_ST0_INSIDE   0x32u /**< '2': a card inside, at the contact or contactless position */
/* clang-format on */
/** @} */

/** @name Card types
 * What Q8_DetectIccType (Q8_ICC_) and Q8_DetectRfcType (Q8_RFC_) write.
 * The library maps the reply digits to these codes and gives them no other
 * meaning; the names say what the emulated reader, q8ctl and the PC/SC
 * driver take them for.
 * @{ */
/* clang-format off */
#define Q8_CARD_UNKNOWN     0xFFu /**< both sides: no card, or digits neither table holds */
#define Q8_ICC_CPU          0x10u /**< '1''0': a contact CPU card */
#define Q8_ICC_CPU_OTHER    0x11u /**< '1''1': a contact CPU card of the reader's second kind */
#define Q8_ICC_SLE4442      0x20u /**< '2''0': an SLE4442 memory card */
#define Q8_ICC_SLE4428      0x21u /**< '2' and any other digit: an SLE4428 memory card */
#define Q8_ICC_I2C_FIRST    0x30u /**< '3''0': the first of the I2C memory cards 0x30..0x38 */
#define Q8_ICC_I2C_LAST     0x38u /**< '3''8': the last of them; the low digit is the chip's size class */
#define Q8_RFC_TYPE_A       0x10u /**< '1''0': a Type A CPU card (ISO/IEC 14443-4) */
#define Q8_RFC_MIFARE_1K    0x11u /**< '1''1': a Mifare Classic 1K */
#define Q8_RFC_MIFARE_4K    0x12u /**< '1''2': a Mifare Classic 4K */
#define Q8_RFC_TYPE_B       0x20u /**< '2''0': a Type B CPU card (ISO/IEC 14443-4) */
#define Q8_RFC_OTHER        0x30u /**< '3''0': a contactless card of the reader's third kind */
/* clang-format on */
/** @} */

/** @name Contactless status
 * What Q8_RfcGetStatus writes (Q8_CARD_UNKNOWN for digits the table does
 * not hold).
 * @{ */
/* clang-format off */
#define Q8_RFC_STATUS_EMPTY   0x10u /**< '1''0': no card in the field */
#define Q8_RFC_STATUS_IDLE    0x11u /**< '1''1': a card in the field, not activated */
#define Q8_RFC_STATUS_TYPE_A  0x12u /**< '1''2': a Type A CPU card activated */
#define Q8_RFC_STATUS_TYPE_B  0x20u /**< '2''0': a Type B CPU card activated */
#define Q8_RFC_STATUS_MIFARE  0x30u /**< '2''1': a Mifare Classic card activated */
/* clang-format on */
/** @} */

/** @name Transmit codes
 * What the activations and warm resets of the CPU card and the SAM write to
 * *transmitCode, and what Q8_CpuTransmit takes back: the card's protocol.
 * @{ */
/* clang-format off */
#define Q8_PROTOCOL_T0  0x33u /**< '3': the card speaks T=0 (the reply's first byte was '0') */
#define Q8_PROTOCOL_T1  0x34u /**< '4': the card speaks T=1 (the reply's first byte was '1') */
/* clang-format on */
/** @} */

/* ---- Types ------------------------------------------------------------- */

/** A reader handle: opaque, valid from Q8_Connect until Q8_Disconnect.  A
 * value is handed out once in the life of the process, so a handle kept
 * after its Q8_Disconnect gives Q8_E_INVALID_HANDLE, never another reader. */
typedef void *Q8_HANDLE;

/** The reader's status record, 8 bytes, as Q8_GetCRStatus fills it. */
typedef struct ReaderStatus {
    uint8_t st0;         /**< St0 as received: '0', '1' or '2' */
    uint8_t st1;         /**< St1 as received: '0' or '1' */
    uint8_t reserved[2]; /**< never written */
    int32_t st2;         /**< 1 when St2 is '1', 0 when it is '0' */
} ReaderStatus;

/** Stops the build of a caller whose compiler lays ReaderStatus out in
 * other than 8 bytes. */
typedef char q8_reader_status_is_8_bytes[(sizeof(ReaderStatus) == 8) ? 1 : -1];

/**
 * @name Port numbers
 * On Windows the number n opens COMn.  On Linux:
 *
 *     1 .. 999      /dev/ttyS<n-1>    (port 1 is the first serial port, as COM1)
 *     1000 .. 1999  /dev/ttyUSB<n-1000>
 *     2000 .. 2999  /dev/ttyACM<n-2000>
 *     3000 ..       /dev/pts/<n-3000>  (pseudo-terminals, as the emulator uses)
 *
 * Zero and negative numbers name no device.
 *
 * On Linux and other POSIX systems a port number can be given a device of
 * the user's choosing, most usefully a stable name such as
 * /dev/serial/by-id/usb-...-if00-port0, which stays the same when a USB
 * adapter is plugged in again and comes back as another ttyUSB:
 *
 *   - the environment variable Q8_PORT_<n>=DEVICE (Q8_PORT_7=/dev/serial/...);
 *     an empty value counts as unset;
 *   - the ports file /etc/q8api/ports, or the file that the environment
 *     variable Q8_PORTS_FILE names instead (set and empty: no file).  Each
 *     line is "n DEVICE"; a # that begins a word begins a comment, which runs
 *     to the end of the line; for a number on several lines the last holds.
 *
 * The environment comes before the file and the file before the table
 * above.  DEVICE is an absolute path; links are followed, and a connection
 * holds the device behind them, so that two names of one device are never
 * both connected.  A device that does not exist gives Q8_E_PORT_UNAVAILABLE,
 * as any absent device does.  A Q8_PORT_<n> that is no absolute path gives
 * Q8_E_PORT_UNAVAILABLE too, rather than the table's device in its place.  A
 * malformed line of the file is passed over, and the file is not read at all
 * when it belongs to another user than root or the caller, or when its group
 * or other users may write it.  With the library's trace on, each of these is
 * said in the trace.  A program running set-user-ID sees no variable.
 *
 * Both are read at every Q8_Connect, never during a transaction: a mapping
 * changed for an adapter that came back under a new name takes effect at the
 * next connect, without restarting the application.  On Windows the number
 * is always COMn; the mapping is POSIX only.
 * @{
 */
/* clang-format off */
#define Q8_PORT_TTYS(n)   ((int32_t)(n) + 1)    /**< the port of /dev/ttySn */
#define Q8_PORT_TTYUSB(n) ((int32_t)(n) + 1000) /**< the port of /dev/ttyUSBn */
#define Q8_PORT_TTYACM(n) ((int32_t)(n) + 2000) /**< the port of /dev/ttyACMn */
#define Q8_PORT_PTS(n)    ((int32_t)(n) + 3000) /**< the port of /dev/pts/n */
/* clang-format on */

/** @cond internal */
/* The number after prefix at the start of path, when the rest of path is a
 * decimal number without leading zeros of at most max; else -1. */
static inline int32_t q8_port_number_after_(const char *path, const char *prefix, int32_t max) {
    int32_t n = 0;
    const char *p = path;
    while (*prefix != '\0')
        if (*p++ != *prefix++) return -1;
    if (*p < '0' || *p > '9' || (p[0] == '0' && p[1] != '\0')) return -1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (n > (max - (*p - '0')) / 10) return -1;
        n = n * 10 + (*p - '0');
    }
    return *p == '\0' ? n : -1;
}
/** @endcond */

/** The port number whose device in the table above is path ("/dev/ttyUSB0"
 * gives 1000), or 0 (no port) for any other path.  Only the table: a
 * device given by a Q8_PORT_<n> variable or the ports file, or a link to a
 * device, is not found here (the C++ and .NET layers look there too).
 * @param path  a device path, or null
 * @return the port number, or 0 */
static inline int32_t q8_port_of_device(const char *path) {
    int32_t n;
    if (path == 0) return 0;
#if defined(_WIN32)
    if ((n = q8_port_number_after_(path, "\\\\.\\COM", 0x7FFFFFFF)) > 0) return n;
    if ((n = q8_port_number_after_(path, "COM", 0x7FFFFFFF)) > 0) return n;
#else
    if ((n = q8_port_number_after_(path, "/dev/ttyS", 998)) >= 0) return Q8_PORT_TTYS(n);
    if ((n = q8_port_number_after_(path, "/dev/ttyUSB", 999)) >= 0) return Q8_PORT_TTYUSB(n);
    if ((n = q8_port_number_after_(path, "/dev/ttyACM", 999)) >= 0) return Q8_PORT_TTYACM(n);
    if ((n = q8_port_number_after_(path, "/dev/pts/", 0x7FFFFFFF - 3000)) >= 0)
        return Q8_PORT_PTS(n);
#endif
    return 0;
}
/** @} */

/* ---- Connections ------------------------------------------------------- */
/** @name Connections
 * @{ */

/**
 * Opens the port for exclusive use at baudRate (8N1), registers a reader with
 * the address byte (low 8 bits of address) and sends the connect command
 * F2 ADDR 00 03 43 30 33 03 BCC.  On Q8_OK *outHandle receives the handle;
 * on every failure it is untouched and nothing stays open.
 * @param port       the port number (see Port numbers)
 * @param baudRate   the line speed, as the port takes it (9600, 115200, ...)
 * @param address    the reader's address byte (low 8 bits)
 * @param outHandle  receives the handle of the new connection
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (outHandle null),
 * Q8_E_PORT_UNAVAILABLE, Q8_E_COMM_FAILURE (port cannot be configured),
 * Q8_E_CONNECT_FAILED (the reader did not answer), Q8_E_OUT_OF_MEMORY.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Connect(int32_t port, uint32_t baudRate, uint32_t address,
                                       Q8_HANDLE *outHandle);

/**
 * Closes the port and forgets the handle; nothing is sent.  Waits for a
 * transaction another thread runs on the same reader.
 * @param hReader  the connection to close
 * @return Q8_OK, Q8_E_INVALID_HANDLE, Q8_E_COMM_FAILURE (closing failed; the
 * handle is gone all the same).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Disconnect(Q8_HANDLE hReader);

/**
 * Sets the address byte (low 8 bits) of every later command; nothing is sent.
 * @param hReader  the connection
 * @param address  the new address byte (low 8 bits)
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SetCRAddress(Q8_HANDLE hReader, uint32_t address);

/**
 * Gives the reader's address byte; nothing is sent.
 * @param hReader     the connection
 * @param outAddress  receives the address byte
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (outAddress null), Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetCRAddress(Q8_HANDLE hReader, uint8_t *outAddress);

/** @} */

/* ---- Reader and mechanism ---------------------------------------------- */
/** @name Reader and mechanism
 * @{ */

/**
 * Sends CM '1' PM '0' and fills *outStatus from the status bytes St0 St1 St2.
 * @param hReader    the connection
 * @param outStatus  receives the status record
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (outStatus null), Q8_E_INVALID_HANDLE,
 * Q8_E_BAD_REPLY (a status byte out of range; record untouched).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetCRStatus(Q8_HANDLE hReader, ReaderStatus *outStatus);

/**
 * Sends CM '1' PM '1' and copies the 12-byte sensor block to outSensors (may
 * be null: then any positive reply gives Q8_OK).
 * @param hReader     the connection
 * @param outSensors  12 bytes that receive the sensor block, or null
 * @return Q8_OK, Q8_E_INVALID_HANDLE, Q8_E_BUFFER_TOO_SMALL (more than 12
 * bytes; nothing copied), Q8_E_BAD_REPLY (fewer than 12; those copied).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetSenserDetail(Q8_HANDLE hReader, uint8_t *outSensors);

/**
 * Sends CM '0' with PM = mode (low 8 bits), plus 4 when modeFlag is non-zero,
 * and copies the reply data to outBuf/outLen.
 * @param hReader   the connection
 * @param mode      the initialise mode, sent as PM (low 8 bits)
 * @param modeFlag  non-zero adds 4 to PM
 * @param outBuf    receives the reply data, or null
 * @param outLen    its capacity on entry, the bytes written on Q8_OK; or null
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (outBuf without outLen),
 * Q8_E_INVALID_HANDLE, Q8_E_BUFFER_TOO_SMALL.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Initialize(Q8_HANDLE hReader, uint32_t mode, uint32_t modeFlag,
                                          uint8_t *outBuf, uint32_t *outLen);

/**
 * Sends CM '2' with PM = position (low 8 bits): move the card.
 * @param hReader   the connection
 * @param position  where to, sent as PM (low 8 bits)
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MoveCard(Q8_HANDLE hReader, uint32_t position);

/**
 * Sends CM '3' PM '0': let a card in.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_PermitInsertion(Q8_HANDLE hReader);

/**
 * Sends CM '3' PM '1': refuse cards.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_DenieInsertion(Q8_HANDLE hReader);

/** @} */

/* ---- Card type --------------------------------------------------------- */
/** @name Card type
 * @{ */

/**
 * Sends CM 'P' PM '0' and maps the two reply digits to a contact card type:
 * '1''0' 0x10, '1''1' 0x11, '2''0' 0x20, '2'+other 0x21, '3''0'..'3''8'
 * 0x30..0x38, anything else 0xFF (still Q8_OK).
 * @param hReader  the connection
 * @param outType  receives the card type
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (outType null), Q8_E_INVALID_HANDLE,
 * Q8_E_BAD_REPLY (fewer than 2 digits), Q8_E_BUFFER_TOO_SMALL (more).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_DetectIccType(Q8_HANDLE hReader, uint8_t *outType);

/**
 * Sends CM 'P' PM '1' and maps the two reply digits to a contactless card
 * type: '1''0' 0x10, '1''1' 0x11, '1''2' 0x12, '2''0' 0x20, '3''0' 0x30,
 * anything else 0xFF (still Q8_OK).
 * @param hReader  the connection
 * @param outType  receives the card type
 * @return As Q8_DetectIccType.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_DetectRfcType(Q8_HANDLE hReader, uint8_t *outType);

/** @} */

/* ---- Contact CPU card and SAM ------------------------------------------ */
/** @name Contact CPU card and SAM
 * @{ */

/**
 * Sends CM 'Q' PM '0' (with the option byte as data when it is 0x30 or
 * above) and powers the card.  The first reply byte '0'/'1' gives
 * *transmitCode '3'/'4' (Q8_PROTOCOL_T0/T1); the answer to reset
 * (Q8_MAX_ATR_LEN: at most 32 bytes) goes to atr/atrLen, and a reply of the
 * first byte alone sets *atrLen to 0.  *transmitCode is written before an answer to
 * reset that does not fit gives Q8_E_BUFFER_TOO_SMALL.
 * @param hReader       the connection
 * @param transmitCode  receives the transmit code for Q8_CpuTransmit
 * @param atr           receives the answer to reset, or null
 * @param atrLen        its capacity on entry, the bytes written on Q8_OK; or null
 * @param option        the option byte (low 8 bits), sent when 0x30 or above
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (atr without atrLen, or transmitCode
 * null), Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY (no data, or a first byte other
 * than '0'/'1'), Q8_E_BUFFER_TOO_SMALL.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuActivate(Q8_HANDLE hReader, uint8_t *transmitCode, uint8_t *atr,
                                           uint32_t *atrLen, uint32_t option);

/**
 * Sends CM 'Q' PM '8': warm reset.  Outputs and results as Q8_CpuActivate.
 * @param hReader       the connection
 * @param transmitCode  receives the transmit code for Q8_CpuTransmit
 * @param atr           receives the answer to reset, or null
 * @param atrLen        its capacity on entry, the bytes written on Q8_OK; or null
 * @return As Q8_CpuActivate.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuWarmReset(Q8_HANDLE hReader, uint8_t *transmitCode, uint8_t *atr,
                                            uint32_t *atrLen);

/**
 * Sends CM 'Q' PM '1': power the card off.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuDeactivate(Q8_HANDLE hReader);

/**
 * Sends CM 'Q' PM '2'; *status receives the one status byte '0'..'2'.
 * @param hReader  the connection
 * @param status   receives the status byte
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY,
 * Q8_E_BUFFER_TOO_SMALL (more than one byte).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuGetStatus(Q8_HANDLE hReader, uint8_t *status);

/**
 * Sends CM 'Q' PM transmitCode (low 8 bits) with the apduLen bytes of apdu as
 * data; the card's response, status word included, goes to
 * response/responseLen (a card error word still gives Q8_OK).  apduLen is
 * taken whole: every length from 1016 to 0xFFFFFFFF is refused, none is cut.
 * @param hReader       the connection
 * @param transmitCode  the code Q8_CpuActivate gave, sent as PM (low 8 bits)
 * @param apdu          the command APDU
 * @param apduLen       its length in bytes, at most 1015
 * @param response      receives the response and its status word
 * @param responseLen   its capacity on entry, the bytes written on Q8_OK
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (a pointer null), Q8_E_INVALID_HANDLE,
 * Q8_E_DATA_TOO_LONG (APDU over 1015 bytes; nothing sent),
 * Q8_E_BUFFER_TOO_SMALL.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuTransmit(Q8_HANDLE hReader, uint32_t transmitCode,
                                           const uint8_t *apdu, uint32_t apduLen, uint8_t *response,
                                           uint32_t *responseLen);

/**
 * Sends CM 'R' PM '0': activate the selected SAM.  As Q8_CpuActivate.
 * @param hReader       the connection
 * @param transmitCode  receives the transmit code
 * @param atr           receives the answer to reset, or null
 * @param atrLen        its capacity on entry, the bytes written on Q8_OK; or null
 * @param option        the option byte (low 8 bits), sent when 0x30 or above
 * @return As Q8_CpuActivate.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamActivate(Q8_HANDLE hReader, uint8_t *transmitCode, uint8_t *atr,
                                           uint32_t *atrLen, uint32_t option);

/**
 * Sends CM 'R' PM '8': warm reset of the selected SAM.  As Q8_CpuWarmReset.
 * @param hReader       the connection
 * @param transmitCode  receives the transmit code
 * @param atr           receives the answer to reset, or null
 * @param atrLen        its capacity on entry, the bytes written on Q8_OK; or null
 * @return As Q8_CpuActivate.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamWarmReset(Q8_HANDLE hReader, uint8_t *transmitCode, uint8_t *atr,
                                            uint32_t *atrLen);

/**
 * Sends CM 'R' PM '1': power the SAM off.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamDeactivate(Q8_HANDLE hReader);

/**
 * Sends CM 'R' PM '2'; *status receives the status byte '0'..'2' and
 * *samNumber the selected SAM (counted from 1).
 * @param hReader    the connection
 * @param status     receives the status byte
 * @param samNumber  receives the selected SAM's number
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY,
 * Q8_E_BUFFER_TOO_SMALL (more than two bytes).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamGetStatus(Q8_HANDLE hReader, uint8_t *status, uint8_t *samNumber);

/**
 * Sends CM 'R' PM '3' (whatever transmitCode holds) with the APDU as data.
 * As Q8_CpuTransmit, the whole 32-bit apduLen included.
 * @param hReader       the connection
 * @param transmitCode  not sent: the SAM's PM is always '3'
 * @param apdu          the command APDU
 * @param apduLen       its length in bytes, at most 1015
 * @param response      receives the response and its status word
 * @param responseLen   its capacity on entry, the bytes written on Q8_OK
 * @return As Q8_CpuTransmit.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamTransmit(Q8_HANDLE hReader, uint32_t transmitCode,
                                           const uint8_t *apdu, uint32_t apduLen, uint8_t *response,
                                           uint32_t *responseLen);

/**
 * Sends CM 'R' PM '@' with samNumber + 0x2F: address SAM samNumber (from 1).
 * @param hReader    the connection
 * @param samNumber  the SAM to address, counted from 1
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamSelect(Q8_HANDLE hReader, uint32_t samNumber);

/** @} */

/* ---- SLE4442 and SLE4428 ----------------------------------------------- */
/** @name SLE4442 and SLE4428
 * @{ */

/**
 * Sends CM 'S' PM '0': power the memory card; the reply data (the card's
 * answer) go to answer/answerLen.  Q8_Sle4428Activate is the same command.
 * @param hReader    the connection
 * @param answer     receives the card's answer, or null
 * @param answerLen  its capacity on entry, the bytes written on Q8_OK; or null
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (answer without answerLen),
 * Q8_E_INVALID_HANDLE, Q8_E_BUFFER_TOO_SMALL.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442Activate(Q8_HANDLE hReader, uint8_t *answer,
                                               uint32_t *answerLen);
/** @copydoc Q8_Sle4442Activate */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428Activate(Q8_HANDLE hReader, uint8_t *answer,
                                               uint32_t *answerLen);

/**
 * Sends CM 'S' PM '1': power the card off.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442Deactivate(Q8_HANDLE hReader);
/** @copydoc Q8_Sle4442Deactivate */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428Deactivate(Q8_HANDLE hReader);

/**
 * Sends CM 'S' PM '2'; *active is 1 when the status byte is '1' (SLE4442) or
 * '2' (SLE4428), else 0.
 * @param hReader  the connection
 * @param active   receives 1 when the card is powered, else 0
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY
 * (no byte), Q8_E_BUFFER_TOO_SMALL (more than one).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442GetStatus(Q8_HANDLE hReader, int32_t *active);
/** @copydoc Q8_Sle4442GetStatus */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428GetStatus(Q8_HANDLE hReader, int32_t *active);

/**
 * SLE4442 reads: card command 'S' '3' INS B0, P1 zone (0 main, 1 protection,
 * 2 security), P2 address (low 8 bits), Le length (low 8 bits; none when
 * they are 0).  The bytes read go to data/dataLen.
 * @param hReader  the connection
 * @param address  the first byte to read, sent as P2 (low 8 bits)
 * @param length   the number of bytes, sent as Le (low 8 bits)
 * @param data     receives the bytes read
 * @param dataLen  its capacity on entry, the bytes written on Q8_OK
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (data or dataLen null),
 * Q8_E_INVALID_HANDLE, Q8_E_BUFFER_TOO_SMALL, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442ReadMainMemory(Q8_HANDLE hReader, uint32_t address,
                                                     uint32_t length, uint8_t *data,
                                                     uint32_t *dataLen);
/** @copydoc Q8_Sle4442ReadMainMemory */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442ReadProtectionMemory(Q8_HANDLE hReader, uint32_t address,
                                                           uint32_t length, uint8_t *data,
                                                           uint32_t *dataLen);
/** @copydoc Q8_Sle4442ReadMainMemory */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442ReadSecurityMemory(Q8_HANDLE hReader, uint32_t address,
                                                         uint32_t length, uint8_t *data,
                                                         uint32_t *dataLen);

/**
 * SLE4442 writes: card command 'S' '3' INS D0, P1 zone (0 main, 1
 * protection), P2 address (low 8 bits), Lc length and that many bytes of
 * data.  Only the low 8 bits of length count: 256 writes nothing, 258
 * writes 2 bytes.
 * @param hReader  the connection
 * @param address  the first byte to write, sent as P2 (low 8 bits)
 * @param length   the number of bytes, sent as Lc (low 8 bits)
 * @param data     the bytes to write
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (data null), Q8_E_INVALID_HANDLE,
 * card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442UpdateMainMemory(Q8_HANDLE hReader, uint32_t address,
                                                       uint32_t length, const uint8_t *data);
/** @copydoc Q8_Sle4442UpdateMainMemory */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442WriteProtectionMemory(Q8_HANDLE hReader, uint32_t address,
                                                            uint32_t length, const uint8_t *data);

/**
 * Presents the 3-byte PSC: 'S' '3' INS 20 P1 03 P2 01 Lc 3.  A null psc sends
 * the length byte without PSC bytes.
 * @param hReader  the connection
 * @param psc      the 3 bytes of the PSC, or null
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes (a wrong PSC).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442VerifyPSC(Q8_HANDLE hReader, const uint8_t *psc);

/**
 * Writes a new 3-byte PSC: 'S' '3' INS D0 P1 02 P2 01 Lc 3.  As VerifyPSC.
 * @param hReader  the connection
 * @param psc      the 3 bytes of the new PSC
 * @return As Q8_Sle4442VerifyPSC.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442UpdatePSC(Q8_HANDLE hReader, const uint8_t *psc);

/**
 * Writes the error counter (low 8 bits of counter): 'S' '3' INS D0 P1 02 P2 00.
 * @param hReader  the connection
 * @param counter  the counter byte (low 8 bits)
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442WriteErrorCounter(Q8_HANDLE hReader, uint32_t counter);

/**
 * SLE4428 reads: main memory 'S' '3' INS B0, protection bits 'S' '4' INS B0;
 * P1 = address bits 8..11 (bits 8..12 for the protection bits), P2 = low byte,
 * Le length (low 8 bits; none when they are 0).  data and dataLen may both
 * be null (the data are dropped).
 * @param hReader  the connection
 * @param address  the first byte to read
 * @param length   the number of bytes, sent as Le (low 8 bits)
 * @param data     receives the bytes read, or null
 * @param dataLen  its capacity on entry, the bytes written on Q8_OK; or null
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (data without dataLen),
 * Q8_E_INVALID_HANDLE, Q8_E_BUFFER_TOO_SMALL, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428ReadMainMemory(Q8_HANDLE hReader, uint32_t address,
                                                     uint32_t length, uint8_t *data,
                                                     uint32_t *dataLen);
/** @copydoc Q8_Sle4428ReadMainMemory */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428ReadProtectionBits(Q8_HANDLE hReader, uint32_t address,
                                                         uint32_t length, uint8_t *data,
                                                         uint32_t *dataLen);

/**
 * A plain write: P1 = address bits 8..11 (mask 0x0F).
 *
 * The three SLE4428 writes send 'S' '4' INS D0, P2 = address low byte, P1 =
 * address bits 8..15 ANDed with a mask of the function's own, then Lc length
 * (low 8 bits; none when they are 0) and that many bytes of data.  The three
 * differ in the mask alone, so the write mode travels in the address the
 * caller passes: bit 12 reaches the reader only through the data-comparison
 * mask, bit 13 only through the protection-bit mask.  For a card address as
 * it is (below 0x1000) the three send the same plain write.
 * @param hReader  the connection
 * @param address  the first byte to write
 * @param length   the number of bytes, sent as Lc (low 8 bits)
 * @param data     the bytes to write
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (data null), Q8_E_INVALID_HANDLE,
 * card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428WriteWithoutPB(Q8_HANDLE hReader, uint32_t address,
                                                     uint32_t length, const uint8_t *data);

/**
 * A write that also sets the protection bit of each byte: pass the card
 * address ORed with 0x2000 (P1 = address bits 8..15 & 0x2F, so bit 13 goes
 * out as P1 bit 5 and asks for the protection bit).  With the bare card
 * address the write goes out plain and the bytes stay unprotected.
 * @param hReader  the connection
 * @param address  the first byte to write, ORed with 0x2000
 * @param length   the number of bytes, sent as Lc (low 8 bits)
 * @param data     the bytes to write
 * @return As Q8_Sle4428WriteWithoutPB.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428WriteWithPB(Q8_HANDLE hReader, uint32_t address,
                                                  uint32_t length, const uint8_t *data);

/**
 * A write with data comparison (the card sets the protection bit of each
 * byte that equals the one given, and writes nothing): pass the card address
 * ORed with 0x1000 (P1 = address bits 8..15 & 0x1F, so bit 12 goes out as P1
 * bit 4).  With the bare card address the write goes out plain and changes
 * the bytes instead.
 * @param hReader  the connection
 * @param address  the first byte to compare, ORed with 0x1000
 * @param length   the number of bytes, sent as Lc (low 8 bits)
 * @param data     the bytes to compare the card's with
 * @return As Q8_Sle4428WriteWithoutPB.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428WriteWithDataComparison(Q8_HANDLE hReader, uint32_t address,
                                                              uint32_t length, const uint8_t *data);

/**
 * Presents the 2-byte PSC: 'S' '4' INS 20 P1 00 P2 00 Lc 2.  A null psc sends
 * the length byte without PSC bytes.
 * @param hReader  the connection
 * @param psc      the 2 bytes of the PSC, or null
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428VerifyPSC(Q8_HANDLE hReader, const uint8_t *psc);

/** @} */

/* ---- I2C memory cards -------------------------------------------------- */
/** @name I2C memory cards
 * @{ */

/**
 * Sends CM 'T' PM '0' with the card-type byte (low 8 bits of cardType).
 * @param hReader   the connection
 * @param cardType  the I2C card type byte (low 8 bits)
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cActivate(Q8_HANDLE hReader, uint32_t cardType);

/**
 * Sends CM 'T' PM '1'.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cDeactivate(Q8_HANDLE hReader);

/**
 * Sends CM 'T' PM '2'; *status receives the status digit as a character
 * ('0'..'9').
 * @param hReader  the connection
 * @param status   receives the status digit
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY
 * (no byte, or not a digit), Q8_E_BUFFER_TOO_SMALL (more than one).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cGetStatus(Q8_HANDLE hReader, uint8_t *status);

/**
 * Reads memory: 'T' '3' INS B0, P1 P2 = 16-bit address (high byte first),
 * Le length (low 8 bits; none when they are 0).  The bytes go to
 * data/dataLen; a null dataLen drops them.
 * @param hReader  the connection
 * @param address  the first byte to read (low 16 bits)
 * @param length   the number of bytes, sent as Le (low 8 bits)
 * @param data     receives the bytes read
 * @param dataLen  its capacity on entry, the bytes written on Q8_OK; or null
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (data null), Q8_E_INVALID_HANDLE,
 * Q8_E_BUFFER_TOO_SMALL, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cReadMemory(Q8_HANDLE hReader, uint32_t address, uint32_t length,
                                             uint8_t *data, uint32_t *dataLen);

/**
 * Writes memory: 'T' '3' INS D0, P1 P2 address, Lc length (low 8 bits; none
 * when they are 0) and that many bytes of data.
 * @param hReader  the connection
 * @param address  the first byte to write (low 16 bits)
 * @param length   the number of bytes, sent as Lc (low 8 bits)
 * @param data     the bytes to write
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (data null), Q8_E_INVALID_HANDLE,
 * card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cWriteMemory(Q8_HANDLE hReader, uint32_t address, uint32_t length,
                                              const uint8_t *data);

/** @} */

/* ---- Contactless ------------------------------------------------------- */
/** @name Contactless
 * @{ */

/**
 * Sends CM 0x60 PM '0' with byte1 and byte2 and activates the card in the
 * field; the card's answer goes to answer/answerLen.
 * @param hReader    the connection
 * @param answer     receives the card's answer, or null
 * @param answerLen  its capacity on entry, the bytes written on Q8_OK; or null
 * @param byte1      the first data byte (low 8 bits)
 * @param byte2      the second data byte (low 8 bits)
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (answer without answerLen),
 * Q8_E_INVALID_HANDLE, Q8_E_BUFFER_TOO_SMALL.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_RfcActivate(Q8_HANDLE hReader, uint8_t *answer, uint32_t *answerLen,
                                           uint32_t byte1, uint32_t byte2);

/**
 * Sends CM 0x60 PM '1'.
 * @param hReader  the connection
 * @return Q8_OK, Q8_E_INVALID_HANDLE.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_RfcDeactivate(Q8_HANDLE hReader);

/**
 * Sends CM 0x60 PM '2' and maps the two reply digits: '1''0' 0x10, '1''1'
 * 0x11, '1''2' 0x12, '2''0' 0x20, '2''1' 0x30, anything else 0xFF (Q8_OK).
 * @param hReader  the connection
 * @param status   receives the mapped status
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY
 * (fewer than 2 bytes), Q8_E_BUFFER_TOO_SMALL (more).
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_RfcGetStatus(Q8_HANDLE hReader, uint8_t *status);

/**
 * Sends CM 0x60 PM '4' (Type A) or '5' (Type B) with the apduLen bytes of
 * apdu; the card's response, status word included, goes to
 * response/responseLen.  apduLen is taken whole: every length from 1016 to
 * 0xFFFFFFFF is refused, none is cut.
 * @param hReader      the connection
 * @param apdu         the command APDU
 * @param apduLen      its length in bytes, at most 1015
 * @param response     receives the response and its status word
 * @param responseLen  its capacity on entry, the bytes written on Q8_OK
 * @return Q8_OK, Q8_E_INVALID_PARAMETER (a pointer null), Q8_E_INVALID_HANDLE,
 * Q8_E_DATA_TOO_LONG (APDU over 1015 bytes; nothing sent),
 * Q8_E_BUFFER_TOO_SMALL.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_TypeACpuTransmit(Q8_HANDLE hReader, const uint8_t *apdu,
                                                uint32_t apduLen, uint8_t *response,
                                                uint32_t *responseLen);
/** @copydoc Q8_TypeACpuTransmit */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_TypeBCpuTransmit(Q8_HANDLE hReader, const uint8_t *apdu,
                                                uint32_t apduLen, uint8_t *response,
                                                uint32_t *responseLen);

/** @} */

/* ---- Mifare Classic ---------------------------------------------------- */
/** @name Mifare Classic
 * All are card commands 0x60 '3'.  passwordSelect zero sends P1 01, non-zero
 * P1 00.  Values travel least significant byte first.  Every one returns
 * Q8_OK, Q8_E_INVALID_HANDLE or a card status code; the pointer checks are
 * named per function.
 * @{ */

/**
 * Authenticates the sector with the 6-byte key: INS 20, P1 selector, P2
 * sector, Lc 6.  A null password sends the length byte without key bytes.
 * @param hReader         the connection
 * @param sector          the sector, sent as P2 (low 8 bits)
 * @param passwordSelect  which key: zero sends P1 01, non-zero P1 00
 * @param password        the 6 bytes of the key, or null
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfVerifyPassword(Q8_HANDLE hReader, uint32_t sector,
                                                int32_t passwordSelect, const uint8_t *password);

/**
 * Writes a new key to the sector's trailer: INS D5, P1 00, P2 sector, Lc 6.
 * @param hReader   the connection
 * @param sector    the sector, sent as P2 (low 8 bits)
 * @param password  the 6 bytes of the new key
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfUpdatePassword(Q8_HANDLE hReader, uint32_t sector,
                                                const uint8_t *password);

/**
 * Authenticates the sector with the key stored in the reader: INS 21, P1
 * selector, P2 sector.
 * @param hReader         the connection
 * @param sector          the sector, sent as P2 (low 8 bits)
 * @param passwordSelect  which key: zero sends P1 01, non-zero P1 00
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfLoadPassword(Q8_HANDLE hReader, uint32_t sector,
                                              int32_t passwordSelect);

/**
 * Stores a key in the reader for the sector: INS D0, P1 selector, P2 sector,
 * Lc 6.
 * @param hReader         the connection
 * @param sector          the sector, sent as P2 (low 8 bits)
 * @param passwordSelect  which key: zero sends P1 01, non-zero P1 00
 * @param password        the 6 bytes of the key, or null
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfDownloadPassword(Q8_HANDLE hReader, uint32_t sector,
                                                  int32_t passwordSelect, const uint8_t *password);

/**
 * Reads block data: INS B0, P1 sector, P2 block, Le length (low 8 bits; none
 * when they are 0); the bytes go to data/dataLen.  Q8_E_INVALID_PARAMETER
 * when data or dataLen is null; Q8_E_BUFFER_TOO_SMALL.
 * @param hReader  the connection
 * @param sector   the sector, sent as P1 (low 8 bits)
 * @param block    the block within it, sent as P2 (low 8 bits)
 * @param length   the number of bytes, sent as Le (low 8 bits)
 * @param data     receives the bytes read
 * @param dataLen  its capacity on entry, the bytes written on Q8_OK
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE,
 * Q8_E_BUFFER_TOO_SMALL, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfReadSector(Q8_HANDLE hReader, uint32_t sector, uint32_t block,
                                            uint32_t length, uint8_t *data, uint32_t *dataLen);

/**
 * Writes block data: INS D1, P1 sector, P2 block, Lc length (low 8 bits;
 * none when they are 0) and that many bytes of data.
 * Q8_E_INVALID_PARAMETER when data is null.
 * @param hReader  the connection
 * @param sector   the sector, sent as P1 (low 8 bits)
 * @param block    the block within it, sent as P2 (low 8 bits)
 * @param length   the number of bytes, sent as Lc (low 8 bits)
 * @param data     the bytes to write
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, card status
 * codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfWriteSector(Q8_HANDLE hReader, uint32_t sector, uint32_t block,
                                             uint32_t length, const uint8_t *data);

/**
 * Makes the block a value block holding value: INS D2, P1 sector, P2 block.
 * @param hReader  the connection
 * @param sector   the sector, sent as P1 (low 8 bits)
 * @param block    the block within it, sent as P2 (low 8 bits)
 * @param value    the value it holds
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfInitializeValue(Q8_HANDLE hReader, uint32_t sector, uint32_t block,
                                                 int32_t value);

/**
 * Reads a value block: INS B1; *value receives exactly four reply bytes.
 * Q8_E_INVALID_PARAMETER when value is null; Q8_E_BAD_REPLY for fewer than
 * four bytes, Q8_E_BUFFER_TOO_SMALL for more.
 * @param hReader  the connection
 * @param sector   the sector, sent as P1 (low 8 bits)
 * @param block    the block within it, sent as P2 (low 8 bits)
 * @param value    receives the value
 * @return Q8_OK, Q8_E_INVALID_PARAMETER, Q8_E_INVALID_HANDLE, Q8_E_BAD_REPLY,
 * Q8_E_BUFFER_TOO_SMALL, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfReadValue(Q8_HANDLE hReader, uint32_t sector, uint32_t block,
                                           int32_t *value);

/**
 * Adds value to a value block: INS D3.
 * @param hReader  the connection
 * @param sector   the sector, sent as P1 (low 8 bits)
 * @param block    the block within it, sent as P2 (low 8 bits)
 * @param value    the amount to add
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfIncrementValue(Q8_HANDLE hReader, uint32_t sector, uint32_t block,
                                                int32_t value);

/**
 * Subtracts value from a value block: INS D4.
 * @param hReader  the connection
 * @param sector   the sector, sent as P1 (low 8 bits)
 * @param block    the block within it, sent as P2 (low 8 bits)
 * @param value    the amount to subtract
 * @return Q8_OK, Q8_E_INVALID_HANDLE, card status codes.
 */
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfDecrementValue(Q8_HANDLE hReader, uint32_t sector, uint32_t block,
                                                int32_t value);

/** @} */

#ifdef __cplusplus
}
#endif

#endif /* Q8API_H */
