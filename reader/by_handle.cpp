/*
 * Resolves a handle to a counted reader reference and runs one transaction on that reader's
 * channel, with SendPlainByHandle, SendApduByHandle and QueryExact all going through
 * SendCommandByHandle.
 */
#include "by_handle.h"

#include "link/transaction.h"
#include "registry.h"

namespace q8 {

Q8_RESULT SendCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, const uint8_t* data,
                              uint32_t dataLen, uint8_t* out, uint32_t* outLen,
                              ReaderStatus* status) {
    // The reference lasts until the return, so a disconnect on another thread cannot free the
    // reader while its channel is in use.
    const ReaderRef reader = FindReader(handle);
    if (!reader) return Q8_E_INVALID_HANDLE;
    return SendCommand(reader->channel(), cm, pm, data, dataLen, out, outLen, status);
}

Q8_RESULT SendCardCommandByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                                  uint8_t p2, uint8_t n, const uint8_t* data, uint8_t* out,
                                  uint32_t* outLen) {
    const ReaderRef reader = FindReader(handle);
    if (!reader) return Q8_E_INVALID_HANDLE;
    return SendCardCommand(reader->channel(), cm, pm, ins, p1, p2, n, data, out, outLen);
}

Q8_RESULT SendPlainByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm) {
    return SendCommandByHandle(handle, cm, pm, nullptr, 0, nullptr, nullptr, nullptr);
}

Q8_RESULT SendApduByHandle(Q8_HANDLE handle, uint8_t cm, uint8_t pm, const uint8_t* apdu,
                           uint32_t apduLen, uint8_t* response, uint32_t* responseLen) {
    // Nulls are refused here because SendCommandByHandle also serves SendPlainByHandle, which
    // passes null for a reply it does not want.
    if (apdu == nullptr || response == nullptr || responseLen == nullptr)
        return Q8_E_INVALID_PARAMETER;
    return SendCommandByHandle(handle, cm, pm, apdu, apduLen, response, responseLen, nullptr);
}

Q8_RESULT QueryExact(Q8_HANDLE handle, uint8_t cm, uint8_t pm, uint8_t* out, uint32_t expected) {
    uint8_t reply[16];
    uint32_t count = expected;
    // Checked before sending, since count tells the transaction how much reply can hold: expected
    // 17 would overrun its 16 bytes.
    if (expected > sizeof reply) return Q8_E_BUFFER_TOO_SMALL;
    const Q8_RESULT r = SendCommandByHandle(handle, cm, pm, nullptr, 0, reply, &count, nullptr);
    if (r != Q8_OK) return r;
    if (count != expected) return Q8_E_BAD_REPLY;
    // Copied only once the count matches, so a failed query leaves out as it was.
    for (uint32_t i = 0; i < expected; ++i) out[i] = reply[i];
    return Q8_OK;
}

}  // namespace q8
