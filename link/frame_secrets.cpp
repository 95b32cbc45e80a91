#include "frame_secrets.h"

#include "command_codes.h"
#include "frame.h"

namespace q8 {

namespace {

// The most data bytes a reply to a card command can carry.
constexpr size_t kMaxCardReplyData = kMaxLen - (kReplyDataAt - kTypeAt) - kStatusWordSize;

// A memory card byte at `offset` of the data of a write (pm '3' SLE4442,
// pm '4' SLE4428) or of a read (pm '3', either card: they read alike).
bool MemoryPscByte(uint8_t pm, uint8_t p1, uint8_t p2, size_t offset) {
    const unsigned address = p2 + static_cast<unsigned>(offset);
    if (pm == pm::kSle4442 && p1 == sle4442::kSecurity && IsSle4442PscByte(address)) return true;
    return IsSle4428PscByte((unsigned{p1} << 8) + address);
}

// A data byte of a card command frame.
bool CommandSecret(uint8_t cm, uint8_t pm, uint8_t ins, uint8_t p1, uint8_t p2, size_t offset) {
    if (cm == cm::kSle)
        return ins == ins::kVerify || (ins == ins::kWrite && MemoryPscByte(pm, p1, p2, offset));
    if (cm == cm::kRf) {
        // Verify, download and update carry a key; a write may be a trailer.
        return ins == ins::kVerify || ins == ins::kWrite || ins == ins::kMfUpdateKey ||
               (ins == ins::kMfWriteBlock && IsMifareKeyByte(p1, p2, offset));
    }
    return false;
}

// A read whose reply data the memory's secrets may be among.
bool SecretRead(uint8_t cm, uint8_t pm, uint8_t ins) {
    return ins == ins::kRead &&
           ((cm == cm::kSle && pm == pm::kSle4442) || (cm == cm::kRf && pm == pm::kMifare));
}

// The XOR of every byte but the last.  Not the codec's ComputeBcc: q8ctl
// and q8emu compile this rule into themselves without the library's codec.
bool BccHolds(const uint8_t* f, size_t n) {
    uint8_t x = 0;
    for (size_t i = 0; i + 1 < n; ++i) x ^= f[i];
    return f[n - 1] == x;
}

void MarkAll(size_t n, bool* secret) {
    for (size_t i = 0; i < n; ++i) secret[i] = true;
}

}  // namespace

bool IsSle4442PscByte(unsigned securityAddress) {
    return securityAddress >= 1 && securityAddress <= 3;
}

bool IsSle4428PscByte(unsigned address) {
    const unsigned a = Sle4428CardAddress(address);
    return a >= 0x3FE && a <= 0x3FF;
}

bool IsMifareKeyByte(unsigned sector, unsigned block, size_t offset) {
    const size_t trailer = sector < 32 ? 3 : 15;
    const size_t pos = offset % 16;
    return block + offset / 16 == trailer && (pos < 6 || pos >= 10);
}

bool FrameSecretRule::ReadSecret(size_t offset) const {
    return cm_ == cm::kRf ? IsMifareKeyByte(p1_, p2_, offset)
                          : MemoryPscByte(pm::kSle4442, p1_, p2_, offset);
}

bool FrameSecretRule::MarkCommand(const uint8_t* f, size_t n, bool* secret) {
    guarded_ = false;
    // Only card commands of the memory and contactless groups bear secrets.
    if (n <= kP2At || f[0] != STX || f[kTypeAt] != kTypeCommand) return false;
    const uint8_t cm = f[kCmAt], pm = f[kPmAt], ins = f[kInsAt];
    if (cm != cm::kSle && cm != cm::kRf) return false;
    const size_t len = static_cast<size_t>(f[kLenHighAt]) << 8 | f[kLenLowAt];
    const bool whole = n == len + kHeaderSize + kTrailerSize;
    // The bytes before ETX of a whole frame; all of a torn or damaged one.
    const size_t end = whole ? n - kTrailerSize : n;
    cm_ = cm;
    pm_ = pm;
    p1_ = f[kP1At];
    p2_ = f[kP2At];
    bool marked = false;
    for (size_t i = kCardDataAt; i < end; ++i) {
        if (!CommandSecret(cm, pm, ins, p1_, p2_, i - kCardDataAt)) continue;
        if (!marked)
            for (size_t k = 0; k < n; ++k) secret[k] = false;
        secret[i] = true;
        marked = true;
    }
    read_ = false;
    if (SecretRead(cm, pm, ins)) {
        // As many bytes as the length byte asks for, or all a reply holds.
        asked_ = end > kCardCountAt ? f[kCardCountAt] : 0;
        const size_t asked = asked_ != 0 ? asked_ : kMaxCardReplyData;
        for (size_t offset = 0; offset < asked && !read_; ++offset) read_ = ReadSecret(offset);
    }
    guarded_ = marked || read_;
    if (marked && whole) secret[n - 1] = true;
    return marked;
}

bool FrameSecretRule::SoundReply(const uint8_t* f, size_t n) const {
    // The least a reply to a card command holds: E1 E0, or St0 St1 St2 SW1 SW2.
    if (n < kE0At + 1 + kTrailerSize || f[0] != STX) return false;
    const uint8_t type = f[kTypeAt];
    if (type == kTypePositive && n < kReplyDataAt + kStatusWordSize + kTrailerSize) return false;
    if (type != kTypePositive && type != kTypeNegative) return false;
    const size_t len = static_cast<size_t>(f[kLenHighAt]) << 8 | f[kLenLowAt];
    if (n != len + kHeaderSize + kTrailerSize || f[n - 2] != ETX) return false;
    if (!BccHolds(f, n)) return false;
    return f[kCmAt] == cm_ && f[kPmAt] == pm_;
}

bool FrameSecretRule::MarkReply(const uint8_t* f, size_t n, bool* secret) {
    if (!guarded_ || n == 0) return false;
    if (!SoundReply(f, n)) {
        MarkAll(n, secret);
        return true;
    }
    // Sound: the data lie between St0 St1 St2 and SW1 SW2; a negative reply
    // has none after E1 E0, and whatever follows them is masked.
    const bool positive = f[kTypeAt] == kTypePositive;
    const size_t dataAt = positive ? kReplyDataAt : kE0At + 1;
    const size_t dataEnd = n - kTrailerSize - (positive ? kStatusWordSize : 0);
    // A read's data are read by position only when there are as many as it
    // asked for: a byte more or less shifts every secret out of its place.
    const bool byPosition = positive && read_ && asked_ != 0 && dataEnd - dataAt == asked_;
    bool marked = false;
    for (size_t i = 0; i < n; ++i) {
        const bool data = i >= dataAt && i < dataEnd;
        secret[i] = data && (!byPosition || ReadSecret(i - dataAt));
        marked = marked || secret[i];
    }
    if (marked) secret[n - 1] = true;
    return marked;
}

bool FrameSecretRule::Mark(const uint8_t* f, size_t n, bool fromHost, bool* secret) {
    const bool marked = fromHost ? MarkCommand(f, n, secret) : MarkReply(f, n, secret);
    if (!marked)
        for (size_t i = 0; i < n; ++i) secret[i] = false;
    return marked;
}

}  // namespace q8
