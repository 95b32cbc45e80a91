// Mifare Classic: every operation is one card command 0x60 '3'.  The key
// operations carry the sector in P2 (P1 holds the key selector), the block
// and value operations carry it in P1 with the block in P2.
#include "link/trace.h"
#include "link/command_codes.h"
#include "reader/by_handle.h"

using namespace q8;

namespace {

constexpr uint8_t kRf = cm::kRf;
constexpr uint8_t kMifare = pm::kMifare;
// Used for both the length byte of the frame and the span masked in the call line, so a non-null
// password must point to six bytes.
constexpr uint8_t kKeySize = 6;

// The sense is inverted: a passwordSelect of 0 becomes 0x01 on the wire, and any other value,
// negative ones included, becomes 0x00.
uint8_t Selector(int32_t passwordSelect) { return passwordSelect == 0 ? 0x01 : 0x00; }
// Keeps the low eight bits. ValueCommand relies on this to cut one byte out of each shifted value.
uint8_t Byte(uint32_t v) { return static_cast<uint8_t>(v); }

// For operations that return no data, hence the two nulls at the end. The reads call
// SendCardCommandByHandle themselves because they need a reply buffer.
Q8_RESULT Command(Q8_HANDLE h, uint8_t ins, uint8_t p1, uint8_t p2, uint8_t n,
                  const uint8_t* data) {
    return SendCardCommandByHandle(h, kRf, kMifare, ins, p1, p2, n, data, nullptr, nullptr);
}

// Values travel least significant byte first.
Q8_RESULT ValueCommand(const char* function, Q8_HANDLE h, uint8_t ins, uint32_t sector,
                       uint32_t block, int32_t value) {
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceUnsigned("sector", sector), TraceUnsigned("block", block),
                         TraceSigned("value", value));
    });
    // Shifting the unsigned form gives the two's complement bytes without relying on how a
    // negative number shifts: -2 becomes 0xFFFFFFFE and travels as FE FF FF FF.
    const uint32_t v = static_cast<uint32_t>(value);
    // A value of 1000 is 0x000003E8 and goes out as E8 03 00 00. ReadValue puts the bytes together
    // in the same order, so the two must change together.
    const uint8_t bytes[4] = {Byte(v), Byte(v >> 8), Byte(v >> 16), Byte(v >> 24)};
    return trace.Return(Command(h, ins, Byte(sector), Byte(block), 4, bytes));
}

// The key operations that carry a key; it is masked in the call line unless
// secrets are shown.  A null key is passed on: the frame carries the length
// byte and no key.
Q8_RESULT KeyCommand(const char* function, Q8_HANDLE h, uint8_t ins, uint32_t sector,
                     const int32_t* passwordSelect, const uint8_t* password) {
    // A null passwordSelect means that the operation has no key selector, and the call line then
    // leaves the argument out. The password goes through TraceSecret, never through TraceBytes.
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceUnsigned("sector", sector),
                         passwordSelect != nullptr ? TraceSigned("passwordSelect", *passwordSelect)
                                                   : TraceAbsent(),
                         TraceSecret("password", password, kKeySize));
    });
    // A missing selector and a selector of 0 are different cases: the first gives P1 0x00, the
    // second 0x01.
    const uint8_t p1 = passwordSelect != nullptr ? Selector(*passwordSelect) : 0x00;
    return trace.Return(Command(h, ins, p1, Byte(sector), kKeySize, password));
}

Q8_RESULT ReadValue(Q8_HANDLE h, uint32_t sector, uint32_t block, int32_t* value) {
    if (value == nullptr) return Q8_E_INVALID_PARAMETER;
    uint8_t b[4];
    uint32_t count = sizeof b;
    const Q8_RESULT r = SendCardCommandByHandle(h, kRf, kMifare, ins::kMfReadValue, Byte(sector),
                                                Byte(block), 0, nullptr, b, &count);
    if (r != Q8_OK) return r;
    if (count != sizeof b) return Q8_E_BAD_REPLY;
    const uint32_t v =
        b[0] | (uint32_t{b[1]} << 8) | (uint32_t{b[2]} << 16) | (uint32_t{b[3]} << 24);
    *value = static_cast<int32_t>(v);
    return Q8_OK;
}

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfVerifyPassword(Q8_HANDLE h, uint32_t sector,
                                                int32_t passwordSelect, const uint8_t* password) {
    return KeyCommand(__func__, h, ins::kVerify, sector, &passwordSelect, password);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfUpdatePassword(Q8_HANDLE h, uint32_t sector,
                                                const uint8_t* password) {
    return KeyCommand(__func__, h, ins::kMfUpdateKey, sector, nullptr, password);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfLoadPassword(Q8_HANDLE h, uint32_t sector,
                                              int32_t passwordSelect) {
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceUnsigned("sector", sector),
                         TraceSigned("passwordSelect", passwordSelect));
    });
    return trace.Return(
        Command(h, ins::kMfLoadKey, Selector(passwordSelect), Byte(sector), 0, nullptr));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfDownloadPassword(Q8_HANDLE h, uint32_t sector,
                                                  int32_t passwordSelect, const uint8_t* password) {
    return KeyCommand(__func__, h, ins::kWrite, sector, &passwordSelect, password);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfReadSector(Q8_HANDLE h, uint32_t sector, uint32_t block,
                                            uint32_t length, uint8_t* data, uint32_t* dataLen) {
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceUnsigned("sector", sector), TraceUnsigned("block", block),
                         TraceUnsigned("length", length), TraceOutput("data", data),
                         TraceCount("dataLen", dataLen, data != nullptr));
    });
    if (data == nullptr || dataLen == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    return trace.Return(SendCardCommandByHandle(h, kRf, kMifare, ins::kRead, Byte(sector),
                                                Byte(block), Byte(length), nullptr, data, dataLen));
}

// A write to a sector trailer carries its keys: masked in the call line as
// in the frame.
Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfWriteSector(Q8_HANDLE h, uint32_t sector, uint32_t block,
                                             uint32_t length, const uint8_t* data) {
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceUnsigned("sector", sector), TraceUnsigned("block", block),
                         TraceUnsigned("length", length),
                         TraceMifareData("data", data, length & 0xFF, sector, block));
    });
    if (data == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    return trace.Return(
        Command(h, ins::kMfWriteBlock, Byte(sector), Byte(block), Byte(length), data));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfInitializeValue(Q8_HANDLE h, uint32_t sector, uint32_t block,
                                                 int32_t value) {
    return ValueCommand(__func__, h, ins::kMfInitValue, sector, block, value);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfReadValue(Q8_HANDLE h, uint32_t sector, uint32_t block,
                                           int32_t* value) {
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceUnsigned("sector", sector), TraceUnsigned("block", block),
                         TraceOutput("value", value));
    });
    // ReadValue does its own null check, so a refused call is still logged with its result, and
    // *value is written only after a full four-byte reply.
    return trace.Return(ReadValue(h, sector, block, value));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfIncrementValue(Q8_HANDLE h, uint32_t sector, uint32_t block,
                                                int32_t value) {
    return ValueCommand(__func__, h, ins::kMfIncrement, sector, block, value);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_MfDecrementValue(Q8_HANDLE h, uint32_t sector, uint32_t block,
                                                int32_t value) {
    return ValueCommand(__func__, h, ins::kMfDecrement, sector, block, value);
}

}  // extern "C"
