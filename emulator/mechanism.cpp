/*
 * Keeps at most one card and its place in the reader, and turns host commands and operator
 * commands into changes of that state. Commands arrive through the handlers that InstallMechanism
 * registers, and moves go through MoveTo, which powers a card off as it leaves an inner position
 * and then tells the listeners. Between calls a card is owned exactly when the position is neither
 * None nor Captured, and some code dereferences the card on the strength of the position alone.
 * Status, sensors and detection are worked out from this state on each request, so a move has
 * nothing to refresh.
 */
#include "mechanism.h"

#include <cstring>
#include <utility>

#include "control.h"
#include "device.h"

namespace q8emu {

namespace {

bool IsInside(CardPosition p) {
    return p == CardPosition::Contact || p == CardPosition::Contactless;
}
// The status and sensor bytes and TakeFromGate treat the two gate positions alike; SetInsertion
// does not, and draws in only an offered card.
bool IsAtGate(CardPosition p) { return p == CardPosition::Offered || p == CardPosition::Ejected; }

// The position a move command names, or None for a code that names none.
CardPosition MoveTarget(uint8_t pm) {
    switch (pm) {
        case '0': return CardPosition::Ejected;
        case '1': return CardPosition::Contact;
        case '2': return CardPosition::Contactless;
        case '3': return CardPosition::Captured;
        // None can stand for "no such target" because no move command leads to it; Move turns it
        // into a parameter error.
        default: return CardPosition::None;
    }
}

std::string Quoted(uint8_t c) { return std::string("'") + static_cast<char>(c) + "'"; }

// Taking the table by reference keeps its array type for the FindCode call. A value the table
// lacks is shown with a question mark, for example '7' ?, instead of failing.
template <size_t N>
std::string Explain(const MechanismCode (&table)[N], uint8_t value) {
    const MechanismCode* code = FindCode(table, value);
    return Quoted(value) + " " + (code != nullptr ? code->name : "?");
}

}  // namespace

const char* PositionName(CardPosition position) {
    switch (position) {
        case CardPosition::None: return "none";
        case CardPosition::Offered: return "offered";
        case CardPosition::Contact: return "contact";
        case CardPosition::Contactless: return "contactless";
        case CardPosition::Ejected: return "ejected";
        case CardPosition::Captured: return "captured";
    }
    // Reached only by a value that is none of the enumerators. Leaving out a default case lets the
    // compiler warn when a new position has no name here.
    return "?";
}

Mechanism::Mechanism() = default;
Mechanism::~Mechanism() = default;

// The pointer is borrowed: it dangles once the card is captured, or taken away and dropped, so
// fetch it again for each command.
Card* Mechanism::CardAtContact() const {
    return position_ == CardPosition::Contact ? card_.get() : nullptr;
}

Card* Mechanism::CardInField() const {
    return position_ == CardPosition::Contactless ? card_.get() : nullptr;
}

void Mechanism::AddMoveListener(MoveListener listener) {
    listeners_.push_back(std::move(listener));
}

// Expects card_ to be set, since the card is handed to the listeners by reference. The position
// changes first, so a listener that asks the mechanism already sees the new one.
void Mechanism::MoveTo(CardPosition to) {
    const CardPosition from = position_;
    position_ = to;
    // The contact head lifts, or the card leaves the antenna: whatever the
    // reader had set up with the card is gone.
    if (from != to && IsInside(from)) card_->PowerOff();
    // Listeners run in the order they were added, after any power-off. A listener must not add
    // another one here, because growing the vector would invalidate this loop.
    for (const MoveListener& l : listeners_) l(*card_, from, to);
}

// The room check comes first, so a full bin leaves the card and its position untouched. The card
// is destroyed only after MoveTo has shown it to the listeners; position_ then stays Captured with
// no card held.
bool Mechanism::Capture() {
    if (binCount_ >= kBinCapacity) return false;
    MoveTo(CardPosition::Captured);
    ++binCount_;
    card_.reset();
    return true;
}

void Mechanism::Offer(std::unique_ptr<Card> card) {
    Place(std::move(card), CardPosition::Offered);
    // The card goes to the contact position whatever its side. A contactless card taken in here is
    // therefore detected on neither side until the host moves it with '2'. Listeners see two
    // moves: None to Offered, then Offered to Contact.
    if (permitted_) MoveTo(CardPosition::Contact);
}

void Mechanism::Place(std::unique_ptr<Card> card, CardPosition position) {
    if (card_) {
        throw ControlError(std::string("a card is already in the reader (") + card_->name() + ", " +
                           PositionName(position_) + "): 'remove' it at the gate first");
    }
    // These two positions mean that no card is held, so storing a card under either would break
    // the link between card_ and position_.
    if (position == CardPosition::None || position == CardPosition::Captured)
        throw ControlError("a card can only be placed at the gate or inside");
    card_ = std::move(card);
    // After a capture the position is still Captured. Resetting it makes listeners see each new
    // card come from None.
    position_ = CardPosition::None;
    MoveTo(position);
}

std::unique_ptr<Card> Mechanism::TakeFromGate() {
    if (!card_) throw ControlError("no card in the reader");
    if (!IsAtGate(position_)) {
        throw ControlError(std::string("the card is inside, at the ") + PositionName(position_) +
                           " position: it must be ejected to the gate first");
    }
    // Listeners are told while the mechanism still owns the card. The move below then leaves card_
    // null, matching position None.
    MoveTo(CardPosition::None);
    return std::move(card_);
}

// Base mode '0' ejects a card that is inside, '1' captures it even from the gate, and '2' leaves
// it in place. With no card, all three succeed. The insertion setting is not touched.
void Mechanism::Initialize(uint8_t mode, Reply& reply) {
    if (mode == '3') return;  // the connect command
    uint8_t base = mode;
    bool identify = false;
    // Three further modes lie kInitWithIdentification above '0' to '2'. Subtracting the offset
    // gives the base mode, so '1' + kInitWithIdentification captures as '1' does and also asks for
    // the identification.
    if (mode >= '0' + kInitWithIdentification && mode <= '2' + kInitWithIdentification) {
        base = static_cast<uint8_t>(mode - kInitWithIdentification);
        identify = true;
    }
    if (base < '0' || base > '2') return Fail(reply, kErrBadParameter);

    if (card_) {
        // Initialising resets the card interfaces, wherever the card is.
        card_->PowerOff();
        if (base == '0' && IsInside(position_)) MoveTo(CardPosition::Ejected);
        // On a full bin the card stays where it was, but it has already lost its power, and no
        // identification is sent.
        if (base == '1' && !Capture()) return Fail(reply, kErrBinFull);
    }
    // The length comes from strlen, so the terminating zero is not part of the reply.
    if (identify)
        reply.Append(reinterpret_cast<const uint8_t*>(kIdentification),
                     std::strlen(kIdentification));
}

void Mechanism::Query(uint8_t pm, Reply& reply) {
    if (pm == kQueryStatus) return;  // the status bytes are the answer
    if (pm != kQuerySensors) return Fail(reply, kErrBadParameter);
    const SensorBlock s = Sensors();
    reply.Append(s.data(), s.size());
}

// The parameter is checked before the card, so an unknown code gives kErrBadParameter even when
// the path is empty. After a capture card_ is null, so a further move gives kErrNoCard.
void Mechanism::Move(uint8_t pm, Reply& reply) {
    const CardPosition to = MoveTarget(pm);
    if (to == CardPosition::None) return Fail(reply, kErrBadParameter);
    if (!card_) return Fail(reply, kErrNoCard);
    switch (to) {
        case CardPosition::Ejected:
            if (IsInside(position_)) MoveTo(CardPosition::Ejected);  // at the gate already: stays
            return;
        case CardPosition::Captured:
            if (!Capture()) Fail(reply, kErrBinFull);
            return;
        default:
            // A card at the gate is drawn in even while insertion is refused: the
            // host asked for this card explicitly.
            if (position_ != to) MoveTo(to);
            // A card already at the target was not moved, so it keeps its power and the listeners
            // hear nothing. Going from contact to contactless does power it off.
            return;
    }
}

// Denying only clears the flag: a card already inside stays there, powered or not.
void Mechanism::SetInsertion(uint8_t pm, Reply& reply) {
    if (pm == kPermit) {
        permitted_ = true;
        // A card a person holds at the gate goes in as soon as the shutter
        // opens; an ejected card is left for the person to take.
        if (position_ == CardPosition::Offered) MoveTo(CardPosition::Contact);
    } else if (pm == kDeny) {
        permitted_ = false;
    } else {
        Fail(reply, kErrBadParameter);
    }
}

void Mechanism::Detect(uint8_t pm, Reply& reply) {
    if (pm != kDetectContact && pm != kDetectContactless) return Fail(reply, kErrBadParameter);
    const auto pair = DetectPair(pm == kDetectContact ? CardSide::Contact : CardSide::Contactless);
    reply.Append(pair.data(), pair.size());
}

// The position and the card's own side must both match. A contactless card at the contact position
// gives the no-card pair for Contact by its side, and for Contactless because CardInField returns
// null.
std::array<uint8_t, 2> Mechanism::DetectPair(CardSide side) const {
    const Card* card = side == CardSide::Contact ? CardAtContact() : CardInField();
    if (card == nullptr || card->side() != side) return {kNoCardD0, kNoCardD1};
    return {card->info().d0, card->info().d1};
}

// A card at the contact position with insertion permitted and an empty bin gives '2', '1', '0'.
// After that card is captured the bytes are '0', '1', '1'.
StatusBytes Mechanism::Status() const {
    StatusBytes s;
    s.st0 = IsInside(position_) ? '2' : IsAtGate(position_) ? '1' : '0';
    s.st1 = permitted_ ? '1' : '0';
    s.st2 = binCount_ > 0 ? '1' : '0';
    return s;
}

SensorBlock Mechanism::Sensors() const {
    const bool inside = IsInside(position_);
    // The order of the entries is the order of the bytes sent to the host, so a new sensor must go
    // in at its own index. In the powered entry the position test comes first and guards the use
    // of card_, which is null when the path is empty.
    const bool flags[kSensorCount] = {
        IsAtGate(position_),                                            // mouth
        permitted_ && !inside,                                          // shutter
        inside,                                                         // inner gate
        position_ == CardPosition::Contactless,                         // contactless
        position_ == CardPosition::Contact,                             // contact
        position_ == CardPosition::Contact && card_->ContactPowered(),  // powered
        false,                                                          // rear
        permitted_,                                                     // permitted
        binCount_ > 0,                                                  // bin used
        binCount_ >= kBinCapacity,                                      // bin full
        false,                                                          // motor
        true,                                                           // ready
    };
    SensorBlock block{};
    for (size_t i = 0; i < kSensorCount; ++i) block[i] = flags[i] ? kSensorOn : kSensorOff;
    return block;
}

std::string Mechanism::Describe() const {
    std::string out = "card: ";
    out += card_ ? card_->Describe() : std::string("none");
    out += "\nposition: ";
    out += PositionName(position_);
    out += "\ninsertion: ";
    out += permitted_ ? "permitted" : "refused";
    out += "\nbin: " + std::to_string(binCount_) + " of " + std::to_string(kBinCapacity);
    const StatusBytes s = Status();
    out += "\nstatus: " + Explain(kSt0Codes, s.st0) + ", " + Explain(kSt1Codes, s.st1) + ", " +
           Explain(kSt2Codes, s.st2);
    const SensorBlock sensors = Sensors();
    out += "\nsensors: " + std::string(sensors.begin(), sensors.end());
    return out;
}

namespace {

// Only "inside" looks at the card's side. Naming contact or contactless outright can put a card at
// the other side's position, where detection does not report it.
CardPosition ParsePlacement(const std::string& word, const Card& card) {
    if (word == "gate") return CardPosition::Offered;
    if (word == "inside")
        return card.IsContact() ? CardPosition::Contact : CardPosition::Contactless;
    if (word == "contact") return CardPosition::Contact;
    if (word == "contactless") return CardPosition::Contactless;
    if (word == "ejected") return CardPosition::Ejected;
    throw ControlError("unknown place '" + word +
                       "': give gate, inside, contact, contactless or ejected");
}

}  // namespace

namespace {

// insert FAMILY [PLACE]: a new card offered at the gate, or put at a place.
std::string InsertCard(Mechanism& m, const ControlArgs& args, const std::string& usage) {
    ExpectArgs(args, 1, 2, usage.c_str());
    const FamilyInfo* family = FindFamily(args[0].c_str());
    if (family == nullptr)
        throw ControlError("unknown card family '" + args[0] + "': give one of " +
                           FamilyNameList());
    auto card = MakeCard(family->family);
    if (args.size() == 1) {
        m.Offer(std::move(card));
    } else {
        // The place is worked out in its own statement because it reads the card, which the next
        // line gives away. An unknown place throws here, before the mechanism has changed.
        const CardPosition at = ParsePlacement(args[1], *card);
        m.Place(std::move(card), at);
    }
    // The position is read back after the insertion, so a card offered while insertion is
    // permitted is reported at contact, not as offered.
    return std::string(family->name) + " " + PositionName(m.Position());
}

// The control commands that handle the card as a person at the reader
// would: insert, remove, card, permit, deny, bin.
void RegisterCardControls(Device& device, const std::shared_ptr<Mechanism>& m) {
    const std::string insertUsage = "insert FAMILY [gate|inside|contact|contactless|ejected]";
    // The command name is the usage text up to its first space, here "insert", so the two cannot
    // drift apart.
    device.RegisterControl(
        insertUsage.substr(0, insertUsage.find(' ')),
        insertUsage + ": a card of FAMILY (" + FamilyNameList() +
            ") offered at the gate (taken in if insertion is permitted), or "
            "put at a place; 'inside' is the family's own position",
        [m, insertUsage](const ControlArgs& args) { return InsertCard(*m, args, insertUsage); });
    device.RegisterControl("remove", "take the card at the gate (offered or ejected) away",
                           [m](const ControlArgs& args) {
                               ExpectArgs(args, 0, 0, "remove");
                               // The returned card lives until the end of this statement, long
                               // enough for its name to be copied into the answer; then it is
                               // destroyed.
                               return std::string("removed ") + m->TakeFromGate()->name();
                           });
    device.RegisterControl(
        "card", "the card, its position, the insertion setting, the bin, status and sensors",
        [m](const ControlArgs& args) {
            ExpectArgs(args, 0, 0, "card");
            return m->Describe();
        });
    device.RegisterControl("permit", "permit insertion, as the host's command '3' '0' does",
                           [m](const ControlArgs& args) {
                               ExpectArgs(args, 0, 0, "permit");
                               // SetInsertion needs a reply to write errors to. kPermit is a code
                               // it accepts, so nothing is written and the reply is dropped.
                               Reply r;
                               m->SetInsertion(kPermit, r);
                               return std::string("insertion permitted, card ") +
                                      PositionName(m->Position());
                           });
    device.RegisterControl("deny", "refuse insertion, as the host's command '3' '1' does",
                           [m](const ControlArgs& args) {
                               ExpectArgs(args, 0, 0, "deny");
                               Reply r;
                               m->SetInsertion(kDeny, r);
                               return std::string("insertion refused");
                           });
    device.RegisterControl("bin", "bin [empty]: the number of captured cards, or empty the bin",
                           [m](const ControlArgs& args) {
                               ExpectArgs(args, 0, 1, "bin [empty]");
                               if (args.size() == 1) {
                                   if (args[0] != "empty") throw ControlError("usage: bin [empty]");
                                   // Emptying comes before the count is read, so "bin empty"
                                   // answers with 0.
                                   m->EmptyBin();
                               }
                               return "bin " + std::to_string(m->BinCount()) + " of " +
                                      std::to_string(kBinCapacity);
                           });
}

}  // namespace

// Each handler captures its own shared pointer, so the mechanism lives at least as long as any
// handler the device keeps.
void InstallMechanism(Device& device, const std::shared_ptr<Mechanism>& mechanism) {
    const std::shared_ptr<Mechanism> m = mechanism;
    device.Register('0', [m](const Command& c, Reply& r) { m->Initialize(c.pm, r); });
    device.Register('1', [m](const Command& c, Reply& r) { m->Query(c.pm, r); });
    device.Register('2', [m](const Command& c, Reply& r) { m->Move(c.pm, r); });
    device.Register('3', [m](const Command& c, Reply& r) { m->SetInsertion(c.pm, r); });
    device.Register('P', [m](const Command& c, Reply& r) { m->Detect(c.pm, r); });
    device.SetStatusHook([m] { return m->Status(); });
    device.AddStateReport("mechanism", [m] { return m->Describe(); });
    RegisterCardControls(device, m);
}

}  // namespace q8emu
