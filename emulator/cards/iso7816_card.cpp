#include "cards/iso7816_card.h"

#include <algorithm>
#include <cstring>
#include <random>

namespace q8emu {

namespace {

constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kInsReadBinary = 0xB0;
constexpr std::uint8_t kInsUpdateBinary = 0xD6;
constexpr std::uint8_t kInsGetChallenge = 0x84;
constexpr std::uint8_t kInsVerify = 0x20;

// What SELECT answers, by P2: the FCI template, the FCP template, or nothing.
constexpr std::uint8_t kP2Fci = 0x00;
constexpr std::uint8_t kP2Fcp = 0x04;
constexpr std::uint8_t kP2NoData = 0x0C;
constexpr std::uint8_t kTagFci = 0x6F;
constexpr std::uint8_t kTagFcp = 0x62;

constexpr char kIdentityText[] = "Q8 EMULATED CARD";  // 16 characters
constexpr char kSecretText[] = "Q8 SECRET FILE";

// Indexes into files_, fixed by the constructor.
constexpr int kMfIndex = 0;
constexpr int kIdentityIndex = 1;
constexpr int kAppIndex = 2;
constexpr int kDataIndex = 3;
constexpr int kSecretIndex = 4;

std::uint64_t SplitMix64(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

}  // namespace

// A short command APDU taken apart. Ne is the number of bytes the terminal
// expects (1..256), 0 when there is no Le field.
struct Iso7816Card::Apdu {
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    const std::uint8_t* data = nullptr;
    std::size_t nc = 0;
    std::size_t ne = 0;
};

Iso7816Card::Iso7816Card() : Iso7816Card(Options{}) {}

Iso7816Card::Iso7816Card(const Options& options) : options_(options) {
    options_.pinLength = std::clamp<std::size_t>(options_.pinLength, 1, kMaxPinLength);
    options_.pinTries = std::clamp<std::uint8_t>(options_.pinTries, 1, 15);
    pinTriesLeft_ = options_.pinTries;
    rng_ =
        options_.challengeSeed != 0
            ? options_.challengeSeed
            : (static_cast<std::uint64_t>(std::random_device{}()) << 32) | std::random_device{}();

    files_.push_back({kMfId, -1, true, false, Access::kAlways, Access::kNever, {}});
    files_.push_back({kIdentityEfId, kMfIndex, false, false, Access::kAlways, Access::kNever,
                      std::vector<std::uint8_t>(kIdentitySize)});
    files_.push_back({kAppDfId, kMfIndex, true, true, Access::kAlways, Access::kNever, {}});
    files_.push_back({kDataEfId, kAppIndex, false, false, Access::kAlways, Access::kAlways,
                      std::vector<std::uint8_t>(kDataSize)});
    files_.push_back({kSecretEfId, kAppIndex, false, false, Access::kPin, Access::kPin,
                      std::vector<std::uint8_t>(kSecretSize)});

    std::vector<std::uint8_t>& identity = files_[kIdentityIndex].content;
    std::memcpy(identity.data(), kIdentityText, 16);
    std::copy(options_.serial.begin(), options_.serial.end(), identity.begin() + 16);
    // Each 256-byte half differs from the other, so a read at the wrong offset
    // (a lost high byte of P1P2) shows.
    std::vector<std::uint8_t>& data = files_[kDataIndex].content;
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + i / 256);
    std::memcpy(files_[kSecretIndex].content.data(), kSecretText, sizeof kSecretText - 1);
}

void Iso7816Card::Reset() {
    currentDf_ = kMfIndex;
    currentEf_ = -1;
    pinVerified_ = false;
}

// A short APDU: CLA INS P1 P2, then nothing, Le, Lc and data, or Lc, data
// and Le.  False for any other length (extended lengths among them).
bool Iso7816Card::ParseApdu(const std::uint8_t* apdu, std::size_t len, Apdu& a) {
    if (apdu == nullptr || len < 4) return false;
    a.ins = apdu[1];
    a.p1 = apdu[2];
    a.p2 = apdu[3];
    if (len == 4) return true;
    if (len == 5) {
        a.ne = apdu[4] == 0 ? 256 : apdu[4];
        return true;
    }
    a.nc = apdu[4];
    a.data = apdu + 5;
    if (a.nc == 0) return false;  // extended length is not supported
    if (len == 6 + a.nc) a.ne = apdu[5 + a.nc] == 0 ? 256 : apdu[5 + a.nc];
    return len == 5 + a.nc || len == 6 + a.nc;
}

std::uint16_t Iso7816Card::Execute(const Apdu& a, std::uint8_t* data, std::size_t* n) {
    switch (a.ins) {
        case kInsSelect: return Select(a, data, n);
        case kInsReadBinary: return ReadBinary(a, data, n);
        case kInsUpdateBinary: return UpdateBinary(a);
        case kInsGetChallenge: return GetChallenge(a, data, n);
        case kInsVerify: return Verify(a);
        case kEchoInstruction:
            if (a.nc != 0) std::memcpy(data, a.data, a.nc);
            *n = a.nc;
            return sw::kOk;
        default: return sw::kUnknownInstruction;
    }
}

std::size_t Iso7816Card::Transmit(const std::uint8_t* apdu, std::size_t len, std::uint8_t* out,
                                  std::size_t outCap) {
    if (out == nullptr || outCap < 2) return 0;
    std::uint8_t data[kMaxResponse];
    std::size_t n = 0;
    std::uint16_t status;
    Apdu a;
    if (!ParseApdu(apdu, len, a)) {
        status = sw::kWrongLength;
    } else if (apdu[0] != 0x00) {
        status = sw::kWrongClass;
    } else {
        status = Execute(a, data, &n);
    }
    if (!sw::CarriesData(status)) n = 0;
    if (n + 2 > outCap) {
        n = 0;
        status = sw::kNoPreciseDiagnosis;
    }
    std::memcpy(out, data, n);
    return FinishResponse(out, n, status);
}

bool Iso7816Card::Allowed(Access access) const {
    return access == Access::kAlways || (access == Access::kPin && pinVerified_);
}

// By identifier, the files a real card lets one reach from the current DF:
// the MF, the current DF itself and its children, its parent and the
// parent's children (so the MF's EFs from a DF just below it).  With efOnly
// (P1 02), the EFs of the current DF alone.
int Iso7816Card::FindForSelect(std::uint16_t fid, bool efOnly) const {
    const int parent = files_[currentDf_].parent;
    for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
        const File& f = files_[i];
        if (f.fid != fid) continue;
        if (efOnly) {
            if (!f.isDf && f.parent == currentDf_) return i;
            continue;
        }
        if (i == kMfIndex || i == currentDf_ || f.parent == currentDf_ || i == parent ||
            (parent >= 0 && f.parent == parent)) {
            return i;
        }
    }
    return -1;
}

// The file's control parameters inside a template with `tag`: 62 (FCP), or
// 6F (FCI, which holds the same parameters here: the card keeps no file
// management data).
std::size_t Iso7816Card::WriteFileControl(int index, std::uint8_t tag, std::uint8_t* out) const {
    const File& f = files_[index];
    std::size_t n = 2;
    out[n++] = 0x82;  // file descriptor
    out[n++] = 0x01;
    out[n++] = f.isDf ? 0x38 : 0x01;
    out[n++] = 0x83;  // file identifier
    out[n++] = 0x02;
    out[n++] = static_cast<std::uint8_t>(f.fid >> 8);
    out[n++] = static_cast<std::uint8_t>(f.fid);
    if (!f.isDf) {
        out[n++] = 0x80;  // size of the contents
        out[n++] = 0x02;
        out[n++] = static_cast<std::uint8_t>(f.content.size() >> 8);
        out[n++] = static_cast<std::uint8_t>(f.content.size());
    }
    if (f.hasAid) {
        out[n++] = 0x84;
        out[n++] = static_cast<std::uint8_t>(kAppAid.size());
        for (std::uint8_t b : kAppAid) out[n++] = b;
    }
    out[0] = tag;
    out[1] = static_cast<std::uint8_t>(n - 2);
    return n;
}

std::uint16_t Iso7816Card::Select(const Apdu& a, std::uint8_t* out, std::size_t* n) {
    if (a.p1 != 0x00 && a.p1 != 0x02 && a.p1 != 0x04) return sw::kWrongP1P2;
    if (a.p2 != kP2Fci && a.p2 != kP2Fcp && a.p2 != kP2NoData) return sw::kWrongP1P2;
    int found = -1;
    if (a.p1 == 0x04) {
        // By DF name: the whole AID, or a leading part of at least five bytes.
        if (a.nc < 5 || a.nc > 16) return sw::kWrongLength;
        for (int i = 0; i < static_cast<int>(files_.size()); ++i) {
            if (files_[i].hasAid && a.nc <= kAppAid.size() &&
                std::memcmp(a.data, kAppAid.data(), a.nc) == 0) {
                found = i;
                break;
            }
        }
    } else if (a.p1 == 0x00 && a.nc == 0) {
        found = kMfIndex;  // SELECT with no data selects the MF
    } else {
        if (a.nc != 2) return sw::kWrongLength;
        const std::uint16_t fid = static_cast<std::uint16_t>(a.data[0] << 8 | a.data[1]);
        found = FindForSelect(fid, a.p1 == 0x02);
    }
    if (found < 0) return sw::kFileNotFound;
    if (files_[found].isDf) {
        currentDf_ = found;
        currentEf_ = -1;
    } else {
        currentDf_ = files_[found].parent;
        currentEf_ = found;
    }
    if (a.p2 == kP2NoData) {
        *n = 0;
    } else {
        *n = WriteFileControl(found, a.p2 == kP2Fci ? kTagFci : kTagFcp, out);
    }
    return sw::kOk;
}

std::uint16_t Iso7816Card::ReadBinary(const Apdu& a, std::uint8_t* out, std::size_t* n) const {
    if (a.p1 & 0x80) return sw::kWrongP1P2;  // short EF identifiers are not supported
    if (a.nc != 0 || a.ne == 0) return sw::kWrongLength;
    if (currentEf_ < 0) return sw::kNoCurrentEf;
    const File& f = files_[currentEf_];
    if (!Allowed(f.read)) return sw::kSecurityNotSatisfied;
    const std::size_t offset = static_cast<std::size_t>(a.p1) << 8 | a.p2;
    if (offset >= f.content.size()) return sw::kOutOfRange;
    const std::size_t available = f.content.size() - offset;
    // Le 00 asks for as much as there is, up to 256.  A definite Le that runs
    // past the end gets the bytes up to the end and the warning that the end
    // came first.
    const std::size_t count = std::min(a.ne, available);
    std::memcpy(out, f.content.data() + offset, count);
    *n = count;
    return count < a.ne && a.ne != 256 ? sw::kEndOfFile : sw::kOk;
}

std::uint16_t Iso7816Card::UpdateBinary(const Apdu& a) {
    if (a.p1 & 0x80) return sw::kWrongP1P2;
    if (a.nc == 0) return sw::kWrongLength;
    if (currentEf_ < 0) return sw::kNoCurrentEf;
    File& f = files_[currentEf_];
    if (!Allowed(f.update)) return sw::kSecurityNotSatisfied;
    const std::size_t offset = static_cast<std::size_t>(a.p1) << 8 | a.p2;
    if (offset >= f.content.size()) return sw::kOutOfRange;
    // Data that would run past the end: nothing is written.
    if (a.nc > f.content.size() - offset) return sw::kNotEnoughSpace;
    std::memcpy(f.content.data() + offset, a.data, a.nc);
    return sw::kOk;
}

std::uint8_t Iso7816Card::NextRandomByte() {
    return static_cast<std::uint8_t>(SplitMix64(&rng_) >> 56);
}

std::uint16_t Iso7816Card::GetChallenge(const Apdu& a, std::uint8_t* out, std::size_t* n) {
    if (a.p1 != 0 || a.p2 != 0) return sw::kWrongP1P2;
    if (a.nc != 0 || a.ne == 0) return sw::kWrongLength;
    for (std::size_t i = 0; i < a.ne; ++i) out[i] = NextRandomByte();
    *n = a.ne;
    return sw::kOk;
}

std::uint16_t Iso7816Card::Verify(const Apdu& a) {
    if (a.p1 != 0x00 || a.p2 != kPinReference) return sw::kWrongP1P2;
    if (a.ne != 0) return sw::kWrongLength;
    if (pinTriesLeft_ == 0) return sw::kPinBlocked;
    if (a.nc == 0) {
        // No PIN given: the card tells whether it is verified, or how many tries are left.
        return pinVerified_ ? sw::kOk
                            : static_cast<std::uint16_t>(sw::kWrongPscBase | pinTriesLeft_);
    }
    if (a.nc > kMaxPinLength) return sw::kWrongLength;
    if (a.nc == options_.pinLength && std::memcmp(a.data, options_.pin.data(), a.nc) == 0) {
        pinTriesLeft_ = options_.pinTries;
        pinVerified_ = true;
        return sw::kOk;
    }
    --pinTriesLeft_;
    pinVerified_ = false;
    return static_cast<std::uint16_t>(sw::kWrongPscBase | pinTriesLeft_);
}

void Iso7816Card::SaveImage(std::uint8_t* image) const {
    std::size_t at = 0;
    for (int i : {kIdentityIndex, kDataIndex, kSecretIndex}) {
        const std::vector<std::uint8_t>& c = files_[i].content;
        std::memcpy(image + at, c.data(), c.size());
        at += c.size();
    }
    image[at] = pinTriesLeft_;
}

bool Iso7816Card::LoadImage(const std::uint8_t* image, std::size_t size) {
    if (image == nullptr || size != kImageSize || image[kImageSize - 1] > options_.pinTries) {
        return false;
    }
    std::size_t at = 0;
    for (int i : {kIdentityIndex, kDataIndex, kSecretIndex}) {
        std::vector<std::uint8_t>& c = files_[i].content;
        std::memcpy(c.data(), image + at, c.size());
        at += c.size();
    }
    pinTriesLeft_ = image[at];
    Reset();
    return true;
}

}  // namespace q8emu
