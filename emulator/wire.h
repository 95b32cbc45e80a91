// Bytes of the serial line as the reader sees them: control characters, the
// block check and the layout of the reply frames the emulator sends.
//
// The reader's own codec, apart from the library's (link/frame.h) on purpose:
// the emulator is the other end of the line, and a mistake both ends shared
// (a LEN off by one, a BCC over the wrong bytes) would pass every test of one
// against the other.  Keep the two apart; neither includes the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8emu {

constexpr uint8_t kStx = 0xF2;
constexpr uint8_t kEtx = 0x03;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kEnq = 0x05;
constexpr uint8_t kTypeCommand = 'C';
constexpr uint8_t kTypePositive = 'P';
constexpr uint8_t kTypeNegative = 'N';

// A frame by index, both ways (total = LEN + 6):
//
//   0     1     2      3      4     5    6    7 ...          4+LEN  5+LEN
//   STX   ADDR  LEN_H  LEN_L  type  CM   PM   data ...       ETX    BCC
constexpr size_t kAddrAt = 1;
constexpr size_t kLenHighAt = 2;
constexpr size_t kLenLowAt = 3;
constexpr size_t kTypeAt = 4;  // the body, which LEN counts, starts here
constexpr size_t kCmAt = 5;
constexpr size_t kPmAt = 6;
constexpr size_t kDataAt = 7;
constexpr size_t kHeaderSize = 4;   // STX ADDR LEN_H LEN_L
constexpr size_t kTrailerSize = 2;  // ETX BCC

// LEN counts the bytes from the type byte up to the byte before ETX.
constexpr size_t kMaxLen = 1018;
constexpr size_t kMinCommandLen = 3;  // 'C' CM PM
constexpr size_t kFrameOverhead = kHeaderSize + kTrailerSize;
constexpr size_t kMaxFrame = kMaxLen + kFrameOverhead;

// XOR of the n bytes at p.  A frame's BCC is Bcc(frame, total - 1).
uint8_t Bcc(const uint8_t* p, size_t n);

// Writes STX ADDR LEN_H LEN_L, the LEN body bytes, ETX and BCC to out (room
// for kMaxFrame bytes) and returns the total.  The body must fit kMaxLen.
size_t EncodeFrame(uint8_t addr, const uint8_t* body, size_t bodyLen, uint8_t* out);

}  // namespace q8emu
