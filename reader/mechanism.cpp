// The reader itself: status record, sensor block, initialise, move the card,
// insertion control.  Each is one plain command without data.
#include "by_handle.h"

using namespace q8;

namespace {
constexpr uint32_t kSensorBlockSize = 12;
}

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetCRStatus(Q8_HANDLE hReader, ReaderStatus* outStatus) {
    if (outStatus == nullptr) return Q8_E_INVALID_PARAMETER;
    return SendCommandByHandle(hReader, '1', '0', nullptr, 0, nullptr, nullptr, outStatus);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_GetSenserDetail(Q8_HANDLE hReader, uint8_t* outSensors) {
    // A short block is copied as far as it goes before it is refused, so the
    // caller's buffer is the reply buffer itself.
    uint32_t count = kSensorBlockSize;
    const Q8_RESULT r =
        SendCommandByHandle(hReader, '1', '1', nullptr, 0, outSensors, &count, nullptr);
    if (r != Q8_OK) return r;
    return count == kSensorBlockSize ? Q8_OK : Q8_E_BAD_REPLY;
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Initialize(Q8_HANDLE hReader, uint32_t mode, uint32_t modeFlag,
                                          uint8_t* outBuf, uint32_t* outLen) {
    if (outBuf != nullptr && outLen == nullptr) return Q8_E_INVALID_PARAMETER;
    const uint8_t pm = static_cast<uint8_t>(mode + (modeFlag != 0 ? 4 : 0));
    return SendCommandByHandle(hReader, '0', pm, nullptr, 0, outBuf, outLen, nullptr);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MoveCard(Q8_HANDLE hReader, uint32_t position) {
    return SendCommandByHandle(hReader, '2', static_cast<uint8_t>(position), nullptr, 0, nullptr,
                               nullptr, nullptr);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_PermitInsertion(Q8_HANDLE hReader) {
    return SendCommandByHandle(hReader, '3', '0', nullptr, 0, nullptr, nullptr, nullptr);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_DenieInsertion(Q8_HANDLE hReader) {
    return SendCommandByHandle(hReader, '3', '1', nullptr, 0, nullptr, nullptr, nullptr);
}

}  // extern "C"
