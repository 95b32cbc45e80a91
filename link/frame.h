// Frame codec: building command frames in a frame buffer and interpreting
// the verified reply left there.  Pure functions, no I/O, no allocation.
//
// A frame, command or reply, by index in the buffer (total = LEN + 6):
//
//   0     1     2      3      4     5    6    7 ...                   4+LEN  5+LEN
//   STX   ADDR  LEN_H  LEN_L  type  CM   PM   body ...                ETX    BCC
//                            |<----------- LEN bytes ----------->|
//
// From the type byte on:
//
//   command, plain   'C' CM PM  data ...
//   command, card    'C' CM PM  00  INS  P1  P2  [n]  [data ...]    n and data only when n is not 0
//   reply, positive  'P' CM PM  St0 St1  St2 data ...  [SW1 SW2]    the status word ends the reply
//                                                                   to a card command
//   reply, negative  'N' CM PM  E1  E0
//
// so a positive reply's data start at index 10 and end before index total-2
// (total-4 for a card command, whose status word takes the last two).
#pragma once

#include <cstdint>

#include "q8api.h"

namespace q8 {

constexpr uint8_t STX = 0xF2;
constexpr uint8_t ETX = 0x03;
constexpr uint8_t ACK = 0x06;
constexpr uint8_t ENQ = 0x05;
constexpr uint8_t kTypeCommand = 'C';
constexpr uint8_t kTypePositive = 'P';
constexpr uint8_t kTypeNegative = 'N';

// The positions of the layouts above.
constexpr uint32_t kAddrAt = 1;
constexpr uint32_t kLenHighAt = 2;
constexpr uint32_t kLenLowAt = 3;
constexpr uint32_t kTypeAt = 4;
constexpr uint32_t kCmAt = 5;
constexpr uint32_t kPmAt = 6;
constexpr uint32_t kCommandDataAt = 7;  // plain command
constexpr uint32_t kClassAt = 7;        // card command: 00 INS P1 P2 [n] [data]
constexpr uint32_t kInsAt = 8;
constexpr uint32_t kP1At = 9;
constexpr uint32_t kP2At = 10;
constexpr uint32_t kCardCountAt = 11;
constexpr uint32_t kCardDataAt = 12;
constexpr uint32_t kE1At = 7;  // negative reply
constexpr uint32_t kE0At = 8;
constexpr uint32_t kSt0At = 7;  // positive reply
constexpr uint32_t kSt1At = 8;
constexpr uint32_t kSt2At = 9;
constexpr uint32_t kReplyDataAt = 10;

constexpr uint32_t kHeaderSize = 4;      // STX ADDR LEN_H LEN_L, before what LEN counts
constexpr uint32_t kTrailerSize = 2;     // ETX BCC, after it
constexpr uint32_t kStatusWordSize = 2;  // SW1 SW2
constexpr uint32_t kMaxLen = 1018;       // LEN of the largest frame the buffer holds
constexpr uint32_t kFrameBufferSize = kHeaderSize + kMaxLen + kTrailerSize;  // 1024

// The frame buffer the codec works in, as its owner (the reader object) holds
// it: the bytes, the count of valid ones and the address byte that every
// command carries.  A view: copying it copies none of the bytes.
struct FrameBuffer {
    uint8_t* bytes;          // kFrameBufferSize bytes
    uint32_t& length;        // the frame being built, or the total of the reply received
    const uint8_t& address;  // read when a command is built, under its owner's lock
};

// XOR of frame[0] .. frame[total-2]; 0 for a total of 0 or 1.
uint8_t ComputeBcc(const uint8_t* frame, uint32_t total);

// A plain command.  Data are sent only when data is given and dataLen is not
// 0.  Q8_E_DATA_TOO_LONG (buffer and length untouched) when LEN would exceed
// 1018.  dataLen is the caller's full 32-bit count: a length cut to fewer
// bits on its way here would send a shortened command as a good one.
Q8_RESULT BuildCommandFrame(FrameBuffer frame, uint8_t cm, uint8_t pm, const uint8_t* data,
                            uint32_t dataLen);

// A card command: n only when it is not 0, the n data bytes only when they
// are given too.  Always fits.
Q8_RESULT BuildCardCommandFrame(FrameBuffer frame, uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1,
                                uint8_t p2, uint8_t n, const uint8_t* data);

// Interprets the accepted reply in the frame buffer.  status may be null (the
// status bytes are then not examined); out/outLen form an output pair.
Q8_RESULT ParseReply(FrameBuffer frame, ReaderStatus* status, bool cardMode, uint8_t* out,
                     uint32_t* outLen);

Q8_RESULT MapDeviceError(uint8_t e1, uint8_t e0);
Q8_RESULT MapCardStatus(uint8_t sw1, uint8_t sw2);

}  // namespace q8
