// The contactless side of the emulated reader: the handlers of command 0x60
// (activation, deactivation, status, Mifare Classic card commands, Type A and
// Type B APDU exchange).
//
// They reach a card only through mechanism->CardInField() (null when no card
// is at the contactless position), and may answer kErrNoFieldCard
// (mechanism_codes.h) when the command needs one.  Card::SetRfActive records
// activation; the mechanism clears it when the card leaves the field.
// Handlers run under the device lock, so they use the mechanism and the card
// models without locking.
#pragma once

#include <memory>

namespace q8emu {

class Device;
class Mechanism;

// Registers the contactless handlers on the device.  The handlers may keep a
// copy of `mechanism`; it lives as long as they do.
void RegisterContactlessHandlers(Device& device, const std::shared_ptr<Mechanism>& mechanism);

}  // namespace q8emu
