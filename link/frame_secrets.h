// Which bytes on the line carry a PSC or a key: one rule for every place
// that shows frames (the library's trace, q8emu's trace and log, q8ctl's
// view of the emulator's line), so that what one masks the others mask too.
// Pure, no I/O, no allocation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8 {

// The byte of an SLE4428's memory that an address names.  The card decodes
// ten address bits (0..0x3FF); the write modes travel in bits 12 and 13 and
// bits 10 and 11 name no byte, but a reader may pass them on to a card that
// ignores them.  So every address is taken modulo 0x400: 0x7FE and 0x23FE
// are the PSC's first byte as much as 0x3FE is.
constexpr unsigned Sle4428CardAddress(unsigned address) { return address & 0x3FFu; }

// Where the cards keep their secrets.  SLE4442: the PSC is bytes 1..3 of the
// security memory.  SLE4428: the PSC is main memory bytes 0x3FE..0x3FF, of
// an address as any caller gives it (Sle4428CardAddress).  Mifare Classic: a
// sector's trailer (its last block) holds key A in bytes 0..5 and key B in
// bytes 10..15; `offset` counts from the start of `block`.
bool IsSle4442PscByte(unsigned securityAddress);
bool IsSle4428PscByte(unsigned address);
bool IsMifareKeyByte(unsigned sector, unsigned block, size_t offset);

// The bytes of frames that carry a PSC or a key: in the commands that
// present or change them, in the writes of the memory that holds them (a
// Mifare sector trailer too), and in the replies to reads of that memory.
//
// Which reply bytes are secret follows from the command outstanding, never
// from what the reply says of itself: a reply's type, CM or LEN may be
// damaged, or its start shifted by noise.  While a command that bears a
// secret (in its own bytes or in its reply's) is outstanding, a reply is
// read by position only when it is whole and sound (STX, LEN, ETX, BCC, type
// 'P' or 'N', the command's CM and PM): then the data of a read are masked
// where the memory holds a secret (all of them when there are more or fewer
// than it asked for), and all data of a reply to a command that carried one.  Everything else the
// reader sends meanwhile (a reply torn, refused or of another command, bytes before its start, a
// header announcing too much) is masked whole.  The BCC of a frame with a masked byte is masked
// too, since with the rest it would give away their XOR.
class FrameSecretRule {
public:
    // A frame the host sent, whole or damaged: it becomes the command
    // outstanding.  Sets secret[i] for its n bytes and says whether any is
    // set; when it says false, secret is left as it was.
    bool MarkCommand(const uint8_t* frame, size_t n, bool* secret);

    // Bytes the reader sent for the command outstanding (a reply, whole or
    // not, or bytes that are no frame).  As MarkCommand.
    bool MarkReply(const uint8_t* bytes, size_t n, bool* secret);

    // Whether the command outstanding bears a secret: every byte the reader
    // sends that is not a sound reply is then masked whole.
    bool Guarded() const { return guarded_; }

    // MarkCommand when fromHost, else MarkReply; secret is cleared when no
    // byte is marked.  For viewers that take both directions in one stream.
    bool Mark(const uint8_t* frame, size_t n, bool fromHost, bool* secret);

private:
    bool SoundReply(const uint8_t* f, size_t n) const;
    bool ReadSecret(size_t offset) const;

    // The command outstanding, when it is a card command that bears a
    // secret: its codes, and which of its bytes bear it.
    bool guarded_ = false;
    bool read_ = false;  // a read whose data may hold a secret; else the command carried one
    uint8_t cm_ = 0, pm_ = 0, p1_ = 0, p2_ = 0;
    uint8_t asked_ = 0;  // a read's length byte; 0: none
};

}  // namespace q8
