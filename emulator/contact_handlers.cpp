#include "contact_handlers.h"

#include "card_slot.h"
#include "cards/i2c_card.h"
#include "cards/sle4428.h"
#include "cards/sle4442.h"
#include "contact_codes.h"
#include "contact_reader.h"
#include "device.h"

// Codes: contact_codes.h; the rules in prose: docs/emulator/contact_wiring.md.
namespace q8emu {

namespace {

// What a parameter code of a command takes: between min and max data bytes.
struct Shape {
    uint8_t pm;
    size_t min;
    size_t max;
};
constexpr size_t kAnyLength = kMaxLen - 3;  // all a command frame holds after CM PM

// The one activation option our cards could take (a voltage class, a
// protocol) has no choice to make: each card runs at one class and offers one
// protocol.  So an option byte is accepted and has no effect.
constexpr Shape kCpuShapes[] = {
    {kContactActivate, 0, 1},  {kContactDeactivate, 0, 0},   {kContactStatus, 0, 0},
    {kContactWarmReset, 0, 0}, {kTransmitT0, 0, kAnyLength}, {kTransmitT1, 0, kAnyLength},
};
constexpr Shape kSamShapes[] = {
    {kContactActivate, 0, 1},  {kContactDeactivate, 0, 0}, {kContactStatus, 0, 0},
    {kContactWarmReset, 0, 0}, {kSamApdu, 0, kAnyLength},  {kSamSelect, 1, 1},
};
constexpr Shape kSleShapes[] = {
    {kContactActivate, 0, 0},       {kContactDeactivate, 0, 0},     {kContactStatus, 0, 0},
    {kCardCommand3, 0, kAnyLength}, {kCardCommand4, 0, kAnyLength},
};
constexpr Shape kI2cShapes[] = {
    {kContactActivate, 1, 1},
    {kContactDeactivate, 0, 0},
    {kContactStatus, 0, 0},
    {kCardCommand3, 0, kAnyLength},
};

// The reader decodes a command before it reaches for a card: an unknown
// parameter code, or data the command does not take, are refused first.
template <size_t N>
bool Accepts(const Shape (&shapes)[N], const Command& c, Reply& r) {
    for (const Shape& s : shapes)
        if (s.pm == c.pm && c.size >= s.min && c.size <= s.max) return true;
    Fail(r, kErrBadParameter);
    return false;
}

// The model a command needs, from the card at the contacts; null, with the
// negative reply filled in, when there is no card or it is of another family.
template <typename Model>
Model* ContactModel(const Mechanism& m, Model* (Card::*model)() const, Reply& r) {
    const Card* card = m.CardAtContact();
    if (card == nullptr) {
        Fail(r, kErrNoContactCard);
        return nullptr;
    }
    Model* found = (card->*model)();
    if (found == nullptr) Fail(r, kErrContactWrongCard);
    return found;
}

// The status byte of 'Q' '2', 'S' '2' and 'T' '2': the model's, or "no card".
template <typename Model>
uint8_t StatusAtContacts(const Mechanism& m, Model* (Card::*model)() const) {
    const Card* card = m.CardAtContact();
    const Model* found = card != nullptr ? (card->*model)() : nullptr;
    return found != nullptr ? found->StatusByte() : kStatusNoCard;
}

// The reply of a card command: the response the model gave, or the reader's
// refusal when no card answered because it is not powered.
void CardResponse(const uint8_t* out, size_t n, Reply& r) {
    if (n == 0) return Fail(r, kErrContactNotPowered);
    r.Append(out, n);
}

// Activation and warm reset of a CPU card or SAM (answered with the protocol
// digit, then the answer to reset), and the refusal of anything else while the
// card is not powered.  True when the command has been answered here; false
// when it is an APDU for the powered card.
bool AnsweredBeforeApdu(ContactCpuCard& card, uint8_t pm, Reply& r) {
    if (pm == kContactActivate) {
        card.PowerOn();
    } else if (!card.IsPowered()) {
        Fail(r, kErrContactNotPowered);
        return true;
    } else if (pm == kContactWarmReset) {
        card.WarmReset();
    } else {
        return false;
    }
    uint8_t data[ContactCpuCard::kMaxActivationData];
    r.Append(data, card.ActivationData(data, sizeof data));
    return true;
}

}  // namespace

void ContactReader::PowerOffContacts() {
    // With no card there is nothing to power off, which is no failure.
    if (Card* card = mechanism_->CardAtContact()) card->PowerOff();
}

void ContactReader::Cpu(const Command& c, Reply& r) {
    if (!Accepts(kCpuShapes, c, r)) return;
    if (c.pm == kContactDeactivate) return PowerOffContacts();
    if (c.pm == kContactStatus) return void(r.Append(StatusAtContacts(*mechanism_, &Card::cpu)));
    ContactCpuCard* cpu = ContactModel(*mechanism_, &Card::cpu, r);
    if (cpu == nullptr || AnsweredBeforeApdu(*cpu, c.pm, r)) return;
    // A reader speaks the protocol the transmit code names; the card does not
    // understand the other one.
    const uint8_t expected = cpu->Protocol() == CardProtocol::kT1 ? kTransmitT1 : kTransmitT0;
    if (c.pm != expected) return Fail(r, kErrWrongProtocol);
    CardResponse(out_.data(), cpu->Transmit(c.data, c.size, out_.data(), out_.size()), r);
}

void ContactReader::Sam(const Command& c, Reply& r) {
    if (!Accepts(kSamShapes, c, r)) return;
    ContactCpuCard* sam = sams_.Selected();
    switch (c.pm) {
        case kContactDeactivate:
            if (sam != nullptr) sam->PowerOff();
            return;
        case kContactStatus: r.Append({sams_.StatusByte(), sams_.SelectedDigit()}); return;
        case kSamSelect:
            if (!sams_.Select(static_cast<uint8_t>(c.data[0] - kSamNumberOffset)))
                Fail(r, kErrNoSam);
            return;
        default: break;
    }
    if (sam == nullptr) return Fail(r, kErrNoSam);
    if (AnsweredBeforeApdu(*sam, c.pm, r)) return;
    CardResponse(out_.data(), sam->Transmit(c.data, c.size, out_.data(), out_.size()), r);
}

void ContactReader::Sle(const Command& c, Reply& r) {
    if (!Accepts(kSleShapes, c, r)) return;
    if (c.pm == kContactDeactivate) return PowerOffContacts();
    if (c.pm == kContactStatus) {
        // Each chip has its own byte while powered, and '0' otherwise.
        const uint8_t sle4442 = StatusAtContacts(*mechanism_, &Card::sle4442);
        return void(r.Append(
            sle4442 != kStatusNoCard ? sle4442 : StatusAtContacts(*mechanism_, &Card::sle4428)));
    }
    const Card* card = mechanism_->CardAtContact();
    Sle4442Card* sle4442 = card != nullptr ? card->sle4442() : nullptr;
    Sle4428Card* sle4428 = card != nullptr ? card->sle4428() : nullptr;
    if (card == nullptr) return Fail(r, kErrNoContactCard);
    if (sle4442 == nullptr && sle4428 == nullptr) return Fail(r, kErrContactWrongCard);

    // The two chips take the same calls; each decodes its own card commands.
    auto run = [&](auto& chip) {
        if (c.pm == kContactActivate) {
            chip.PowerOn();
            r.Append(out_.data(), chip.Answer(out_.data(), out_.size()));
        } else {
            CardResponse(out_.data(), chip.Command(c.pm, c.data, c.size, out_.data(), out_.size()),
                         r);
        }
    };
    if (sle4442 != nullptr) return run(*sle4442);
    run(*sle4428);
}

void ContactReader::I2c(const Command& c, Reply& r) {
    if (!Accepts(kI2cShapes, c, r)) return;
    if (c.pm == kContactDeactivate) return PowerOffContacts();
    if (c.pm == kContactStatus) return void(r.Append(StatusAtContacts(*mechanism_, &Card::i2c)));
    I2cCard* i2c = ContactModel(*mechanism_, &Card::i2c, r);
    if (i2c == nullptr) return;
    if (c.pm == kContactActivate) {
        // The card-type byte names the chip; one we do not know is a bad parameter.
        if (!i2c->Activate(c.data[0])) Fail(r, kErrBadParameter);
        return;
    }
    CardResponse(out_.data(), i2c->Command(c.data, c.size, out_.data(), out_.size()), r);
}

void RegisterContactHandlers(Device& device, const std::shared_ptr<Mechanism>& mechanism) {
    auto reader = std::make_shared<ContactReader>(mechanism);
    device.Register(kCpuCommand, [reader](const Command& c, Reply& r) { reader->Cpu(c, r); });
    device.Register(kSamCommand, [reader](const Command& c, Reply& r) { reader->Sam(c, r); });
    device.Register(kSleCommand, [reader](const Command& c, Reply& r) { reader->Sle(c, r); });
    device.Register(kI2cCommand, [reader](const Command& c, Reply& r) { reader->I2c(c, r); });
    device.AddStateReport("contact", [reader] { return reader->Describe(); });
    device.RegisterControl(
        "image",
        "image save|load FILE: the memory image of the contact card in the path "
        "(cpu: its files and PIN tries; sle4442, sle4428, i2c: the chip's memory)",
        0, [reader](const ControlArgs& args, ControlFile& file) {
            return reader->ImageControl(args, file);
        });
    device.RegisterControl(
        "sam", "sam [N [install|remove|save FILE|load FILE]]: the reader's SAM slots 1..4", 1,
        [reader](const ControlArgs& args, ControlFile& file) {
            return reader->SamControl(args, file);
        });
}

}  // namespace q8emu
