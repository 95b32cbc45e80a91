// SLE4442 and SLE4428 memory cards ('S').  Three plain commands shared by
// both families; every memory and PSC operation is one card command whose
// fields come from the tables below.
#include "link/trace.h"
#include "link/command_codes.h"
#include "reader/by_handle.h"

using namespace q8;

namespace {

// Turns calls for both SLE families into commands under one command byte, where PM, instruction,
// P1 and P2 select the operation. The exported functions supply those fields as constants, and the
// helpers trace the call, check pointers and send it through Read or Write. The families differ in
// how an address is carried: SLE4442 puts a zone in P1 and an 8-bit address in P2, while SLE4428
// splits a longer address over both.
constexpr uint8_t kSle = cm::kSle;
constexpr uint8_t kSle4442 = pm::kSle4442;
constexpr uint8_t kSle4428 = pm::kSle4428;
using ins::kRead;
using ins::kVerify;
using ins::kWrite;
using sle4442::kMain;
using sle4442::kProtection;
using sle4442::kSecurity;

// SLE4428 P1: address bits 8..15 through an AND mask that depends on the
// operation, so bits 12 and 13 pass only where the operation uses them.
constexpr uint8_t kPlainMask = 0x0F;
// Lets bit 12 through as well as bits 8 to 11. It serves the protection bit read and the write
// with data comparison.
constexpr uint8_t kCompareMask = 0x1F;
// Lets bit 13 through but not bit 12, for the write with protection bit. An address of 0x33FF
// gives P1 0x03 with the plain mask, 0x13 with the compare mask and 0x23 with this one.
constexpr uint8_t kProtectMask = 0x2F;

// The shift comes first, so the masks are written for the P1 byte and not for the address.
uint8_t HighBits(uint32_t address, uint8_t mask) {
    return static_cast<uint8_t>((address >> 8) & mask);
}

// Sends no data bytes of its own, hence the null before data. The length is cut to eight bits, so
// 256 goes out as 0.
Q8_RESULT Read(Q8_HANDLE h, uint8_t pm, uint8_t p1, uint8_t p2, uint32_t length, uint8_t* data,
               uint32_t* dataLen) {
    return SendCardCommandByHandle(h, kSle, pm, kRead, p1, p2, static_cast<uint8_t>(length),
                                   nullptr, data, dataLen);
}

// The instruction is a parameter because Psc sends its verify commands through here too. Data is
// not checked for null at this level: the memory writes refuse it before calling, and Psc lets it
// pass.
Q8_RESULT Write(Q8_HANDLE h, uint8_t pm, uint8_t ins, uint8_t p1, uint8_t p2, uint32_t length,
                const uint8_t* data) {
    return SendCardCommandByHandle(h, kSle, pm, ins, p1, p2, static_cast<uint8_t>(length), data,
                                   nullptr, nullptr);
}

// The memory reads and writes with their call lines.
Q8_RESULT Read4442(const char* function, Q8_HANDLE h, uint8_t zone, uint32_t address,
                   uint32_t length, uint8_t* data, uint32_t* dataLen) {
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceUnsigned("address", address), TraceUnsigned("length", length),
                         TraceOutput("data", data),
                         TraceCount("dataLen", dataLen, data != nullptr));
    });
    // Both pointers are required here, unlike in Read4428, which accepts a call without a data
    // buffer.
    if (data == nullptr || dataLen == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    // The zone takes the P1 place, so just the low byte of the address is sent: 0x120 reads from
    // 0x20.
    return trace.Return(
        Read(h, kSle4442, zone, static_cast<uint8_t>(address), length, data, dataLen));
}

Q8_RESULT Write4442(const char* function, Q8_HANDLE h, uint8_t zone, uint32_t address,
                    uint32_t length, const uint8_t* data) {
    // The data is traced at the length the frame will carry, the low byte of length, so the trace
    // and the command agree on how many bytes are read from the caller.
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceUnsigned("address", address), TraceUnsigned("length", length),
                         TraceBytes("data", data, length & 0xFF));
    });
    if (data == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    return trace.Return(
        Write(h, kSle4442, kWrite, zone, static_cast<uint8_t>(address), length, data));
}

Q8_RESULT Read4428(const char* function, Q8_HANDLE h, uint8_t pm, uint8_t mask, uint32_t address,
                   uint32_t length, uint8_t* data, uint32_t* dataLen) {
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceUnsigned("address", address), TraceUnsigned("length", length),
                         TraceOutput("data", data),
                         TraceCount("dataLen", dataLen, data != nullptr));
    });
    // A null data is let through whatever dataLen is. A buffer without a length is refused, since
    // its capacity would be unknown.
    if (data != nullptr && dataLen == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    // The masked high bits go to P1 and the low byte to P2. Under the plain mask 0x0234 gives P1
    // 0x02 and P2 0x34.
    return trace.Return(
        Read(h, pm, HighBits(address, mask), static_cast<uint8_t>(address), length, data, dataLen));
}

// A write may reach the PSC at the top of the main memory: those bytes are
// masked in the call line as in the frame.
Q8_RESULT Write4428(const char* function, Q8_HANDLE h, uint8_t mask, uint32_t address,
                    uint32_t length, const uint8_t* data) {
    // The address is handed to the trace along with the data because the position of the PSC bytes
    // within a write depends on where the write starts.
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceUnsigned("address", address), TraceUnsigned("length", length),
                         TraceSle4428Data("data", data, length & 0xFF, address));
    });
    if (data == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    // The PM is fixed for all SLE4428 writes; the mask is what sets the three kinds of write
    // apart.
    return trace.Return(Write(h, kSle4428, kWrite, HighBits(address, mask),
                              static_cast<uint8_t>(address), length, data));
}

// The status byte that means "active" differs between the families.
Q8_RESULT Status(const char* function, Q8_HANDLE h, uint8_t activeByte, int32_t* active) {
    const TraceCall trace(function, h, [&] { return TraceArgs(TraceOutput("active", active)); });
    if (active == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    uint8_t b;
    // b is unset until this succeeds. Any byte other than activeByte then counts as "not active"
    // with Q8_OK, not as a bad reply, so a card of the other family being active also reads as 0.
    const Q8_RESULT r = QueryExact(h, kSle, pm::kCardStatus, &b, 1);
    if (r != Q8_OK) return trace.Return(r);
    *active = (b == activeByte) ? 1 : 0;
    return trace.Return(Q8_OK);
}

// Both families send the same activation command, without data. Function is what tells them apart
// in the trace.
Q8_RESULT Activate(const char* function, Q8_HANDLE h, uint8_t* answer, uint32_t* answerLen) {
    const TraceCall trace(function, h, [&] {
        return TraceArgs(TraceOutput("answer", answer),
                         TraceCount("answerLen", answerLen, answer != nullptr));
    });
    // A null answer is allowed, for a caller that does not want the card's answer.
    if (answer != nullptr && answerLen == nullptr) return trace.Return(Q8_E_INVALID_PARAMETER);
    return trace.Return(
        SendCommandByHandle(h, kSle, pm::kActivate, nullptr, 0, answer, answerLen, nullptr));
}

Q8_RESULT Deactivate(const char* function, Q8_HANDLE h) {
    const TraceCall trace(function, h);
    return trace.Return(SendPlainByHandle(h, kSle, pm::kDeactivate));
}

// The PSC operations pass a null psc on: the frame then carries the length
// byte and no PSC bytes, and the reader answers as it sees fit.  The PSC is
// masked in the call line unless secrets are shown.
Q8_RESULT Psc(const char* function, Q8_HANDLE h, uint8_t pm, uint8_t ins, uint8_t p1, uint8_t p2,
              uint8_t size, const uint8_t* psc) {
    // The size is the family's PSC length, 3 bytes for SLE4442 and 2 for SLE4428. The caller's
    // buffer must hold that many, as no length comes with the pointer.
    const TraceCall trace(function, h, [&] { return TraceArgs(TraceSecret("psc", psc, size)); });
    return trace.Return(Write(h, pm, ins, p1, p2, size, psc));
}

}  // namespace

extern "C" {

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442Activate(Q8_HANDLE h, uint8_t* answer, uint32_t* answerLen) {
    return Activate(__func__, h, answer, answerLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428Activate(Q8_HANDLE h, uint8_t* answer, uint32_t* answerLen) {
    return Activate(__func__, h, answer, answerLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442Deactivate(Q8_HANDLE h) { return Deactivate(__func__, h); }
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428Deactivate(Q8_HANDLE h) { return Deactivate(__func__, h); }

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442GetStatus(Q8_HANDLE h, int32_t* active) {
    // The families share one status query, and a reply of '1' means active here where SLE4428
    // looks for '2'.
    return Status(__func__, h, '1', active);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428GetStatus(Q8_HANDLE h, int32_t* active) {
    return Status(__func__, h, '2', active);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442ReadMainMemory(Q8_HANDLE h, uint32_t address, uint32_t length,
                                                     uint8_t* data, uint32_t* dataLen) {
    return Read4442(__func__, h, kMain, address, length, data, dataLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442ReadProtectionMemory(Q8_HANDLE h, uint32_t address,
                                                           uint32_t length, uint8_t* data,
                                                           uint32_t* dataLen) {
    return Read4442(__func__, h, kProtection, address, length, data, dataLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442ReadSecurityMemory(Q8_HANDLE h, uint32_t address,
                                                         uint32_t length, uint8_t* data,
                                                         uint32_t* dataLen) {
    return Read4442(__func__, h, kSecurity, address, length, data, dataLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442UpdateMainMemory(Q8_HANDLE h, uint32_t address,
                                                       uint32_t length, const uint8_t* data) {
    return Write4442(__func__, h, kMain, address, length, data);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442WriteProtectionMemory(Q8_HANDLE h, uint32_t address,
                                                            uint32_t length, const uint8_t* data) {
    return Write4442(__func__, h, kProtection, address, length, data);
}

Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442VerifyPSC(Q8_HANDLE h, const uint8_t* psc) {
    // Verify has a P1 value of its own instead of a memory zone, and starts at address 0x01 with 3
    // bytes.
    return Psc(__func__, h, kSle4442, kVerify, sle4442::kVerifyZone, 0x01, 3, psc);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442UpdatePSC(Q8_HANDLE h, const uint8_t* psc) {
    // Changing the PSC is an ordinary write to security memory, covering addresses 0x01 to 0x03.
    // Address 0x00 is left out because it holds the error counter.
    return Psc(__func__, h, kSle4442, kWrite, kSecurity, 0x01, 3, psc);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4442WriteErrorCounter(Q8_HANDLE h, uint32_t counter) {
    const TraceCall trace(__func__, h,
                          [&] { return TraceArgs(TraceUnsigned("counter", counter)); });
    // Keeps the low byte, so 0x107 is written as 0x07, while the trace shows the full argument.
    const uint8_t value = static_cast<uint8_t>(counter);
    // Calls Write directly and not Psc, so the counter is traced as a plain number and not masked
    // as a secret.
    return trace.Return(Write(h, kSle4442, kWrite, kSecurity, 0x00, 1, &value));
}

// Main memory is the one SLE4428 read that goes out with PM '3'.
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428ReadMainMemory(Q8_HANDLE h, uint32_t address, uint32_t length,
                                                     uint8_t* data, uint32_t* dataLen) {
    // The SLE4442 constant is intended here, for its PM value; replacing it with kSle4428 would
    // send the PM that the protection bit read uses.
    return Read4428(__func__, h, kSle4442, kPlainMask, address, length, data, dataLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428ReadProtectionBits(Q8_HANDLE h, uint32_t address,
                                                         uint32_t length, uint8_t* data,
                                                         uint32_t* dataLen) {
    // The wider mask keeps address bit 12: 0x1000 gives P1 0x10, where the main memory read would
    // send 0x00.
    return Read4428(__func__, h, kSle4428, kCompareMask, address, length, data, dataLen);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428WriteWithoutPB(Q8_HANDLE h, uint32_t address, uint32_t length,
                                                     const uint8_t* data) {
    return Write4428(__func__, h, kPlainMask, address, length, data);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428WriteWithPB(Q8_HANDLE h, uint32_t address, uint32_t length,
                                                  const uint8_t* data) {
    // Differs from the write without protection bit in the mask alone, so bit 13 of the caller's
    // address reaches P1 here and is cleared there.
    return Write4428(__func__, h, kProtectMask, address, length, data);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428WriteWithDataComparison(Q8_HANDLE h, uint32_t address,
                                                              uint32_t length,
                                                              const uint8_t* data) {
    // Bit 12 passes and bit 13 is cleared, the reverse of the write with protection bit. The bit
    // comes from the caller's address; nothing here sets it.
    return Write4428(__func__, h, kCompareMask, address, length, data);
}
Q8_EXPORT Q8_RESULT Q8_CALL Q8_Sle4428VerifyPSC(Q8_HANDLE h, const uint8_t* psc) {
    // Both address bytes are 0, and the verify instruction with the SLE4428 PM identifies the
    // operation.
    return Psc(__func__, h, kSle4428, kVerify, 0x00, 0x00, 2, psc);
}

}  // extern "C"
