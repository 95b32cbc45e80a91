/*
 * Wraps a body into a frame, with the XOR check computed last because it covers every byte before
 * it.
 */
#include "wire.h"

#include <cstring>

namespace q8emu {

uint8_t Bcc(const uint8_t* p, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i < n; ++i) x ^= p[i];
    return x;
}

size_t EncodeFrame(uint8_t addr, const uint8_t* body, size_t bodyLen, uint8_t* out) {
    out[0] = kStx;
    out[kAddrAt] = addr;
    out[kLenHighAt] = static_cast<uint8_t>(bodyLen >> 8);
    out[kLenLowAt] = static_cast<uint8_t>(bodyLen & 0xFF);
    // An empty body may come as a null pointer, which memcpy must not get.
    if (bodyLen != 0) std::memcpy(out + kTypeAt, body, bodyLen);
    out[kTypeAt + bodyLen] = kEtx;
    const size_t total = bodyLen + kFrameOverhead;
    // For a 3-byte body, bytes 0..7 are summed into byte 8.
    out[total - 1] = Bcc(out, total - 1);
    return total;
}

}  // namespace q8emu
