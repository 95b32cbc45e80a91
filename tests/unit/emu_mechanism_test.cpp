// The mechanism's promises to the card command handlers, which the public
// API cannot show until those handlers exist: a card that leaves the place
// where the reader reached it is powered off, listeners hear every move, and
// the sensors follow the card's power.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cards/cpu_card.h"
#include "cards/mifare_classic.h"
#include "mechanism.h"

namespace {

using q8emu::CardFamily;
using q8emu::CardPosition;

// Runs a host command on the mechanism; returns "ok" or the error digits.
std::string Host(q8emu::Mechanism& m, void (q8emu::Mechanism::*command)(uint8_t, q8emu::Reply&),
                 uint8_t pm) {
    q8emu::Reply r;
    (m.*command)(pm, r);
    return r.positive() ? "ok" : std::string{static_cast<char>(r.e1()), static_cast<char>(r.e0())};
}

TEST(EmuMechanism, ContactCardLeavingTheContactPositionIsPoweredOff) {
    q8emu::Mechanism m;
    m.Place(q8emu::MakeCard(CardFamily::ContactCpu), CardPosition::Contact);
    q8emu::Card* card = m.CardAtContact();
    ASSERT_NE(card, nullptr);
    card->cpu()->PowerOn();
    EXPECT_EQ(m.Sensors()[5], '1');                          // the powered sensor
    EXPECT_EQ(Host(m, &q8emu::Mechanism::Move, '1'), "ok");  // already there: stays powered
    EXPECT_TRUE(card->cpu()->IsPowered());
    EXPECT_EQ(Host(m, &q8emu::Mechanism::Move, '2'), "ok");
    EXPECT_FALSE(card->cpu()->IsPowered());
    EXPECT_EQ(m.CardAtContact(), nullptr);
    EXPECT_EQ(m.CardInField(), card);  // reached, though it will not answer over the air
    EXPECT_EQ(m.Sensors()[5], '0');
}

TEST(EmuMechanism, InitialisingPowersTheCardOffWhereItIs) {
    q8emu::Mechanism m;
    m.Place(q8emu::MakeCard(CardFamily::ContactCpu), CardPosition::Contact);
    m.CardAtContact()->cpu()->PowerOn();
    EXPECT_EQ(Host(m, &q8emu::Mechanism::Initialize, '2'), "ok");
    ASSERT_NE(m.CardAtContact(), nullptr);
    EXPECT_FALSE(m.CardAtContact()->cpu()->IsPowered());
}

TEST(EmuMechanism, ContactlessCardLeavingTheFieldLosesActivationAndAuthentication) {
    q8emu::Mechanism m;
    m.Place(q8emu::MakeCard(CardFamily::Mifare1K), CardPosition::Contactless);
    q8emu::Card* card = m.CardInField();
    ASSERT_NE(card, nullptr);
    card->SetRfActive(true);
    ASSERT_EQ(card->mifare()->Authenticate(1, q8emu::MifareKeyType::A, q8emu::kMifareTransportKey),
              q8emu::MifareStatus::Ok);
    EXPECT_EQ(Host(m, &q8emu::Mechanism::Move, '1'), "ok");
    EXPECT_FALSE(card->RfActive());
    EXPECT_FALSE(card->mifare()->AuthenticatedSector().has_value());
}

TEST(EmuMechanism, ListenersHearEveryMoveIncludingTheCapture) {
    q8emu::Mechanism m;
    std::vector<std::pair<CardPosition, CardPosition>> moves;
    std::vector<std::string> cards;
    m.AddMoveListener([&](q8emu::Card& card, CardPosition from, CardPosition to) {
        moves.emplace_back(from, to);
        cards.push_back(card.name());
    });
    m.Offer(q8emu::MakeCard(CardFamily::TypeA));                     // refused: stays offered
    EXPECT_EQ(Host(m, &q8emu::Mechanism::SetInsertion, '0'), "ok");  // drawn in
    EXPECT_EQ(Host(m, &q8emu::Mechanism::Move, '2'), "ok");
    EXPECT_EQ(Host(m, &q8emu::Mechanism::Move, '3'), "ok");
    const std::vector<std::pair<CardPosition, CardPosition>> want = {
        {CardPosition::None, CardPosition::Offered},
        {CardPosition::Offered, CardPosition::Contact},
        {CardPosition::Contact, CardPosition::Contactless},
        {CardPosition::Contactless, CardPosition::Captured},
    };
    EXPECT_EQ(moves, want);
    EXPECT_EQ(cards, std::vector<std::string>(4, "typea"));
    EXPECT_EQ(m.CardInPath(), nullptr);
    EXPECT_EQ(m.BinCount(), 1u);
}

TEST(EmuMechanism, EveryFamilyCarriesItsModel) {
    for (const q8emu::FamilyInfo& f : q8emu::kFamilies) {
        const auto card = q8emu::MakeCard(f.family);
        const int models = (card->cpu() != nullptr) + (card->sle4442() != nullptr) +
                           (card->sle4428() != nullptr) + (card->i2c() != nullptr) +
                           (card->iso() != nullptr) + (card->mifare() != nullptr);
        EXPECT_EQ(models, 1) << f.name;
        EXPECT_EQ(q8emu::FindFamily(f.name), &f);
    }
    EXPECT_EQ(q8emu::MakeCard(CardFamily::Mifare4K)->mifare()->Size(),
              q8emu::MifareCardSize::Classic4K);
    EXPECT_EQ(q8emu::FindFamily("floppy"), nullptr);
}

}  // namespace
