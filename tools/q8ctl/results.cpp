// Every result code by name, with what it means and what to do.  The names
// and meanings are the header's list (q8api_results.h); what to do next is
// q8ctl's own advice, and the build stops when a code of the list has none.
// Device errors carry the reader's own error digits: what they mean is the
// reader's affair, so the advice points at its manual, and under --virtual
// ReportResult adds what the emulator means by them.

#include <vector>

#include "cli.h"
#include "q8api_results.h"

namespace q8ctl {

namespace {

constexpr const char kDeviceAdvice[] =
    "see the reader's manual for these digits (q8ctl --virtual codes lists the emulator's)";

// What to do next after a code; null for a code q8ctl has no advice for.
constexpr const char* NextStep(Q8_RESULT code) {
    switch (code) {
        case Q8_OK: return "nothing to do";
        case Q8_E_PORT_UNAVAILABLE:
            return "check the port number or device path, its permissions, and that no other "
                   "program uses it";
        case Q8_E_CONNECT_FAILED:
            return "check cable, power, baud rate (--baud) and reader address (--address)";
        case Q8_E_BAD_REPLY:
            return "retry; if it persists, check the line for noise and that the reader fits "
                   "this command";
        case Q8_E_TIMEOUT:
            return "check the cable and that the reader is powered; a long card operation may "
                   "need a retry";
        case Q8_E_COMM_FAILURE:
            return "check the adapter is still plugged in and the baud rate is one the port "
                   "supports";
        case Q8_E_BUFFER_TOO_SMALL: return "give a larger buffer or length";
        case Q8_E_INVALID_HANDLE:
            return "connect first; a handle is valid from Q8_Connect until Q8_Disconnect";
        case Q8_E_DATA_TOO_LONG: return "send less data per command";
        case Q8_E_OUT_OF_MEMORY: return "free memory and connect again";
        case Q8_E_INVALID_PARAMETER:
            return "check the command's arguments (mode, position, lengths) against what the "
                   "reader accepts";
        case Q8_E_DEVICE_00:
        case Q8_E_DEVICE_02:
        case Q8_E_DEVICE_03:
        case Q8_E_DEVICE_05:
        case Q8_E_DEVICE_10:
        case Q8_E_DEVICE_12:
        case Q8_E_DEVICE_13:
        case Q8_E_DEVICE_14:
        case Q8_E_DEVICE_40:
        case Q8_E_DEVICE_41:
        case Q8_E_DEVICE_43:
        case Q8_E_DEVICE_45:
        case Q8_E_DEVICE_50:
        case Q8_E_DEVICE_51:
        case Q8_E_DEVICE_60:
        case Q8_E_DEVICE_61:
        case Q8_E_DEVICE_65:
        case Q8_E_DEVICE_66:
        case Q8_E_DEVICE_67:
        case Q8_E_DEVICE_68:
        case Q8_E_DEVICE_69:
        case Q8_E_DEVICE_A1:
        case Q8_E_DEVICE_A2:
        case Q8_E_DEVICE_B0: return kDeviceAdvice;
        case Q8_E_CARD_STATUS:
            return "the card refused the command: check the command against the card's "
                   "documentation";
        case Q8_E_CARD_6F01:
            return "a memory card wants its PSC presented first; a Mifare card wants the sector "
                   "authenticated with a right key";
        case Q8_E_CARD_6F02:
            return "a memory card's error counter is used up (the card is locked); on a Mifare "
                   "card the access bits forbid it";
        case Q8_E_CARD_6B00: return "use an address within the card's memory";
        case Q8_E_CARD_6700: return "check the length of the data or of the read";
        default: return nullptr;
    }
}

#define Q8CTL_ADVICE_FOR(name, value, meaning) \
    static_assert(NextStep(name) != nullptr, "q8ctl has no next step for " #name);
Q8_RESULT_LIST(Q8CTL_ADVICE_FOR)
#undef Q8CTL_ADVICE_FOR

#define Q8CTL_RESULT(name, value, meaning) {name, #name, meaning, NextStep(name)},
const std::vector<ResultInfo> kResults = {Q8_RESULT_LIST(Q8CTL_RESULT)};
#undef Q8CTL_RESULT

}  // namespace

const std::vector<ResultInfo>& AllResults() { return kResults; }

ResultInfo DescribeResult(Q8_RESULT code) {
    for (const ResultInfo& r : kResults)
        if (r.code == code) return r;
    return {code, "unknown result", "a code q8api.h does not list",
            "report it: this tool may be older than the library"};
}

}  // namespace q8ctl
