// The contactless interface (0x60): activation, status and the Type A and
// Type B APDU exchanges, which differ in the parameter code alone.
#include "link/trace.h"
#include "link/command_codes.h"
#include "reader/by_handle.h"

using namespace q8;

namespace {

constexpr uint8_t kRf = cm::kRf;

// The status pairs of this query have their own table: not the card-type one.
uint8_t StatusCode(uint8_t first, uint8_t second) {
    // The second digit goes into the low nibble, so '1','2' becomes 0x10 | 2 = 0x12. A pair such
    // as '1','3' fits none of the cases and ends as 0xFF.
    if (first == '1' && second >= '0' && second <= '2')
        return static_cast<uint8_t>(0x10 | (second - '0'));
    if (first == '2' && second == '0') return 0x20;
    if (first == '2' && second == '1') return 0x30;
    // An unknown pair is not an error: Status still returns Q8_OK, so a caller has to test the
    // value for 0xFF.
    return 0xFF;
}

Q8_RESULT Status(Q8_HANDLE h, uint8_t* status) {
    if (status == nullptr) return Q8_E_INVALID_PARAMETER;
    uint8_t pair[2];
    const Q8_RESULT r = QueryExact(h, kRf, pm::kCardStatus, pair, 2);
    if (r != Q8_OK) return r;
    *status = StatusCode(pair[0], pair[1]);
    return Q8_OK;
}

// The two exchanges' call lines.
Q8_RESULT TracedTransmit(const char* function, Q8_HANDLE h, uint8_t pm, const uint8_t* apdu,
                         uint32_t apduLen, uint8_t* response, uint32_t* responseLen) {
    // The name comes in as a parameter because __func__ here would name this helper and not the
    // exported function.
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceBytes("apdu", apdu, apduLen), TraceUnsigned("apduLen", apduLen),
                         TraceOutput("response", response),
                         TraceCount("responseLen", responseLen, response != nullptr));
    });
    return trace.Return(SendApduByHandle(h, kRf, pm, apdu, apduLen, response, responseLen));
}

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_RfcActivate(Q8_HANDLE h, uint8_t* answer, uint32_t* answerLen,
                                           uint32_t byte1, uint32_t byte2) {
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceOutput("answer", answer),
                         TraceCount("answerLen", answerLen, answer != nullptr),
                         TraceUnsigned("byte1", byte1), TraceUnsigned("byte2", byte2));
    });
    if (answer != nullptr && answerLen == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    const uint8_t data[2] = {static_cast<uint8_t>(byte1), static_cast<uint8_t>(byte2)};
    return trace.Return(
        SendCommandByHandle(h, kRf, pm::kActivate, data, 2, answer, answerLen, nullptr));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_RfcDeactivate(Q8_HANDLE h) {
    const TraceCall trace(__func__, h);
    return trace.Return(SendPlainByHandle(h, kRf, pm::kDeactivate));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_RfcGetStatus(Q8_HANDLE h, uint8_t* status) {
    const TraceCall trace(__func__, h, [&] { return TraceArgs(TraceOutput("status", status)); });
    return trace.Return(Status(h, status));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_TypeACpuTransmit(Q8_HANDLE h, const uint8_t* apdu, uint32_t apduLen,
                                                uint8_t* response, uint32_t* responseLen) {
    return TracedTransmit(__func__, h, pm::kTypeA, apdu, apduLen, response, responseLen);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_TypeBCpuTransmit(Q8_HANDLE h, const uint8_t* apdu, uint32_t apduLen,
                                                uint8_t* response, uint32_t* responseLen) {
    return TracedTransmit(__func__, h, pm::kTypeB, apdu, apduLen, response, responseLen);
}

}  // extern "C"
