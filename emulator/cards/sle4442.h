// SLE4442 memory card: 256 bytes of main memory, a 32-bit protection memory
// over bytes 0..31, and a security memory of an error counter (three attempts,
// bits 0x07) and a 3-byte PSC. Pure: no I/O, no allocation.
//
// Behaviour kept from the real chip:
// - a protection bit of 0 protects its byte; bit n of protection byte n / 8
//   covers main byte n. Writing the protection memory compares: the bit of a
//   byte is cleared only where the data given equal that byte; it never gets set.
// - the PSC reads as 00 00 00 until it has been presented;
// - a wrong PSC uses up an attempt, the correct one gives all three back; with
//   no attempt left the card is locked and every verification is refused.
// Our choices: a write that would change a protected byte writes the other
// bytes and answers 69 82; writes without a presented PSC change nothing and
// answer 6F 01. Every status word: docs/emulator/contact_cards.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "cards/card_command.h"

namespace q8emu {

class Sle4442Card : public SynchronousCard {
public:
    static constexpr std::size_t kMainSize = 256;
    static constexpr std::size_t kProtectableBytes = 32;
    static constexpr std::size_t kProtectionSize = 4;
    static constexpr std::size_t kSecuritySize = 4;  // error counter, PSC
    static constexpr std::size_t kPscLength = 3;
    static constexpr std::uint8_t kFullCounter = 0x07;
    static constexpr std::size_t kAnswerLength = 4;
    // The reader's parameter code of the SLE4442 card commands.
    static constexpr std::uint8_t kParameterCode = '3';
    // The reader's status byte while an SLE4442 is powered ('0' otherwise).
    static constexpr std::uint8_t kStatusActive = '1';
    // Image: 256 main bytes, 4 protection bytes, then error counter and PSC.
    static constexpr std::size_t kImageSize = kMainSize + kProtectionSize + kSecuritySize;

    // A fresh card: answer to reset A2 13 10 91 and the identification
    // "Q842" in bytes 0..7, both protected; FF elsewhere; PSC FF FF FF; three attempts.
    Sle4442Card();

    // Power: SynchronousCard. The answer to reset is main memory bytes 0..3.
    std::uint8_t StatusByte() const { return powered_ ? kStatusActive : '0'; }
    // The answer to reset (kAnswerLength bytes); returns the count, or 0 when `cap` is too small.
    std::size_t Answer(std::uint8_t* out, std::size_t cap) const;

    // Every operation returns a status word, sw::kNotPowered while the card is
    // not powered. Reads write exactly `len` bytes to `out` on 90 00.
    // Zones: main 0..255, protection 0..3, security 0..3.
    std::uint16_t ReadMain(unsigned addr, unsigned len, std::uint8_t* out) const;
    std::uint16_t ReadProtection(unsigned addr, unsigned len, std::uint8_t* out) const;
    std::uint16_t ReadSecurity(unsigned addr, unsigned len, std::uint8_t* out) const;
    std::uint16_t UpdateMain(unsigned addr, const std::uint8_t* data, unsigned len);
    // `addr` is a main memory address 0..31; `data` the bytes to compare with.
    std::uint16_t WriteProtection(unsigned addr, const std::uint8_t* data, unsigned len);
    // Byte 0 is the error counter (bits above 0x07 do not exist), bytes 1..3 the PSC.
    std::uint16_t UpdateSecurity(unsigned addr, const std::uint8_t* data, unsigned len);
    std::uint16_t VerifyPsc(const std::uint8_t* psc, std::size_t len);
    std::uint16_t UpdatePsc(const std::uint8_t* psc) { return UpdateSecurity(1, psc, kPscLength); }
    std::uint16_t WriteErrorCounter(std::uint8_t counter) { return UpdateSecurity(0, &counter, 1); }

    // One card command as the reader carries it after its parameter code `pm`
    // (CLA INS P1 P2 [length [data]]); response data + SW1 SW2 into `out`, cap at
    // least kMaxCardResponse. Returns the response length, 0 when not powered.
    //   B0 P1=00|01|02 P2=addr [Le]   read main / protection / security; no Le: to the zone's end
    //   D0 P1=00 P2=addr Lc data      update main
    //   D0 P1=01 P2=addr Lc data      write protection memory (compare with main bytes addr..)
    //   D0 P1=02 P2=addr Lc data      update security memory (P2 00: counter, 01: PSC)
    //   20 P1=03 P2=01 03 PSC         verify PSC
    std::size_t Command(std::uint8_t pm, const std::uint8_t* cmd, std::size_t len,
                        std::uint8_t* out, std::size_t cap);

    int AttemptsLeft() const { return q8emu::AttemptsLeft(security_[0]); }
    bool IsProtected(unsigned addr) const;
    const std::uint8_t* Main() const { return main_.data(); }

    // Files: SaveCardImage / LoadCardImage (card_image.h).
    std::size_t ImageSize() const { return kImageSize; }
    void SaveImage(std::uint8_t* image) const;  // kImageSize bytes
    bool LoadImage(const std::uint8_t* image, std::size_t size);

private:
    std::uint16_t ReadZone(std::uint8_t zone, unsigned addr, unsigned len, std::uint8_t* out) const;
    std::uint16_t WriteZone(std::uint8_t zone, unsigned addr, const std::uint8_t* data,
                            unsigned len);

    std::array<std::uint8_t, kMainSize> main_{};
    std::array<std::uint8_t, kProtectionSize> protection_{};
    std::array<std::uint8_t, kSecuritySize> security_{};
};

}  // namespace q8emu
