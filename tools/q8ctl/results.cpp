// Every result code of q8api.h by name, with what it means and what to do.
// Device errors carry the reader's own error digits: what they mean is the
// reader's affair, so the text says which digits came back, and under
// --virtual ReportResult adds what the emulator means by them.

#include <vector>

#include "cli.h"

namespace q8ctl {

namespace {

#define Q8CTL_DEVICE(code, digits)                                                       \
    {                                                                                    \
        code, #code, "the reader refused the command with error digits " digits,         \
            "see the reader's manual for these digits (q8ctl --virtual codes lists the " \
            "emulator's)"                                                                \
    }

const std::vector<ResultInfo> kResults = {
    {Q8_OK, "Q8_OK", "the operation succeeded", "nothing to do"},
    {Q8_E_PORT_UNAVAILABLE, "Q8_E_PORT_UNAVAILABLE",
     "the serial port does not exist, may not be opened, or another connection holds it",
     "check the port number or device path, its permissions, and that no other program uses it"},
    {Q8_E_CONNECT_FAILED, "Q8_E_CONNECT_FAILED",
     "the port opened, but no reader answered the connect command",
     "check cable, power, baud rate (--baud) and reader address (--address)"},
    {Q8_E_BAD_REPLY, "Q8_E_BAD_REPLY",
     "the reader's reply was damaged, of an unknown type, or not what this call expects",
     "retry; if it persists, check the line for noise and that the reader fits this command"},
    {Q8_E_TIMEOUT, "Q8_E_TIMEOUT",
     "the reader did not acknowledge the command, or did not complete its reply, twice",
     "check the cable and that the reader is powered; a long card operation may need a retry"},
    {Q8_E_COMM_FAILURE, "Q8_E_COMM_FAILURE",
     "the port could not be configured, purged, read or written, or the reader gave unknown error "
     "digits",
     "check the adapter is still plugged in and the baud rate is one the port supports"},
    {Q8_E_BUFFER_TOO_SMALL, "Q8_E_BUFFER_TOO_SMALL",
     "the reply carried more data than the buffer holds", "give a larger buffer or length"},
    {Q8_E_INVALID_HANDLE, "Q8_E_INVALID_HANDLE",
     "the reader handle is null or not an open connection",
     "connect first; a handle is valid from Q8_Connect until Q8_Disconnect"},
    {Q8_E_DATA_TOO_LONG, "Q8_E_DATA_TOO_LONG",
     "the command would not fit in one frame, or the reply announced more than a frame holds",
     "send less data per command"},
    {Q8_E_OUT_OF_MEMORY, "Q8_E_OUT_OF_MEMORY", "the library could not allocate the reader object",
     "free memory and connect again"},
    {Q8_E_INVALID_PARAMETER, "Q8_E_INVALID_PARAMETER",
     "a required pointer was null, or the reader refused a parameter (error digits '0''1' or "
     "'0''4')",
     "check the command's arguments (mode, position, lengths) against what the reader accepts"},
    Q8CTL_DEVICE(Q8_E_DEVICE_00, "'0''0'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_02, "'0''2'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_03, "'0''3' or '6''2'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_05, "'0''5'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_10, "'1''0'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_12, "'1''2'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_13, "'1''3'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_14, "'1''4'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_40, "'4''0'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_41, "'4''1'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_43, "'4''3'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_45, "'4''5'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_50, "'5''0'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_51, "'5''1'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_60, "'6''0'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_61, "'6''1'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_65, "'6''5'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_66, "'6''6'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_67, "'6''7'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_68, "'6''8'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_69, "'6''9'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_A1, "'A''0'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_A2, "'A''1'"),
    Q8CTL_DEVICE(Q8_E_DEVICE_B0, "'B''0'"),
    {Q8_E_CARD_STATUS, "Q8_E_CARD_STATUS",
     "the card answered with a status word other than 90 00 and those below",
     "the card refused the command: check the command against the card's documentation"},
    {Q8_E_CARD_6F01, "Q8_E_CARD_6F01", "the card answered 6F 01",
     "a memory card wants its PSC presented first; a Mifare card wants the sector authenticated "
     "with a right key"},
    {Q8_E_CARD_6F02, "Q8_E_CARD_6F02", "the card answered 6F 02",
     "a memory card's error counter is used up (the card is locked); on a Mifare card the access "
     "bits forbid it"},
    {Q8_E_CARD_6B00, "Q8_E_CARD_6B00",
     "the card answered 6B 00: wrong parameters (address or offset)",
     "use an address within the card's memory"},
    {Q8_E_CARD_6700, "Q8_E_CARD_6700", "the card answered 67 00: wrong length",
     "check the length of the data or of the read"},
};

#undef Q8CTL_DEVICE

}  // namespace

const std::vector<ResultInfo>& AllResults() { return kResults; }

ResultInfo DescribeResult(Q8_RESULT code) {
    for (const ResultInfo& r : kResults)
        if (r.code == code) return r;
    return {code, "unknown result", "a code q8api.h does not list",
            "report it: this tool may be older than the library"};
}

}  // namespace q8ctl
