/*
 * Models a 1024-byte memory card whose data, error counter and PSC share one array, main_, beside
 * an array of protection flags. Command decodes a reader command, picks an operation by parameter
 * code, instruction and the high bits of P1, and ends the response with the status word. The
 * operations check power themselves, so they also work when called directly. Writes pass through
 * CheckWrite, which wants pscPresented_ set; VerifyPsc hands that flag to PresentPsc, and ReadMain
 * uses it to decide whether the PSC is shown.
 */
#include "cards/sle4428.h"

#include <cstring>

namespace q8emu {

namespace {

constexpr std::uint8_t kInsRead = 0xB0;
constexpr std::uint8_t kInsWrite = 0xD0;
constexpr std::uint8_t kInsVerify = 0x20;

constexpr std::uint8_t kHeader[] = {0x92, 0x23, 0x10, 0x91, 'Q', '8', '2', '8'};

}  // namespace

// The fill has to come first, as it would overwrite the header. It also gives the error counter
// and the PSC their starting values, since both live in main_.
Sle4428Card::Sle4428Card() {
    main_.fill(0xFF);
    std::memcpy(main_.data(), kHeader, sizeof kHeader);
    for (std::size_t i = 0; i < sizeof kHeader; ++i) protected_[i] = true;
}

std::size_t Sle4428Card::Answer(std::uint8_t* out, std::size_t cap) const {
    if (out == nullptr || cap < kAnswerLength) return 0;
    std::memcpy(out, main_.data(), kAnswerLength);
    return kAnswerLength;
}

std::uint16_t Sle4428Card::ReadMain(unsigned addr, unsigned len, std::uint8_t* out) const {
    if (!powered_) return sw::kNotPowered;
    const std::uint16_t status = ReadRange(main_.data(), kSize, addr, len, out);
    if (status == sw::kOk && !pscPresented_) {
        // The PSC stays hidden until it has been presented.
        for (unsigned a = kPscAddress; a < kSize; ++a) {
            // Blanks only the PSC bytes inside the request, at their place in the output: a read
            // of 4 bytes from 0x3FC clears out[2] and out[3], while the counter in out[1] stays
            // visible.
            if (a >= addr && a < addr + len) out[a - addr] = 0x00;
        }
    }
    return status;
}

std::uint16_t Sle4428Card::ReadProtectionBits(unsigned addr, unsigned len,
                                              std::uint8_t* out) const {
    if (!powered_) return sw::kNotPowered;
    if (len == 0) return sw::kWrongLength;
    if (addr >= kSize || len > kSize - addr) return sw::kOutOfRange;
    for (unsigned i = 0; i < len; ++i) {
        out[i] = protected_[addr + i] ? kBitProtected : kBitUnprotected;
    }
    return sw::kOk;
}

std::uint16_t Sle4428Card::CheckWrite(unsigned addr, const std::uint8_t* data, unsigned len) const {
    if (!powered_) return sw::kNotPowered;
    if (len == 0 || data == nullptr) return sw::kWrongLength;
    // Testing addr first keeps the subtraction from wrapping, and subtracting avoids an overflow
    // in addr + len. Address 0x3FF leaves room for exactly one byte.
    if (addr >= kSize || len > kSize - addr) return sw::kOutOfRange;
    if (!pscPresented_) return sw::kPscNotPresented;
    return sw::kOk;
}

std::uint16_t Sle4428Card::WriteWithoutPB(unsigned addr, const std::uint8_t* data, unsigned len) {
    const std::uint16_t status = CheckWrite(addr, data, len);
    if (status != sw::kOk) return status;
    return WriteUnprotected(main_.data(), addr, data, len,
                            [this](std::size_t a) { return protected_[a]; });
}

std::uint16_t Sle4428Card::WriteWithPB(unsigned addr, const std::uint8_t* data, unsigned len) {
    const std::uint16_t check = CheckWrite(addr, data, len);
    if (check != sw::kOk) return check;
    const std::uint16_t status = WriteUnprotected(main_.data(), addr, data, len,
                                                  [this](std::size_t a) { return protected_[a]; });
    // Must follow the write, which consults these same flags and would otherwise refuse every
    // byte. It runs for the whole range even after a partial refusal, because the refused bytes
    // were protected already.
    for (unsigned i = 0; i < len; ++i) protected_[addr + i] = true;
    return status;
}

std::uint16_t Sle4428Card::WriteWithDataComparison(unsigned addr, const std::uint8_t* data,
                                                   unsigned len) {
    const std::uint16_t status = CheckWrite(addr, data, len);
    if (status != sw::kOk) return status;
    for (unsigned i = 0; i < len; ++i) {
        // A byte that differs is skipped without an error, so kOk does not mean that the whole
        // range is now protected.
        if (main_[addr + i] == data[i]) protected_[addr + i] = true;
    }
    return sw::kOk;
}

std::uint16_t Sle4428Card::VerifyPsc(const std::uint8_t* psc, std::size_t len) {
    if (!powered_) return sw::kNotPowered;
    // A wrong length is refused before PresentPsc is reached, so it costs no attempt.
    if (len != kPscLength || psc == nullptr) return sw::kWrongLength;
    const bool match = std::memcmp(psc, main_.data() + kPscAddress, kPscLength) == 0;
    return PresentPsc(&main_[kErrorCounterAddress], kFullCounter, match, &pscPresented_);
}

std::size_t Sle4428Card::Command(std::uint8_t pm, const std::uint8_t* bytes, std::size_t len,
                                 std::uint8_t* out, std::size_t cap) {
    // Even an error needs two bytes for its status word. The contact handlers take a return of 0
    // to mean that the card is not powered.
    if (!powered_ || out == nullptr || cap < 2) return 0;
    MemoryCardCommand cmd;
    std::size_t n = 0;
    std::uint16_t status = pm == kReadParameterCode || pm == kParameterCode
                               ? DecodeMemoryCardCommand(bytes, len, &cmd)
                               : sw::kFunctionNotSupported;
    if (status != sw::kOk) return FinishResponse(out, 0, status);
    // The low half of P1 extends P2 and the high half selects the mode: P1 0x23, P2 0xFE gives
    // address 0x3FE and mode 0x20. P1 can also form addresses past 0x3FF, which the operations
    // have to refuse.
    const unsigned addr = static_cast<unsigned>(cmd.p1 & 0x0F) << 8 | cmd.p2;
    const unsigned dataLen = static_cast<unsigned>(cmd.dataLen);
    const std::uint8_t mode = cmd.p1 & 0xF0;
    if (pm == kReadParameterCode) {
        // Only the main memory read shares its parameter code with the SLE4442.
        if (cmd.ins != kInsRead) {
            status = sw::kFunctionNotSupported;
        } else if (mode != 0) {
            status = sw::kWrongP1P2;
        } else if ((status = ReadRequest(cmd, addr, kSize, cap, &n)) == sw::kOk) {
            status = ReadMain(addr, static_cast<unsigned>(n), out);
        }
    } else if (cmd.ins == kInsRead) {
        if ((mode & ~kP1DataComparison) != 0) {
            status = sw::kWrongP1P2;
        } else if ((status = ReadRequest(cmd, addr, kSize, cap, &n)) == sw::kOk) {
            status = ReadProtectionBits(addr, static_cast<unsigned>(n), out);
        }
    } else if (cmd.ins == kInsWrite) {
        if (mode == 0) {
            status = WriteWithoutPB(addr, cmd.data, dataLen);
        } else if (mode == kP1WithProtectionBit) {
            status = WriteWithPB(addr, cmd.data, dataLen);
        } else if (mode == kP1DataComparison) {
            status = WriteWithDataComparison(addr, cmd.data, dataLen);
        } else {
            status = sw::kWrongP1P2;
        }
    } else if (cmd.ins == kInsVerify) {
        // Other P1 P2 values never reach VerifyPsc, so they leave the error counter alone.
        status = cmd.p1 == 0 && cmd.p2 == 0 ? VerifyPsc(cmd.data, cmd.dataLen) : sw::kWrongP1P2;
    } else {
        status = sw::kUnknownInstruction;
    }
    return FinishResponse(out, n, status);
}

void Sle4428Card::SaveImage(std::uint8_t* image) const {
    std::memcpy(image, main_.data(), kSize);
    // The loop only sets bits, so the area must start as zeros. A set bit means unprotected, the
    // inverse of protected_: address 10 is bit 2 of image byte 1025.
    std::memset(image + kSize, 0, kSize / 8);
    for (std::size_t a = 0; a < kSize; ++a) {
        if (!protected_[a]) {
            image[kSize + a / 8] = static_cast<std::uint8_t>(image[kSize + a / 8] | 1u << (a % 8));
        }
    }
}

bool Sle4428Card::LoadImage(const std::uint8_t* image, std::size_t size) {
    if (image == nullptr || size != kImageSize) return false;
    std::memcpy(main_.data(), image, kSize);
    for (std::size_t a = 0; a < kSize; ++a) {
        protected_[a] = (image[kSize + a / 8] & (1u << (a % 8))) == 0;
    }
    // The loaded image may bring another PSC, so an earlier presentation must not carry over to
    // it.
    pscPresented_ = false;
    return true;
}

}  // namespace q8emu
