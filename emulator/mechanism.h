// The emulated reader's card path: where the card is, whether a card offered
// at the gate is taken in, the capture bin, and the status and sensor bytes
// all of it shows.  Codes: mechanism_codes.h; behaviour: docs/emulator/mechanism.md.
//
// The path runs: entry gate -> contactless position (over the antenna) ->
// contact position (contact head) -> rear exit -> capture bin.
//
// Which card a command handler can reach:
//   - the contact side (commands 'Q', 'S', 'T', and detection 'P' '0') only a
//     card at the contact position: CardAtContact();
//   - the contactless side (command 0x60, detection 'P' '1') only a card at
//     the contactless position: CardInField().
// A card of the other side at that position is reached too: it simply does
// not answer as a card of this side would (detection reports "no card").
// Moving the card away from a position powers it off (Card::PowerOff).
//
// Not thread-safe by itself: every call runs under the device lock, either
// inside a command handler or a control command (device.h).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "card_slot.h"
#include "mechanism_codes.h"
#include "reply.h"

namespace q8emu {

class Device;

enum class CardPosition : uint8_t {
    None,         // the path is empty (no card has come, or it was taken away)
    Offered,      // held at the entry gate by a person, waiting to be taken in
    Contact,      // inside, at the contact position
    Contactless,  // inside, at the contactless position
    Ejected,      // moved out to the entry gate and held there
    Captured,     // the last card went into the capture bin; the path is empty
};
const char* PositionName(CardPosition position);

using SensorBlock = std::array<uint8_t, kSensorCount>;

class Mechanism {
public:
    Mechanism();
    ~Mechanism();
    Mechanism(const Mechanism&) = delete;
    Mechanism& operator=(const Mechanism&) = delete;

    // ---- What the card command handlers reach ----
    // The card at the contact position, or null.
    Card* CardAtContact() const;
    // The card at the contactless position, or null.
    Card* CardInField() const;
    // The card wherever it is in the path (gate included), or null.
    Card* CardInPath() const { return card_.get(); }
    CardPosition Position() const { return position_; }
    bool InsertionPermitted() const { return permitted_; }
    size_t BinCount() const { return binCount_; }

    // Called after the card changed position (from, to), with the card that
    // moved; a captured card is reported just before it is destroyed.
    using MoveListener = std::function<void(Card& card, CardPosition from, CardPosition to)>;
    void AddMoveListener(MoveListener listener);

    // ---- The operator's side (control commands); throw ControlError ----
    // A person offers a card at the gate: taken in to the contact position if
    // insertion is permitted, else held at the gate.
    void Offer(std::unique_ptr<Card> card);
    // The card put straight at a position (Offered, Contact, Contactless or
    // Ejected), as if it had been inserted and moved there.
    void Place(std::unique_ptr<Card> card, CardPosition position);
    // A person takes the card at the gate away.
    std::unique_ptr<Card> TakeFromGate();
    void EmptyBin() { binCount_ = 0; }

    // ---- The host's commands; each fills the reply (error digits on failure) ----
    void Initialize(uint8_t mode, Reply& reply);  // command '0'
    void Query(uint8_t pm, Reply& reply);         // command '1'
    void Move(uint8_t position, Reply& reply);    // command '2'
    void SetInsertion(uint8_t pm, Reply& reply);  // command '3'
    void Detect(uint8_t pm, Reply& reply);        // command 'P'

    // ---- What the state shows ----
    StatusBytes Status() const;
    SensorBlock Sensors() const;
    // The two digits command 'P' answers for a side: the card's pair when a
    // card of that side is where the side reaches, else kNoCardD0 kNoCardD1.
    std::array<uint8_t, 2> DetectPair(CardSide side) const;
    // A few lines for "state" and "card".
    std::string Describe() const;

private:
    // Moves the card (there must be one) and tells the listeners.
    void MoveTo(CardPosition to);
    // Into the bin, if there is room; false when the bin is full.
    bool Capture();

    std::unique_ptr<Card> card_;
    CardPosition position_ = CardPosition::None;
    bool permitted_ = false;
    size_t binCount_ = 0;
    std::vector<MoveListener> listeners_;
};

// Installs the mechanism on a device: the handlers of commands '0' (every
// mode, the connect command '3' included), '1', '2', '3' and 'P', the status
// hook, the "mechanism" state report and the control commands insert, remove,
// card, permit, deny and bin.  The handlers share ownership of the mechanism.
void InstallMechanism(Device& device, const std::shared_ptr<Mechanism>& mechanism);

}  // namespace q8emu
