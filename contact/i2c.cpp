// I2C memory cards ('T'): activate with a card-type byte, deactivate,
// status digit, and reads and writes by 16-bit address.
#include "link/trace.h"
#include "link/command_codes.h"
#include "reader/by_handle.h"

using namespace q8;

namespace {

// Drives I2C memory cards through the by-handle senders, with the same command byte throughout.
// Each exported function opens its TraceCall first, then checks pointers where it has to, and
// returns the sender's result through the trace. Reads and writes are card commands that carry the
// address as two bytes and the length as one.
constexpr uint8_t kI2c = cm::kI2c;
constexpr uint8_t kMemory = pm::kI2cMemory;

// With Low this splits an address into P1 and P2: 0x1234 gives 0x12 and 0x34. Bits above 15 are
// dropped, so 0x11234 goes out the same way.
uint8_t High(uint32_t address) { return static_cast<uint8_t>(address >> 8); }
uint8_t Low(uint32_t address) { return static_cast<uint8_t>(address); }

Q8_RESULT Status(Q8_HANDLE h, uint8_t* status) {
    if (status == nullptr) return Q8_E_INVALID_PARAMETER;
    uint8_t digit;
    const Q8_RESULT r = QueryExact(h, kI2c, pm::kCardStatus, &digit, 1);
    if (r != Q8_OK) return r;
    // Any decimal digit is accepted here, a wider range than the CPU and SAM status checks allow.
    // *status is written after this test, so it keeps its old value on failure.
    if (digit < '0' || digit > '9') return Q8_E_BAD_REPLY;
    *status = digit;
    return Q8_OK;
}

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cActivate(Q8_HANDLE h, uint32_t cardType) {
    const TraceCall trace(__func__, h,
                          [&] { return TraceArgs(TraceUnsigned("cardType", cardType)); });
    // A local byte is needed because the sender takes a pointer to its data; the card type is cut
    // to its low eight bits.
    const uint8_t type = static_cast<uint8_t>(cardType);
    return trace.Return(
        SendCommandByHandle(h, kI2c, pm::kActivate, &type, 1, nullptr, nullptr, nullptr));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cDeactivate(Q8_HANDLE h) {
    const TraceCall trace(__func__, h);
    return trace.Return(SendPlainByHandle(h, kI2c, pm::kDeactivate));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cGetStatus(Q8_HANDLE h, uint8_t* status) {
    const TraceCall trace(__func__, h, [&] { return TraceArgs(TraceOutput("status", status)); });
    return trace.Return(Status(h, status));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cReadMemory(Q8_HANDLE h, uint32_t address, uint32_t length,
                                             uint8_t* data, uint32_t* dataLen) {
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceUnsigned("address", address), TraceUnsigned("length", length),
                         TraceOutput("data", data),
                         TraceCount("dataLen", dataLen, data != nullptr));
    });
    // A null dataLen drops the data.
    if (data == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    // The length travels in one byte, so 256 goes out as 0 and 260 as 4.
    return trace.Return(SendCardCommandByHandle(h, kI2c, kMemory, ins::kRead, High(address),
                                                Low(address), static_cast<uint8_t>(length), nullptr,
                                                data, dataLen));
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_I2cWriteMemory(Q8_HANDLE h, uint32_t address, uint32_t length,
                                              const uint8_t* data) {
    // The trace masks the length with 0xFF to match the cast in the command below. For a length of
    // 260 both use 4 bytes, so the call line shows no more data than is meant for the frame.
    const TraceCall trace(__func__, h, [&] {
        return TraceArgs(TraceUnsigned("address", address), TraceUnsigned("length", length),
                         TraceBytes("data", data, length & 0xFF));
    });
    // Tested after the trace is opened, so that a refused call also returns through it.
    if (data == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    return trace.Return(SendCardCommandByHandle(h, kI2c, kMemory, ins::kWrite, High(address),
                                                Low(address), static_cast<uint8_t>(length), data,
                                                nullptr, nullptr));
}

}  // extern "C"
