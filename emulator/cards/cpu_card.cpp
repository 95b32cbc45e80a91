/*
 * Models a contact processor card as a power switch and an answer to reset around an Iso7816Card,
 * and a bank of four such cards for the SAM slots. Powering on or off and a warm reset all reset
 * the inner card, and APDUs reach it only while the power is on, so PowerOn has to come before
 * Transmit. The bank hands out pointers to its own cards, and an empty slot shows as null.
 */
#include "cards/cpu_card.h"

#include <algorithm>
#include <cstring>

namespace q8emu {

namespace {

// T=0 only: TB1 = 00, TC1 = 00, eight historical bytes; no TCK for T=0.
constexpr std::uint8_t kT0Atr[] = {0x3B, 0x68, 0x00, 0x00, 'Q', '8', 'E', 'M', 'U', ' ', 'T', '0'};
// TA1 = 13 (F 372, D 4), TD1 = 81 (T=1, TD2 follows), TD2 = 31 (T=1, TA3 TB3
// follow), IFSC 254, BWI 4 / CWI 5, eight historical bytes, TCK.
constexpr std::uint8_t kT1Atr[] = {0x3B, 0x98, 0x13, 0x81, 0x31, 0xFE, 0x45, 'Q',
                                   '8',  'E',  'M',  'U',  ' ',  'T',  '1',  0xF1};

// The '?' holds the place of the SAM's digit, which MakeSam writes.
constexpr std::uint8_t kSamT0Atr[] = {0x3B, 0x68, 0x00, 0x00, 'Q', '8',
                                      ' ',  'S',  'A',  'M',  ' ', '?'};
// MakeSam fills in both the '?' and the final 00, the check byte.
constexpr std::uint8_t kSamT1Atr[] = {0x3B, 0x98, 0x13, 0x81, 0x31, 0xFE, 0x45, 'Q',
                                      '8',  ' ',  'S',  'A',  'M',  ' ',  '?',  0x00};

Iso7816Card::Options SamOptions(std::uint8_t number) {
    Iso7816Card::Options os;
    os.serial = {'S', 'A', 'M', 0x00, 0x00, 0x00, 0x00, number};
    return os;
}

ContactCpuCard MakeSam(std::uint8_t number) {
    const bool t1 = number > 2;
    // Sized for the longer of the two templates, 16 bytes against 12.
    std::uint8_t atr[sizeof kSamT1Atr];
    const std::size_t len = t1 ? sizeof kSamT1Atr : sizeof kSamT0Atr;
    std::memcpy(atr, t1 ? kSamT1Atr : kSamT0Atr, len);
    // The digit is the last byte for T=0 (index 11), but for T=1 it sits before the check byte
    // (index 14 of 16).
    const std::size_t digitAt = t1 ? len - 2 : len - 1;
    atr[digitAt] = static_cast<std::uint8_t>('0' + number);
    if (t1) {
        std::uint8_t tck = 0;
        // TCK is the XOR of the bytes from T0 up to the one before it, leaving out TS at index 0.
        // It must be computed after the digit is written: SAM 3 gets 85, SAM 4 gets 82.
        for (std::size_t i = 1; i + 1 < len; ++i) tck ^= atr[i];
        atr[len - 1] = tck;
    }
    return ContactCpuCard(t1 ? CardProtocol::kT1 : CardProtocol::kT0, atr, len, SamOptions(number));
}

}  // namespace

ContactCpuCard::ContactCpuCard(CardProtocol protocol, const Iso7816Card::Options& os)
    : ContactCpuCard(protocol, protocol == CardProtocol::kT1 ? kT1Atr : kT0Atr,
                     protocol == CardProtocol::kT1 ? sizeof kT1Atr : sizeof kT0Atr, os) {}

ContactCpuCard::ContactCpuCard(CardProtocol protocol, const std::uint8_t* atr, std::size_t atrLen,
                               const Iso7816Card::Options& os)
    : protocol_(protocol), os_(os) {
    // Keeps atrLen_ within atr_, which ActivationData relies on when it copies. A null atr gives
    // an empty ATR.
    atrLen_ = atr == nullptr ? 0 : std::min(atrLen, kMaxAtrLength);
    if (atrLen_ != 0) std::memcpy(atr_.data(), atr, atrLen_);
}

void ContactCpuCard::PowerOn() {
    powered_ = true;
    os_.Reset();
}

bool ContactCpuCard::WarmReset() {
    if (!powered_) return false;
    os_.Reset();
    return true;
}

void ContactCpuCard::PowerOff() {
    powered_ = false;
    os_.Reset();
}

std::size_t ContactCpuCard::ActivationData(std::uint8_t* out, std::size_t cap) const {
    // All or nothing: a 12-byte ATR needs a cap of 13, and a smaller one writes no byte.
    if (out == nullptr || cap < 1 + atrLen_) return 0;
    out[0] = ProtocolDigit();
    std::memcpy(out + 1, atr_.data(), atrLen_);
    return 1 + atrLen_;
}

std::size_t ContactCpuCard::Transmit(const std::uint8_t* apdu, std::size_t len, std::uint8_t* out,
                                     std::size_t cap) {
    if (!powered_) return kNotPowered;
    return os_.Transmit(apdu, len, out, cap);
}

SamBank::SamBank() : sams_{MakeSam(1), MakeSam(2), MakeSam(3), MakeSam(4)} {
    // installed_ starts all false, so without this each slot would count as empty.
    installed_.fill(true);
}

// An empty slot can be selected too; Selected() is then null and StatusByte() gives '0'.
bool SamBank::Select(std::uint8_t number) {
    if (number < 1 || number > kSlotCount) return false;
    selected_ = number;
    return true;
}

ContactCpuCard* SamBank::Slot(std::uint8_t number) {
    // The range is tested before number - 1 is used as an index, so 0 cannot wrap.
    if (number < 1 || number > kSlotCount || !installed_[number - 1]) return nullptr;
    return &sams_[number - 1];
}

const ContactCpuCard* SamBank::Slot(std::uint8_t number) const {
    if (number < 1 || number > kSlotCount || !installed_[number - 1]) return nullptr;
    return &sams_[number - 1];
}

void SamBank::SetInstalled(std::uint8_t number, bool installed) {
    if (number < 1 || number > kSlotCount) return;
    installed_[number - 1] = installed;
    // The card object stays in sams_, so a SAM put back is the same one, not powered.
    if (!installed) sams_[number - 1].PowerOff();
}

std::uint8_t SamBank::StatusByte() const {
    // selected_ stays within 1 to 4 because Select refuses the rest, so null here means an empty
    // slot.
    const ContactCpuCard* sam = Slot(selected_);
    return sam == nullptr ? '0' : sam->StatusByte();
}

}  // namespace q8emu
