#include "frame_secrets.h"

#include "frame.h"

namespace q8 {

namespace {

constexpr uint8_t kMemoryCards = 'S';   // CM of the SLE4442 and SLE4428 commands
constexpr uint8_t kContactless = 0x60;  // CM of the Mifare card commands
constexpr uint8_t kInsRead = 0xB0;
constexpr uint8_t kInsWrite = 0xD0;
constexpr uint8_t kInsVerify = 0x20;
constexpr uint8_t kInsMifareWrite = 0xD1;
constexpr uint8_t kInsMifareUpdateKey = 0xD5;

// A memory card byte at `offset` of the data of a write (pm '3' SLE4442,
// pm '4' SLE4428) or of a read (pm '3', either card).
bool MemoryPscByte(uint8_t pm, uint8_t p1, uint8_t p2, size_t offset) {
    const unsigned address = p2 + static_cast<unsigned>(offset);
    if (pm == '3' && p1 == 0x02 && IsSle4442PscByte(address)) return true;
    return IsSle4428PscByte(((p1 & 0x0Fu) << 8) + address);
}

// A data byte of a card command frame.
bool CommandSecret(uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1, uint8_t p2, size_t offset) {
    if (cm == kMemoryCards)
        return ins == kInsVerify || (ins == kInsWrite && MemoryPscByte(pm, p1, p2, offset));
    if (cm == kContactless) {
        // Verify, download and update carry a key; a write may be a trailer.
        return ins == kInsVerify || ins == kInsWrite || ins == kInsMifareUpdateKey ||
               (ins == kInsMifareWrite && IsMifareKeyByte(p1, p2, offset));
    }
    return false;
}

}  // namespace

bool IsSle4442PscByte(unsigned securityAddress) {
    return securityAddress >= 1 && securityAddress <= 3;
}

bool IsSle4428PscByte(unsigned address) { return address >= 0x3FE && address <= 0x3FF; }

bool IsMifareKeyByte(unsigned sector, unsigned block, size_t offset) {
    const size_t trailer = sector < 32 ? 3 : 15;
    const size_t pos = offset % 16;
    return block + offset / 16 == trailer && (pos < 6 || pos >= 10);
}

bool FrameSecretRule::Mark(const uint8_t* f, size_t n, bool fromHost, bool* secret) {
    for (size_t i = 0; i < n; ++i) secret[i] = false;
    // What is no frame (ENQ, ACK, noise) leaves the awaited read as it was.
    if (n <= kPmAt || f[0] != STX) return false;
    const size_t len = static_cast<size_t>(f[kLenHighAt]) << 8 | f[kLenLowAt];
    const bool whole = n == len + kHeaderSize + kTrailerSize;
    // The bytes before ETX of a whole frame; all of a torn or damaged one.
    const size_t end = whole ? n - kTrailerSize : n;
    bool marked = false;
    if (fromHost) {
        readCm_ = 0;
        if (f[kTypeAt] != kTypeCommand || n <= kP2At) return false;
        const uint8_t cm = f[kCmAt], pm = f[kPmAt], ins = f[kInsAt];
        const uint8_t p1 = f[kP1At], p2 = f[kP2At];
        for (size_t i = kCardDataAt; i < end; ++i) {
            if (!CommandSecret(cm, pm, ins, p1, p2, i - kCardDataAt)) continue;
            secret[i] = true;
            marked = true;
        }
        if (ins == kInsRead && ((cm == kMemoryCards && pm == '3') || cm == kContactless)) {
            readCm_ = cm;
            readP1_ = p1;
            readP2_ = p2;
        }
    } else if (readCm_ != 0 && f[kTypeAt] == kTypePositive) {
        // The data end before the status word.
        const size_t dataEnd =
            whole && end >= kReplyDataAt + kStatusWordSize ? end - kStatusWordSize : end;
        for (size_t i = kReplyDataAt; i < dataEnd; ++i) {
            const size_t offset = i - kReplyDataAt;
            if (!(readCm_ == kContactless ? IsMifareKeyByte(readP1_, readP2_, offset)
                                          : MemoryPscByte('3', readP1_, readP2_, offset)))
                continue;
            secret[i] = true;
            marked = true;
        }
    }
    if (marked && whole) secret[n - 1] = true;
    return marked;
}

}  // namespace q8
