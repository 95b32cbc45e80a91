// Contact CPU cards ('Q') and SAM modules ('R'): activation and warm reset
// through one routine, status, APDU exchange, SAM selection.
#include <cstring>

#include "link/trace.h"
#include "link/command_codes.h"
#include "reader/by_handle.h"

using namespace q8;

namespace {

// Builds the commands for the two contact card kinds and hands them to the reader by handle, with
// cm telling the kinds apart and pm naming the operation. The exported functions are thin: they
// choose those two bytes and pass on, and every result leaves through a TraceCall's Return.
// Activation yields the transmit code that the caller keeps and gives to Q8_CpuTransmit later, so
// activation comes first. No state is held here between calls.
constexpr uint8_t kCpu = cm::kCpu;
constexpr uint8_t kSam = cm::kSam;
// SAM 1 travels as 0x30, the digit '0', and SAM 2 as 0x31. SamStatus subtracts the same offset
// that Q8_SamSelect adds, so the two must change together.
constexpr uint8_t kSamOffset = 0x2F;          // SAM n travels as n + 0x2F
constexpr uint32_t kActivationReplyMax = 33;  // the protocol byte and at most 32 ATR bytes

// Activation and warm reset: the first reply byte gives the transmit code,
// the rest is the answer to reset.
Q8_RESULT ActivateContactCard(Q8_HANDLE hReader, uint8_t cm, uint8_t pm, uint32_t option,
                              uint8_t* transmitCode, uint8_t* atr, uint32_t* atrLen) {
    // A null atr is allowed and means that the caller wants the transmit code alone. Once this
    // test has passed, a non-null atr implies a usable atrLen, which the size check below relies
    // on.
    if ((atr != nullptr && atrLen == nullptr) || transmitCode == nullptr)
        return Q8_E_INVALID_PARAMETER;
    // Just the low byte of the option counts: 0x130 is treated as 0x30, and 0x100 as 0.
    const uint8_t optionByte = static_cast<uint8_t>(option);
    // Values below 0x30 mean "no option", and the command then goes out without a data byte. Warm
    // reset depends on this, since it passes 0.
    const bool sendOption = optionByte >= 0x30;
    uint8_t reply[kActivationReplyMax];
    uint32_t count = sizeof reply;
    // count goes in as the capacity of reply and is read afterwards as the number of bytes
    // received.
    const Q8_RESULT r = SendCommandByHandle(hReader, cm, pm, sendOption ? &optionByte : nullptr,
                                            sendOption ? 1 : 0, reply, &count, nullptr);
    if (r != Q8_OK) return r;
    // An empty reply has to be refused before reply[0] is read, and it would also make count - 1
    // wrap around.
    if (count == 0) return Q8_E_BAD_REPLY;
    // The protocol digit is checked before any output is written, so a malformed reply leaves the
    // caller's variables as they were. '0' becomes transmit code '3' and '1' becomes '4'.
    if (reply[0] != '0' && reply[0] != '1') return Q8_E_BAD_REPLY;
    *transmitCode = (reply[0] == '0') ? '3' : '4';  // written even when the ATR will not fit

    if (atr == nullptr) return Q8_OK;
    // A reply of the protocol digit alone gives n = 0: the count says that
    // no answer to reset came, rather than keeping the capacity.
    const uint32_t n = count - 1;
    // By now the reader has answered the command, so this result concerns the caller's buffer and
    // not the card. The transmit code is already set, while atr and *atrLen stay untouched. With a
    // reply of 5 bytes n is 4, and a capacity of 3 ends here.
    if (*atrLen < n) return Q8_E_BUFFER_TOO_SMALL;
    // Skips the protocol digit, so atr starts at the first byte of the answer to reset.
    std::memcpy(atr, reply + 1, n);
    *atrLen = n;
    return Q8_OK;
}

bool IsStatusByte(uint8_t b) { return b >= '0' && b <= '2'; }

Q8_RESULT CpuStatus(Q8_HANDLE hReader, uint8_t* status) {
    if (status == nullptr) return Q8_E_INVALID_PARAMETER;
    uint8_t b;
    // b has no value until the query succeeds, so the result must be tested before the byte is
    // looked at.
    const Q8_RESULT r = QueryExact(hReader, kCpu, pm::kCardStatus, &b, 1);
    if (r != Q8_OK) return r;
    if (!IsStatusByte(b)) return Q8_E_BAD_REPLY;
    *status = b;
    return Q8_OK;
}

Q8_RESULT SamStatus(Q8_HANDLE hReader, uint8_t* status, uint8_t* samNumber) {
    if (status == nullptr || samNumber == nullptr) return Q8_E_INVALID_PARAMETER;
    uint8_t b[2];
    // The reply is two bytes: the status digit, then the SAM number in its wire form. A second
    // byte of 0x31 is reported as SAM 2.
    const Q8_RESULT r = QueryExact(hReader, kSam, pm::kCardStatus, b, 2);
    if (r != Q8_OK) return r;
    // Both outputs are written after this check, so a failed call changes neither of them.
    if (!IsStatusByte(b[0])) return Q8_E_BAD_REPLY;
    *status = b[0];
    *samNumber = static_cast<uint8_t>(b[1] - kSamOffset);
    return Q8_OK;
}

// Activation and warm reset with their call lines; a warm reset has no option.
Q8_RESULT TracedActivation(const char* function, Q8_HANDLE hReader, uint8_t cm, uint8_t pm,
                           const uint32_t* option, uint8_t* transmitCode, uint8_t* atr,
                           uint32_t* atrLen) {
    // function is the exported function's __func__, handed down so that the call line names what
    // the caller called and not this helper.
    const TraceCall trace(function, hReader, [&] {
        return TraceArgs(TraceOutput("transmitCode", transmitCode), TraceOutput("atr", atr),
                         TraceCount("atrLen", atrLen, atr != nullptr),
                         option != nullptr ? TraceUnsigned("option", *option) : TraceAbsent());
    });
    // A null option marks a warm reset: the trace shows the argument as absent, and the 0 passed
    // here falls below 0x30, so no option byte is sent.
    return trace.Return(ActivateContactCard(hReader, cm, pm, option != nullptr ? *option : 0,
                                            transmitCode, atr, atrLen));
}

// The CPU card's and the SAM's exchange with their call lines.
Q8_RESULT TracedTransmit(const char* function, Q8_HANDLE hReader, uint8_t cm, uint8_t pm,
                         uint32_t transmitCode, const uint8_t* apdu, uint32_t apduLen,
                         uint8_t* response, uint32_t* responseLen) {
    const TraceCall trace(function, hReader, [&] {
        return TraceArgs(TraceUnsigned("transmitCode", transmitCode),
                         TraceBytes("apdu", apdu, apduLen), TraceUnsigned("apduLen", apduLen),
                         TraceOutput("response", response),
                         TraceCount("responseLen", responseLen, response != nullptr));
    });
    // The transmit code itself is not passed on here; pm is what selects the exchange. The CPU
    // path derives pm from the code, the SAM path uses a fixed one.
    return trace.Return(SendApduByHandle(hReader, cm, pm, apdu, apduLen, response, responseLen));
}

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuActivate(Q8_HANDLE hReader, uint8_t* transmitCode, uint8_t* atr,
                                           uint32_t* atrLen, uint32_t option) {
    return TracedActivation(__func__, hReader, kCpu, pm::kActivate, &option, transmitCode, atr,
                            atrLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuWarmReset(Q8_HANDLE hReader, uint8_t* transmitCode, uint8_t* atr,
                                            uint32_t* atrLen) {
    return TracedActivation(__func__, hReader, kCpu, pm::kWarmReset, nullptr, transmitCode, atr,
                            atrLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuDeactivate(Q8_HANDLE hReader) {
    const TraceCall trace(__func__, hReader);
    return trace.Return(SendPlainByHandle(hReader, kCpu, pm::kDeactivate));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuGetStatus(Q8_HANDLE hReader, uint8_t* status) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceOutput("status", status)); });
    return trace.Return(CpuStatus(hReader, status));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_CpuTransmit(Q8_HANDLE hReader, uint32_t transmitCode,
                                           const uint8_t* apdu, uint32_t apduLen, uint8_t* response,
                                           uint32_t* responseLen) {
    // The code that activation returned, '3' or '4', becomes the PM byte as it stands, cut to
    // eight bits. The trace gets the full 32-bit value.
    return TracedTransmit(__func__, hReader, kCpu, static_cast<uint8_t>(transmitCode), transmitCode,
                          apdu, apduLen, response, responseLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamActivate(Q8_HANDLE hReader, uint8_t* transmitCode, uint8_t* atr,
                                           uint32_t* atrLen, uint32_t option) {
    return TracedActivation(__func__, hReader, kSam, pm::kActivate, &option, transmitCode, atr,
                            atrLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamWarmReset(Q8_HANDLE hReader, uint8_t* transmitCode, uint8_t* atr,
                                            uint32_t* atrLen) {
    return TracedActivation(__func__, hReader, kSam, pm::kWarmReset, nullptr, transmitCode, atr,
                            atrLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamDeactivate(Q8_HANDLE hReader) {
    const TraceCall trace(__func__, hReader);
    return trace.Return(SendPlainByHandle(hReader, kSam, pm::kDeactivate));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamGetStatus(Q8_HANDLE hReader, uint8_t* status,
                                            uint8_t* samNumber) {
    const TraceCall trace(__func__, hReader, [&] {
        return TraceArgs(TraceOutput("status", status), TraceOutput("samNumber", samNumber));
    });
    return trace.Return(SamStatus(hReader, status, samNumber));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamTransmit(Q8_HANDLE hReader, uint32_t transmitCode,
                                           const uint8_t* apdu, uint32_t apduLen, uint8_t* response,
                                           uint32_t* responseLen) {
    // The SAM exchange always goes out as PM '3'.
    return TracedTransmit(__func__, hReader, kSam, pm::kSamTransmit, transmitCode, apdu, apduLen,
                          response, responseLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_SamSelect(Q8_HANDLE hReader, uint32_t samNumber) {
    const TraceCall trace(__func__, hReader,
                          [&] { return TraceArgs(TraceUnsigned("samNumber", samNumber)); });
    // Cut to one byte after the addition, the reverse of the conversion in SamStatus.
    const uint8_t wire = static_cast<uint8_t>(samNumber + kSamOffset);
    return trace.Return(
        SendCommandByHandle(hReader, kSam, pm::kSamSelect, &wire, 1, nullptr, nullptr, nullptr));
}

}  // extern "C"
