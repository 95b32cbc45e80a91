// The contact side of the emulated reader: the command handlers of the
// contact CPU card and the SAMs ('Q', 'R'), the SLE4442 / SLE4428 memory
// cards ('S') and the I2C memory cards ('T').
//
// They reach a card only through mechanism->CardAtContact() (null when no
// card is at the contact position), and may answer kErrNoContactCard
// (mechanism_codes.h) when the command needs one.  Handlers run under the
// device lock, so they use the mechanism and the card models without locking.
#pragma once

#include <memory>

namespace q8emu {

class Device;
class Mechanism;

// Registers the contact handlers on the device.  The handlers may keep a copy
// of `mechanism`; it lives as long as they do.
void RegisterContactHandlers(Device& device, const std::shared_ptr<Mechanism>& mechanism);

}  // namespace q8emu
