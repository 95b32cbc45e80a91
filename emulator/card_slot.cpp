/*
 * Gives each card family the one model object it needs and lets callers power off or describe a
 * card without knowing which model it has. The constructor sets one of the six model pointers by
 * family; the power methods then test which pointer is set instead of asking for the family again.
 * Name lookup and the name list walk the same kFamilies table, so the names accepted and the names
 * shown agree.
 */
#include "card_slot.h"

#include <cstring>

#include "cards/cpu_card.h"
#include "cards/i2c_card.h"
#include "cards/iso7816_card.h"
#include "cards/mifare_classic.h"
#include "cards/sle4428.h"
#include "cards/sle4442.h"

namespace q8emu {

// The match is exact, case included. The result points into kFamilies and is null for an unknown
// name.
const FamilyInfo* FindFamily(const char* name) {
    for (const FamilyInfo& f : kFamilies)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

std::string FamilyNameList() {
    std::string out;
    for (const FamilyInfo& f : kFamilies) {
        if (!out.empty()) out += ", ";
        out += f.name;
    }
    return out;
}

namespace {

// Taking a reference to an array of four makes a UID of another length fail to compile.
MifareUid UidOf(const uint8_t (&bytes)[4]) { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }

}  // namespace

Card::Card(CardFamily family) : family_(family) {
    switch (family) {
        case CardFamily::ContactCpu:
            cpu_ = std::make_unique<ContactCpuCard>(CardProtocol::kT0);
            break;
        case CardFamily::Sle4442: sle4442_ = std::make_unique<Sle4442Card>(); break;
        case CardFamily::Sle4428: sle4428_ = std::make_unique<Sle4428Card>(); break;
        case CardFamily::I2c: i2c_ = std::make_unique<I2cCard>(); break;
        case CardFamily::TypeA:
        // Both types get the same model, so family_ alone tells them apart afterwards.
        case CardFamily::TypeB: iso_ = std::make_unique<Iso7816Card>(); break;
        case CardFamily::Mifare1K:
            mifare_ =
                std::make_unique<MifareClassicCard>(MifareCardSize::Classic1K, UidOf(kMifare1KUid));
            break;
        case CardFamily::Mifare4K:
            mifare_ =
                std::make_unique<MifareClassicCard>(MifareCardSize::Classic4K, UidOf(kMifare4KUid));
            break;
    }
}

// Defined here because the header only forward-declares the models, and unique_ptr needs the
// complete types to delete them.
Card::~Card() = default;

bool Card::ContactPowered() const {
    if (cpu_) return cpu_->IsPowered();
    if (sle4442_) return sle4442_->IsPowered();
    if (sle4428_) return sle4428_->IsPowered();
    if (i2c_) return i2c_->IsPowered();
    // Contactless cards end here; their state is rfActive_.
    return false;
}

void Card::PowerOff() {
    if (cpu_) cpu_->PowerOff();
    if (sle4442_) sle4442_->PowerOff();
    if (sle4428_) sle4428_->PowerOff();
    if (i2c_) i2c_->Deactivate();
    if (iso_) iso_->Reset();
    if (mifare_) mifare_->Deauthenticate();
    rfActive_ = false;
}

std::string Card::Describe() const {
    std::string out = std::string(name()) + " (" + info().title + ")";
    if (IsContact()) {
        out += ContactPowered() ? ", powered" : ", not powered";
    } else {
        out += rfActive_ ? ", activated" : ", not activated";
    }
    return out;
}

std::unique_ptr<Card> MakeCard(CardFamily family) { return std::make_unique<Card>(family); }

}  // namespace q8emu
