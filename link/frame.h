// Frame codec: building command frames in a reader's frame buffer and
// interpreting the verified reply left there.  Pure functions, no I/O, no
// allocation.
#pragma once

#include <cstdint>

#include "q8api.h"

namespace q8 {

class CCardReader;

constexpr uint8_t STX = 0xF2;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t kTypeCommand = 'C';
constexpr uint8_t kTypePositive = 'P';
constexpr uint8_t kTypeNegative = 'N';
constexpr uint32_t kMaxLen = 1018;  // LEN of the largest frame the buffer holds

// XOR of frame[0] .. frame[total-2]; 0 for a total of 0 or 1.
uint8_t ComputeBcc(const uint8_t* frame, uint32_t total);

// F2 ADDR LEN_H LEN_L 'C' CM PM data ETX BCC.  Data are sent only when data is
// given and dataLen is not 0.  Q8_E_DATA_TOO_LONG (buffer untouched) when LEN
// would exceed 1018.  dataLen is the caller's full 32-bit count: a length cut
// to fewer bits on its way here would send a shortened command as a good one.
Q8_RESULT BuildCommandFrame(CCardReader& reader, uint8_t cm, uint8_t pm, const uint8_t* data,
                            uint32_t dataLen);

// 'C' CM PM 00 INS P1 P2, then n (when n is not 0), then the n data bytes
// (when n is not 0 and data is given).  Always fits.
Q8_RESULT BuildCardCommandFrame(CCardReader& reader, uint8_t cm, uint8_t pm, uint8_t ins,
                                uint8_t p1, uint8_t p2, uint8_t n, const uint8_t* data);

// Interprets the accepted reply in the frame buffer.  status may be null (the
// status bytes are then not examined); out/outLen form an output pair.
Q8_RESULT ParseReply(CCardReader& reader, ReaderStatus* status, bool cardMode, uint8_t* out,
                     uint32_t* outLen);

Q8_RESULT MapDeviceError(uint8_t e1, uint8_t e0);
Q8_RESULT MapCardStatus(uint8_t sw1, uint8_t sw2);

}  // namespace q8
