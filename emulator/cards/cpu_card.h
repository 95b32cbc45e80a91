// Contact microprocessor card and the reader's SAM modules: power state,
// activation with an answer to reset, warm reset, and APDU exchange with the
// ISO/IEC 7816-4 card behind them (iso7816_card.h). Pure: no I/O.
//
// The reader's activation reply carries the protocol digit ('0' T=0, '1' T=1)
// and then the ATR; ActivationData() lays out exactly that.
// Status byte: '0' no card (reported by the wiring, or by an empty SAM slot),
// '1' card present and not powered, '2' card powered.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "cards/card_command.h"
#include "cards/iso7816_card.h"

namespace q8emu {

enum class CardProtocol : std::uint8_t { kT0, kT1 };

class ContactCpuCard {
public:
    static constexpr std::size_t kMaxAtrLength = 32;
    static constexpr std::size_t kMaxActivationData = 1 + kMaxAtrLength;
    // Transmit's answer while the card is not powered: no card response at all.
    static constexpr std::size_t kNotPowered = 0;

    // A card with the built-in ATR of its protocol:
    //   T=0: 3B 68 00 00 "Q8EMU T0"
    //   T=1: 3B 98 13 81 31 FE 45 "Q8EMU T1" F1  (TD1 announces T=1, IFSC 254)
    explicit ContactCpuCard(CardProtocol protocol = CardProtocol::kT0,
                            const Iso7816Card::Options& os = Iso7816Card::Options{});
    // A card with the caller's ATR (1 to 32 bytes; extra bytes are dropped).
    ContactCpuCard(CardProtocol protocol, const std::uint8_t* atr, std::size_t atrLen,
                   const Iso7816Card::Options& os = Iso7816Card::Options{});

    // Cold activation: powers the card (again, if it was powered) and resets it.
    void PowerOn();
    // Warm reset: resets the card's security state. False, and nothing done,
    // when the card is not powered.
    bool WarmReset();
    void PowerOff();

    bool IsPowered() const { return powered_; }
    std::uint8_t StatusByte() const { return powered_ ? kStatusPowered : kStatusPoweredOff; }
    CardProtocol Protocol() const { return protocol_; }
    std::uint8_t ProtocolDigit() const { return protocol_ == CardProtocol::kT1 ? '1' : '0'; }
    const std::uint8_t* Atr() const { return atr_.data(); }
    std::size_t AtrLength() const { return atrLen_; }

    // The protocol digit followed by the ATR. Returns the count (at most
    // kMaxActivationData), or 0 when `cap` is too small.
    std::size_t ActivationData(std::uint8_t* out, std::size_t cap) const;

    // An APDU to the card; response data + SW1 SW2 into `out` (cap at least
    // kMaxCardResponse). Returns kNotPowered when the card is not powered.
    std::size_t Transmit(const std::uint8_t* apdu, std::size_t len, std::uint8_t* out,
                         std::size_t cap);

    Iso7816Card& Os() { return os_; }
    const Iso7816Card& Os() const { return os_; }

private:
    CardProtocol protocol_;
    std::array<std::uint8_t, kMaxAtrLength> atr_{};
    std::size_t atrLen_ = 0;
    bool powered_ = false;
    Iso7816Card os_;
};

// The reader's four SAM slots. Each SAM has its own ATR and its own card
// state: SAM n answers with the historical bytes "Q8 SAM n"; SAMs 1 and 2 use
// T=0, SAMs 3 and 4 T=1. Selection only routes later commands: a SAM keeps
// its power state while another one is selected. SAM 1 is selected at start.
class SamBank {
public:
    static constexpr std::uint8_t kSlotCount = 4;

    SamBank();

    // Selects SAM 1..4. Any other number is refused (false) and the selection
    // stays as it was.
    bool Select(std::uint8_t number);
    std::uint8_t SelectedNumber() const { return selected_; }
    // The selected number as the status reply carries it: number + 0x2F ('0' for SAM 1).
    std::uint8_t SelectedDigit() const { return static_cast<std::uint8_t>(selected_ + 0x2F); }

    // The selected SAM, or nullptr when its slot is empty.
    ContactCpuCard* Selected() { return Slot(selected_); }
    // SAM 1..4, or nullptr for an empty slot or another number.
    ContactCpuCard* Slot(std::uint8_t number);
    const ContactCpuCard* Slot(std::uint8_t number) const;

    // Takes a SAM out of its slot (it loses power) or puts it back.
    void SetInstalled(std::uint8_t number, bool installed);

    // Status byte of the selected slot: '0' when it is empty, else the SAM's.
    std::uint8_t StatusByte() const;

private:
    std::array<ContactCpuCard, kSlotCount> sams_;
    std::array<bool, kSlotCount> installed_{};
    std::uint8_t selected_ = 1;
};

}  // namespace q8emu
