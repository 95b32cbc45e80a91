// A microprocessor card answering the ISO/IEC 7816-4 basic command set over a
// small file system. It knows nothing of the interface it is reached through:
// the contact CPU card and the SAMs (cpu_card.h) wrap it, and the contactless
// Type A / Type B cards can wrap it the same way.
//
// File system (identifiers are big-endian on the wire):
//   MF 3F00
//   |- EF 2F01  identity, 24 bytes: "Q8 EMULATED CARD" + 8-byte serial; read always, never updated
//   `- DF 1000  application, AID F0 51 38 45 4D 55 01
//      |- EF 1001  data, 512 bytes, byte i = (i + i / 256) mod 256; read and update always
//      `- EF 1002  secret, 32 bytes "Q8 SECRET FILE" then 00..; read and update after VERIFY
// One PIN (reference 01), default "1234", three tries.
// Instruction EE returns its command data unchanged with 90 00 (stress tests).
//
// Pure: no I/O in Transmit, no allocation after construction. Not thread-safe;
// the emulator serialises access. Status words: docs/emulator/contact_cards.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cards/card_command.h"

namespace q8emu {

class Iso7816Card {
public:
    static constexpr std::uint8_t kEchoInstruction = 0xEE;
    static constexpr std::size_t kMaxResponse = kMaxCardResponse;
    static constexpr std::size_t kMaxPinLength = 8;
    static constexpr std::uint8_t kPinReference = 0x01;

    static constexpr std::uint16_t kMfId = 0x3F00;
    static constexpr std::uint16_t kIdentityEfId = 0x2F01;
    static constexpr std::uint16_t kAppDfId = 0x1000;
    static constexpr std::uint16_t kDataEfId = 0x1001;
    static constexpr std::uint16_t kSecretEfId = 0x1002;
    static constexpr std::array<std::uint8_t, 7> kAppAid = {0xF0, 0x51, 0x38, 0x45,
                                                            0x4D, 0x55, 0x01};
    static constexpr std::size_t kIdentitySize = 24;
    static constexpr std::size_t kDataSize = 512;
    static constexpr std::size_t kSecretSize = 32;

    struct Options {
        std::array<std::uint8_t, 8> serial = {0x51, 0x38, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
        std::array<std::uint8_t, kMaxPinLength> pin = {'1', '2', '3', '4'};
        std::size_t pinLength = 4;  // 1 .. kMaxPinLength
        std::uint8_t pinTries = 3;  // 1 .. 15
        // Seed of GET CHALLENGE's generator; 0 draws one from std::random_device.
        std::uint64_t challengeSeed = 0;
    };

    Iso7816Card();
    explicit Iso7816Card(const Options& options);

    // One command APDU (short form) in, response data + SW1 SW2 out. Returns the
    // response length. `outCap` should be kMaxResponse; a response that does not
    // fit is replaced by 6F 00 alone, and 0 is returned when not even that fits.
    std::size_t Transmit(const std::uint8_t* apdu, std::size_t len, std::uint8_t* out,
                         std::size_t outCap);

    // Cold or warm reset: security state cleared, MF current. The PIN's retry
    // counter and file contents are kept, as on a real card.
    void Reset();

    std::uint8_t PinTriesLeft() const { return pinTriesLeft_; }
    bool PinVerified() const { return pinVerified_; }

    // Memory image: the contents of EF 2F01, EF 1001 and EF 1002 in that order,
    // then one byte with the PIN's remaining tries.
    static constexpr std::size_t kImageSize = kIdentitySize + kDataSize + kSecretSize + 1;
    // Files: SaveCardImage / LoadCardImage (card_image.h).
    std::size_t ImageSize() const { return kImageSize; }
    void SaveImage(std::uint8_t* image) const;                    // kImageSize bytes
    bool LoadImage(const std::uint8_t* image, std::size_t size);  // false: wrong size or tries

private:
    enum class Access : std::uint8_t { kAlways, kPin, kNever };
    struct File {
        std::uint16_t fid;
        int parent;  // index of the parent DF, -1 for the MF
        bool isDf;
        bool hasAid;
        Access read;
        Access update;
        std::vector<std::uint8_t> content;  // EFs only; sized once at construction
    };
    struct Apdu;

    static bool ParseApdu(const std::uint8_t* apdu, std::size_t len, Apdu& a);
    std::uint16_t Execute(const Apdu& a, std::uint8_t* out, std::size_t* n);
    std::uint16_t Select(const Apdu& a, std::uint8_t* out, std::size_t* n);
    std::uint16_t ReadBinary(const Apdu& a, std::uint8_t* out, std::size_t* n) const;
    std::uint16_t UpdateBinary(const Apdu& a);
    std::uint16_t GetChallenge(const Apdu& a, std::uint8_t* out, std::size_t* n);
    std::uint16_t Verify(const Apdu& a);

    int FindForSelect(std::uint16_t fid, bool efOnly) const;
    bool Allowed(Access access) const;
    std::size_t WriteFileControl(int index, std::uint8_t tag, std::uint8_t* out) const;
    std::uint8_t NextRandomByte();

    Options options_;
    std::vector<File> files_;
    int currentDf_ = 0;
    int currentEf_ = -1;
    std::uint8_t pinTriesLeft_ = 3;
    bool pinVerified_ = false;
    std::uint64_t rng_ = 0;
};

}  // namespace q8emu
