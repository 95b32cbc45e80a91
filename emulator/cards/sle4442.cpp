/*
 * Models a memory card with three separate arrays: main memory, protection bits for its first 32
 * bytes, and a security memory of error counter and PSC. Command decodes a reader command and
 * passes it to ReadZone, WriteZone or VerifyPsc, with P1 naming the zone and P2 the address; the
 * zone methods then check power, length and range again for direct callers. Changes to any zone
 * need pscPresented_, the flag VerifyPsc hands to PresentPsc. Protection bits are only ever
 * cleared by commands, while LoadImage replaces all three arrays at once.
 */
#include "cards/sle4442.h"

#include <cstring>

namespace q8emu {

namespace {

constexpr std::uint8_t kInsRead = 0xB0;
constexpr std::uint8_t kInsWrite = 0xD0;
constexpr std::uint8_t kInsVerify = 0x20;
constexpr std::uint8_t kZoneMain = 0x00;
constexpr std::uint8_t kZoneProtection = 0x01;
constexpr std::uint8_t kZoneSecurity = 0x02;

constexpr std::uint8_t kHeader[] = {0xA2, 0x13, 0x10, 0x91, 'Q', '8', '4', '2'};

}  // namespace

Sle4442Card::Sle4442Card() {
    main_.fill(0xFF);
    std::memcpy(main_.data(), kHeader, sizeof kHeader);
    // One bit per byte, 0 meaning protected, so the zero first byte covers exactly the 8 header
    // bytes.
    protection_ = {0x00, 0xFF, 0xFF, 0xFF};  // bytes 0..7 protected
    security_ = {kFullCounter, 0xFF, 0xFF, 0xFF};
}

std::size_t Sle4442Card::Answer(std::uint8_t* out, std::size_t cap) const {
    if (out == nullptr || cap < kAnswerLength) return 0;
    std::memcpy(out, main_.data(), kAnswerLength);
    return kAnswerLength;
}

bool Sle4442Card::IsProtected(unsigned addr) const {
    // Addresses from 32 up have no bit and are never protected; the range test also keeps the
    // index inside the 4 bytes. Address 10 is bit 2 of protection_[1].
    return addr < kProtectableBytes && (protection_[addr / 8] & (1u << (addr % 8))) == 0;
}

std::uint16_t Sle4442Card::ReadMain(unsigned addr, unsigned len, std::uint8_t* out) const {
    if (!powered_) return sw::kNotPowered;
    return ReadRange(main_.data(), kMainSize, addr, len, out);
}

std::uint16_t Sle4442Card::ReadProtection(unsigned addr, unsigned len, std::uint8_t* out) const {
    if (!powered_) return sw::kNotPowered;
    return ReadRange(protection_.data(), kProtectionSize, addr, len, out);
}

std::uint16_t Sle4442Card::ReadSecurity(unsigned addr, unsigned len, std::uint8_t* out) const {
    if (!powered_) return sw::kNotPowered;
    // Reads go through a masked copy, so the counter is always visible and the PSC bytes stay zero
    // until the flag is set. The stored PSC itself is not touched.
    std::uint8_t shown[kSecuritySize] = {security_[0], 0, 0, 0};
    if (pscPresented_) std::memcpy(shown + 1, security_.data() + 1, kPscLength);
    return ReadRange(shown, kSecuritySize, addr, len, out);
}

std::uint16_t Sle4442Card::UpdateMain(unsigned addr, const std::uint8_t* data, unsigned len) {
    if (!powered_) return sw::kNotPowered;
    if (len == 0 || data == nullptr) return sw::kWrongLength;
    if (addr >= kMainSize || len > kMainSize - addr) return sw::kOutOfRange;
    if (!pscPresented_) return sw::kPscNotPresented;
    return WriteUnprotected(main_.data(), addr, data, len, [this](std::size_t a) {
        return IsProtected(static_cast<unsigned>(a));
    });
}

std::uint16_t Sle4442Card::WriteProtection(unsigned addr, const std::uint8_t* data, unsigned len) {
    if (!powered_) return sw::kNotPowered;
    if (len == 0 || data == nullptr) return sw::kWrongLength;
    // The limit is 32, not the 4 bytes of protection memory, because addr names the main memory
    // byte to protect.
    if (addr >= kProtectableBytes || len > kProtectableBytes - addr) return sw::kOutOfRange;
    if (!pscPresented_) return sw::kPscNotPresented;
    for (unsigned i = 0; i < len; ++i) {
        const unsigned a = addr + i;
        if (main_[a] == data[i]) {
            // Clears the single bit of this byte: a match at address 9 turns protection_[1] from
            // 0xFF into 0xFD. Bytes that differ keep their bit, and the answer is still kOk.
            protection_[a / 8] = static_cast<std::uint8_t>(protection_[a / 8] & ~(1u << (a % 8)));
        }
    }
    return sw::kOk;
}

std::uint16_t Sle4442Card::UpdateSecurity(unsigned addr, const std::uint8_t* data, unsigned len) {
    if (!powered_) return sw::kNotPowered;
    if (len == 0 || data == nullptr) return sw::kWrongLength;
    if (addr >= kSecuritySize || len > kSecuritySize - addr) return sw::kOutOfRange;
    if (!pscPresented_) return sw::kPscNotPresented;
    std::memcpy(security_.data() + addr, data, len);
    // Drops the counter bits that do not exist, so writing 0xFF to byte 0 stores 0x07. A write
    // that starts at the PSC leaves the counter as it was.
    security_[0] &= kFullCounter;
    return sw::kOk;
}

std::uint16_t Sle4442Card::VerifyPsc(const std::uint8_t* psc, std::size_t len) {
    if (!powered_) return sw::kNotPowered;
    if (len != kPscLength || psc == nullptr) return sw::kWrongLength;
    // The PSC starts at byte 1, after the counter. The result of the comparison is only passed on;
    // PresentPsc gets the counter and the flag to act on it.
    const bool match = std::memcmp(psc, security_.data() + 1, kPscLength) == 0;
    return PresentPsc(&security_[0], kFullCounter, match, &pscPresented_);
}

std::uint16_t Sle4442Card::ReadZone(std::uint8_t zone, unsigned addr, unsigned len,
                                    std::uint8_t* out) const {
    switch (zone) {
        case kZoneMain: return ReadMain(addr, len, out);
        case kZoneProtection: return ReadProtection(addr, len, out);
        case kZoneSecurity: return ReadSecurity(addr, len, out);
        default: return sw::kWrongP1P2;
    }
}

// For the protection zone the address means something else than in ReadZone: here it is a main
// memory address 0..31, there a protection byte 0..3.
std::uint16_t Sle4442Card::WriteZone(std::uint8_t zone, unsigned addr, const std::uint8_t* data,
                                     unsigned len) {
    switch (zone) {
        case kZoneMain: return UpdateMain(addr, data, len);
        case kZoneProtection: return WriteProtection(addr, data, len);
        case kZoneSecurity: return UpdateSecurity(addr, data, len);
        default: return sw::kWrongP1P2;
    }
}

std::size_t Sle4442Card::Command(std::uint8_t pm, const std::uint8_t* bytes, std::size_t len,
                                 std::uint8_t* out, std::size_t cap) {
    if (!powered_ || out == nullptr || cap < 2) return 0;
    MemoryCardCommand cmd;
    std::size_t n = 0;
    // The command is decoded only under the right parameter code, and cmd is not used unless
    // decoding gave kOk.
    std::uint16_t status = pm == kParameterCode ? DecodeMemoryCardCommand(bytes, len, &cmd)
                                                : sw::kFunctionNotSupported;
    if (status != sw::kOk) return FinishResponse(out, 0, status);
    if (cmd.ins == kInsRead) {
        // ReadRequest needs the zone's size to work out the length when the command gives none. An
        // unknown zone gets size 0, and ReadZone would refuse it with kWrongP1P2 in any case.
        const std::size_t zoneSize = cmd.p1 == kZoneMain         ? kMainSize
                                     : cmd.p1 == kZoneProtection ? kProtectionSize
                                     : cmd.p1 == kZoneSecurity   ? kSecuritySize
                                                                 : 0;
        status = ReadRequest(cmd, cmd.p2, zoneSize, cap, &n);
        if (status == sw::kOk) status = ReadZone(cmd.p1, cmd.p2, static_cast<unsigned>(n), out);
    } else if (cmd.ins == kInsWrite) {
        status = WriteZone(cmd.p1, cmd.p2, cmd.data, static_cast<unsigned>(cmd.dataLen));
    } else if (cmd.ins == kInsVerify) {
        // A wrong P1 or P2 is refused without comparing the PSC, so no attempt is used up.
        status =
            cmd.p1 == 0x03 && cmd.p2 == 0x01 ? VerifyPsc(cmd.data, cmd.dataLen) : sw::kWrongP1P2;
    } else {
        status = sw::kUnknownInstruction;
    }
    return FinishResponse(out, n, status);
}

// Writes the arrays back to back: main at 0, protection at 256, security at 260. The real PSC goes
// into the image, whether or not it has been presented. LoadImage relies on the same offsets.
void Sle4442Card::SaveImage(std::uint8_t* image) const {
    std::memcpy(image, main_.data(), kMainSize);
    std::memcpy(image + kMainSize, protection_.data(), kProtectionSize);
    std::memcpy(image + kMainSize + kProtectionSize, security_.data(), kSecuritySize);
}

bool Sle4442Card::LoadImage(const std::uint8_t* image, std::size_t size) {
    if (image == nullptr || size != kImageSize) return false;
    std::memcpy(main_.data(), image, kMainSize);
    std::memcpy(protection_.data(), image + kMainSize, kProtectionSize);
    std::memcpy(security_.data(), image + kMainSize + kProtectionSize, kSecuritySize);
    // Applies the same mask as UpdateSecurity, so an image cannot bring in counter bits above
    // 0x07.
    security_[0] &= kFullCounter;
    pscPresented_ = false;
    return true;
}

}  // namespace q8emu
