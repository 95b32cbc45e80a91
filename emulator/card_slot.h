// The card in the emulated reader: its family (mechanism_codes.h holds the
// families with their command-line names and detection digits) and the model
// objects that give it content.  A card is made by MakeCard and owned by the
// mechanism while it is in the card path.
//
// Which model a family carries:
//   cpu       ContactCpuCard (T=0; its ISO/IEC 7816-4 card behind it)
//   sle4442   Sle4442Card
//   sle4428   Sle4428Card
//   i2c       I2cCard (24C16)
//   typea     Iso7816Card, reached through the contactless interface
//   typeb     Iso7816Card, likewise
//   mifare1k  MifareClassicCard 1K
//   mifare4k  MifareClassicCard 4K
// Every accessor of a model the family does not carry returns null.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "mechanism_codes.h"

namespace q8emu {

class ContactCpuCard;
class Sle4442Card;
class Sle4428Card;
class I2cCard;
class Iso7816Card;
class MifareClassicCard;

class Card {
public:
    explicit Card(CardFamily family);
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    CardFamily family() const { return family_; }
    const FamilyInfo& info() const { return InfoOf(family_); }
    const char* name() const { return info().name; }
    CardSide side() const { return info().side; }
    bool IsContact() const { return side() == CardSide::Contact; }

    ContactCpuCard* cpu() const { return cpu_.get(); }
    Sle4442Card* sle4442() const { return sle4442_.get(); }
    Sle4428Card* sle4428() const { return sle4428_.get(); }
    I2cCard* i2c() const { return i2c_.get(); }
    // Type A and Type B: the card behind the contactless interface.
    Iso7816Card* iso() const { return iso_.get(); }
    MifareClassicCard* mifare() const { return mifare_.get(); }

    // Contact families: whether the card's contacts are powered.
    bool ContactPowered() const;
    // Contactless families: whether the reader has activated the card in its
    // field.  The contactless handlers set it; leaving the field clears it.
    bool RfActive() const { return rfActive_; }
    void SetRfActive(bool on) { rfActive_ = on; }

    // The card leaves the place where the reader reached it (contacts lifted,
    // or out of the field): power off, activation and authentication gone.
    void PowerOff();

    // "cpu (contact CPU card ...)" and its power state, for state reports.
    std::string Describe() const;

private:
    CardFamily family_;
    bool rfActive_ = false;
    std::unique_ptr<ContactCpuCard> cpu_;
    std::unique_ptr<Sle4442Card> sle4442_;
    std::unique_ptr<Sle4428Card> sle4428_;
    std::unique_ptr<I2cCard> i2c_;
    std::unique_ptr<Iso7816Card> iso_;
    std::unique_ptr<MifareClassicCard> mifare_;
};

// A fresh card of the family, as it comes from the factory: default ATR,
// erased or transport-configured memory, default PSC and keys.
std::unique_ptr<Card> MakeCard(CardFamily family);

// The UIDs the two Mifare Classic families are made with.
constexpr uint8_t kMifare1KUid[4] = {0x51, 0x38, 0x4B, 0x01};
constexpr uint8_t kMifare4KUid[4] = {0x51, 0x38, 0x4B, 0x04};

// "cpu, sle4442, ..." for usage lines.
std::string FamilyNameList();

}  // namespace q8emu
