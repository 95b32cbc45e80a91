// SLE4428 memory card: 1024 bytes, each with its own protection bit, and a
// 2-byte PSC with eight attempts. As on the real chip the error counter is
// byte 0x3FD (one set bit per attempt left, FF when all are left) and the PSC
// bytes 0x3FE..0x3FF. Pure: no I/O, no allocation.
//
// Behaviour kept from the real chip:
// - writes need the PSC presented; a protected byte is never changed;
// - a write with protection bit writes the byte and protects it;
// - a write with data comparison protects only the bytes that already hold the
//   data given and changes no data;
// - a wrong PSC uses up an attempt; with none left the card is locked.
// Our choices: protection bits read as one byte per address, 00 protected and
// 01 not (the chip's own bit sense); the PSC bytes read as 00 00 until the PSC
// has been presented; a write that would change a protected byte writes the
// other bytes and answers 69 82. Every status word: docs/emulator/contact_cards.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cards/card_command.h"

namespace q8emu {

class Sle4428Card : public SynchronousCard {
public:
    static constexpr std::size_t kSize = 1024;
    static constexpr unsigned kErrorCounterAddress = 0x3FD;
    static constexpr unsigned kPscAddress = 0x3FE;
    static constexpr std::size_t kPscLength = 2;
    static constexpr std::uint8_t kFullCounter = 0xFF;
    static constexpr std::size_t kAnswerLength = 4;
    // Parameter codes: '3' carries the main memory read, '4' everything else.
    static constexpr std::uint8_t kReadParameterCode = '3';
    static constexpr std::uint8_t kParameterCode = '4';
    // The reader's status byte while an SLE4428 is powered ('0' otherwise).
    static constexpr std::uint8_t kStatusActive = '2';
    // Read-out of a protection bit.
    static constexpr std::uint8_t kBitProtected = 0x00;
    static constexpr std::uint8_t kBitUnprotected = 0x01;
    // Image: the 1024 bytes, then 128 bytes of protection bits (bit n of byte
    // n / 8 for address n, 0 protected, as the card reads them).
    static constexpr std::size_t kImageSize = kSize + kSize / 8;
    // P1 bits the reader reads as the write mode of a D0 command (address bits
    // 13 and 12 let through by the library's masks).
    static constexpr std::uint8_t kP1WithProtectionBit = 0x20;
    static constexpr std::uint8_t kP1DataComparison = 0x10;

    // A fresh card: answer to reset 92 23 10 91 and the identification "Q828"
    // in bytes 0..7, both protected; FF elsewhere; PSC FF FF; eight attempts.
    Sle4428Card();

    // Power: SynchronousCard.
    std::uint8_t StatusByte() const { return powered_ ? kStatusActive : '0'; }
    // Main memory bytes 0..3; returns the count, or 0 when `cap` is too small.
    std::size_t Answer(std::uint8_t* out, std::size_t cap) const;

    // Full 10-bit addresses 0..0x3FF. Every operation returns a status word,
    // sw::kNotPowered while the card is not powered.
    std::uint16_t ReadMain(unsigned addr, unsigned len, std::uint8_t* out) const;
    std::uint16_t ReadProtectionBits(unsigned addr, unsigned len, std::uint8_t* out) const;
    std::uint16_t WriteWithoutPB(unsigned addr, const std::uint8_t* data, unsigned len);
    std::uint16_t WriteWithPB(unsigned addr, const std::uint8_t* data, unsigned len);
    std::uint16_t WriteWithDataComparison(unsigned addr, const std::uint8_t* data, unsigned len);
    std::uint16_t VerifyPsc(const std::uint8_t* psc, std::size_t len);

    // One card command as the reader carries it after its parameter code `pm`
    // (CLA INS P1 P2 [length [data]]); response data + SW1 SW2 into `out`, cap at
    // least kMaxCardResponse. Returns the response length, 0 when not powered.
    // The address is ((P1 & 0x0F) << 8) | P2.
    //   pm '3'  B0 [Le]              read main memory; no Le: up to 256 bytes, to the end
    //   pm '4'  B0 [Le]              read protection bits (P1 bit 4 is ignored)
    //   pm '4'  D0 Lc data           write; P1 bit 5: with protection bit,
    //                                P1 bit 4: with data comparison, neither: without
    //   pm '4'  20 P1P2=0000 02 PSC  verify PSC
    std::size_t Command(std::uint8_t pm, const std::uint8_t* cmd, std::size_t len,
                        std::uint8_t* out, std::size_t cap);

    int AttemptsLeft() const { return q8emu::AttemptsLeft(main_[kErrorCounterAddress]); }
    bool IsProtected(unsigned addr) const { return addr < kSize && protected_[addr]; }
    const std::uint8_t* Main() const { return main_.data(); }

    // Files: SaveCardImage / LoadCardImage (card_image.h).
    std::size_t ImageSize() const { return kImageSize; }
    void SaveImage(std::uint8_t* image) const;  // kImageSize bytes
    bool LoadImage(const std::uint8_t* image, std::size_t size);

private:
    std::uint16_t CheckWrite(unsigned addr, const std::uint8_t* data, unsigned len) const;

    std::array<std::uint8_t, kSize> main_{};
    std::array<bool, kSize> protected_{};
};

}  // namespace q8emu
