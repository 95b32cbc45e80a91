// What every contact card model shares: the status words they answer with,
// the decoding of the reader's short card commands (CLA INS P1 P2, then an
// optional length byte and data) and the building of a response (data, then
// SW1 SW2) into a caller's buffer. Pure: no I/O, no allocation.
// The choices are explained in docs/emulator/contact_cards.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace q8emu {

// Status words, SW1 in the high byte. The library keeps 6F01, 6F02, 6B00 and
// 6700 apart and folds every other word but 9000 into one code, so the
// memory cards put the failures an application must tell apart on those four.
namespace sw {
constexpr std::uint16_t kOk = 0x9000;
// A warning that comes with data: a read that met the end of the file before
// the count the terminal asked for.
constexpr std::uint16_t kEndOfFile = 0x6282;
constexpr std::uint16_t kWrongLength = 0x6700;
// Memory cards: a write while no PSC has been presented.
constexpr std::uint16_t kPscNotPresented = 0x6F01;
// Memory cards: the error counter has no attempt left.
constexpr std::uint16_t kCardLocked = 0x6F02;
// An address or offset beyond the memory, the zone or the file.
constexpr std::uint16_t kOutOfRange = 0x6B00;
// Wrong PSC or PIN, | the attempts left.
constexpr std::uint16_t kWrongPscBase = 0x63C0;
// Memory cards: a protected byte would have changed (the others were written).
constexpr std::uint16_t kProtectedByte = 0x6982;
// CPU card: the file's access condition is not met.
constexpr std::uint16_t kSecurityNotSatisfied = 0x6982;
constexpr std::uint16_t kPinBlocked = 0x6983;
constexpr std::uint16_t kNoCurrentEf = 0x6986;
constexpr std::uint16_t kFunctionNotSupported = 0x6A81;
constexpr std::uint16_t kFileNotFound = 0x6A82;
// CPU card: a write that would run past the end of the file.
constexpr std::uint16_t kNotEnoughSpace = 0x6A84;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kUnknownInstruction = 0x6D00;
constexpr std::uint16_t kWrongClass = 0x6E00;
constexpr std::uint16_t kNoPreciseDiagnosis = 0x6F00;

// Data go out with success and with the warnings of SW1 62 (a read cut short
// by the end of the file); with every other word the response is the word alone.
constexpr bool CarriesData(std::uint16_t status) { return status == kOk || (status >> 8) == 0x62; }

// Not a status word: a card model returns it when the card is not powered, so
// there is no card to answer. The wiring turns it into a negative reply.
constexpr std::uint16_t kNotPowered = 0x0000;
}  // namespace sw

// Room a response of any contact card model needs: 256 data bytes and SW1 SW2.
constexpr std::size_t kMaxCardResponse = 258;

// Byte of a card's status reply meaning "card present, not powered" and
// "card powered" (the wiring reports '0' itself when no card is in place).
constexpr std::uint8_t kStatusPoweredOff = '1';
constexpr std::uint8_t kStatusPowered = '2';

// A memory card command as the reader carries it: CLA INS P1 P2, then either
// nothing, one length byte (Le of a read, or an Lc whose data are missing),
// or Lc and exactly Lc data bytes. A length byte of 0 is never sent.
struct MemoryCardCommand {
    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    bool hasLength = false;
    std::uint8_t length = 0;
    const std::uint8_t* data = nullptr;  // length bytes when dataLen != 0
    std::size_t dataLen = 0;
};

// Takes the command apart. Returns 90 00; 67 00 when the bytes fit none of
// the shapes above (under four bytes, or more or fewer data than the length
// byte announces); 6E 00 for a class other than 00.
std::uint16_t DecodeMemoryCardCommand(const std::uint8_t* bytes, std::size_t len,
                                      MemoryCardCommand* out);

// Writes SW1 SW2 after the `dataLen` bytes already in `out` (dropped unless
// sw::CarriesData(sw)) and returns the response length; 0, nothing to send,
// when `sw` is sw::kNotPowered. `out` must hold dataLen + 2 bytes.
std::size_t FinishResponse(std::uint8_t* out, std::size_t dataLen, std::uint16_t sw);

// Copies mem[addr .. addr+len-1] of a zone of `size` bytes to `out`.
// Returns 90 00; 67 00 for a length of 0; 6B 00 when the range leaves the zone.
std::uint16_t ReadRange(const std::uint8_t* mem, std::size_t size, std::size_t addr,
                        std::size_t len, std::uint8_t* out);

// The length a memory card read command asks for: its Le, or, without one,
// everything from `addr` to the end of the zone, at most 256 bytes (1 when
// `addr` lies beyond the zone, so that the range check refuses it with 6B 00).
// Returns 67 00 for a read that carries data or wants more than `cap` - 2.
std::uint16_t ReadRequest(const MemoryCardCommand& cmd, std::size_t addr, std::size_t zoneSize,
                          std::size_t cap, std::size_t* len);

// Presents a PSC to a memory card whose error counter holds one set bit per
// attempt left (`full` when all are left). As on the real chips an attempt is
// used up first and given back only when the PSC matches. Returns 90 00, 63 Cx
// with the attempts left, or 6F 02 when none was left to begin with.
std::uint16_t PresentPsc(std::uint8_t* counter, std::uint8_t full, bool match, bool* presented);

// Writes `len` bytes from `data` to mem[addr...], leaving every byte for which
// isProtected(address) holds as it was, as the real memory chips do; the
// other bytes are written. Returns 90 00, or 69 82 when a protected byte would
// have changed (writing the value it already holds is no conflict).
template <typename IsProtected>
std::uint16_t WriteUnprotected(std::uint8_t* mem, std::size_t addr, const std::uint8_t* data,
                               std::size_t len, IsProtected isProtected) {
    std::uint16_t status = sw::kOk;
    for (std::size_t i = 0; i < len; ++i) {
        if (!isProtected(addr + i)) {
            mem[addr + i] = data[i];
        } else if (mem[addr + i] != data[i]) {
            status = sw::kProtectedByte;
        }
    }
    return status;
}

// Number of attempts an error counter still grants.
int AttemptsLeft(std::uint8_t counter);

// Power and PSC state, which the SLE4442 and SLE4428 keep alike: powering up
// or down forgets a presented PSC.
class SynchronousCard {
public:
    void PowerOn() {
        powered_ = true;
        pscPresented_ = false;
    }
    void PowerOff() {
        powered_ = false;
        pscPresented_ = false;
    }
    bool IsPowered() const { return powered_; }
    bool PscPresented() const { return pscPresented_; }

protected:
    bool powered_ = false;
    bool pscPresented_ = false;
};

}  // namespace q8emu
