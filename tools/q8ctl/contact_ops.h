// The contact card operations as q8ctl shows them: each makes one library
// call, prints it with its result and the bytes it gave and, under --virtual,
// what the emulator means by them.  The cpu, sam, sle4442, sle4428 and i2c
// commands (cmd_contact.cpp) and the contact demo chapter share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli.h"

namespace q8ctl {

using Bytes = std::vector<uint8_t>;

// Under --virtual, what the emulator means by the card status word of its
// memory cards that gave the code; "" otherwise.
std::string ContactWords(const Context& ctx, Q8_RESULT code);

// ---- CPU card (sam false) and the selected SAM (sam true) ----------------

// Activation (warm false, with the option byte) or warm reset; prints the
// transmit code and the ATR.  transmitCode, when given, receives the code.
int DoCpuActivate(Context& ctx, bool sam, bool warm, uint32_t option,
                  uint8_t* transmitCode = nullptr);
int DoCpuDeactivate(Context& ctx, bool sam);
int ShowCpuStatus(Context& ctx, bool sam);
int DoSamSelect(Context& ctx, uint32_t number);
// One APDU; prints the response data and the status word apart (with
// --expect-sw, a status word not expected fails).  The SAM exchange sends
// its code too, though the library always sends '3'.
int DoCpuApdu(Context& ctx, bool sam, uint8_t transmitCode, const Bytes& apdu,
              Bytes* response = nullptr);

// ---- Memory cards -----------------------------------------------------------

enum class MemoryFamily { Sle4442, Sle4428, I2c };
const char* FamilyName(MemoryFamily family);

// Activation: the SLE families print the card's answer; I2C sends cardType.
int DoMemoryActivate(Context& ctx, MemoryFamily family, uint8_t cardType = 0);
int DoMemoryDeactivate(Context& ctx, MemoryFamily family);
int ShowMemoryStatus(Context& ctx, MemoryFamily family);

// The reads and writes of the three families, one function each.
enum class MemoryRead {
    Sle4442Main,
    Sle4442Protection,
    Sle4442Security,
    Sle4428Main,
    Sle4428Bits,
    I2c
};
enum class MemoryWrite {
    Sle4442Main,
    Sle4442Protection,
    Sle4428Plain,
    Sle4428WithPb,
    Sle4428Compare,
    I2c
};
// data, when given, receives the bytes read.
int DoMemoryRead(Context& ctx, MemoryRead which, uint32_t address, uint32_t length,
                 Bytes* data = nullptr);
int DoMemoryWrite(Context& ctx, MemoryWrite which, uint32_t address, const Bytes& data);

// PSC presentation (SLE4442: 3 bytes, SLE4428: 2) and change (SLE4442).
int DoVerifyPsc(Context& ctx, MemoryFamily family, const Bytes& psc);
int DoUpdatePsc(Context& ctx, const Bytes& psc);
int DoWriteErrorCounter(Context& ctx, uint8_t counter);

}  // namespace q8ctl
