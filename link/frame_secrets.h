// Which bytes on the line carry a PSC or a key: one rule for every place
// that shows frames (the library's trace, q8ctl's view of the emulator's
// line), so that what one masks the other masks too.  Pure, no I/O, no
// allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8 {

// Where the cards keep their secrets.  SLE4442: the PSC is bytes 1..3 of the
// security memory.  SLE4428: the PSC is main memory bytes 0x3FE..0x3FF.
// Mifare Classic: a sector's trailer (its last block) holds key A in bytes
// 0..5 and key B in bytes 10..15; `offset` counts from the start of `block`.
bool IsSle4442PscByte(unsigned securityAddress);
bool IsSle4428PscByte(unsigned address);
bool IsMifareKeyByte(unsigned sector, unsigned block, size_t offset);

// The bytes of frames that carry a PSC or a key: in the commands that
// present or change them, in the writes of the memory that holds them (a
// Mifare sector trailer too), and in the replies to reads of that memory.
// The BCC of such a frame is marked too, since with the rest it would give
// away their XOR.  The SLE4442 security memory and the SLE4428 main memory
// read with the same command bytes, so a read of 0x201..0x203 is marked for
// either card.
class FrameSecretRule {
public:
    // Sets secret[i] for each of the n bytes of the frame (whole, torn or
    // damaged) and says whether any is set.  fromHost: a frame the library
    // sent; else one the reader sent.  Frames are given in the order they
    // travel, so that a reply is read with the command it answers.
    bool Mark(const uint8_t* frame, size_t n, bool fromHost, bool* secret);

private:
    // The read whose reply is awaited: its CM, P1 and P2; readCm_ 0: none.
    uint8_t readCm_ = 0;
    uint8_t readP1_ = 0;
    uint8_t readP2_ = 0;
};

}  // namespace q8
