#include "contact_handlers.h"

#include "device.h"
#include "mechanism.h"

namespace q8emu {

// TODO(contact wiring): register 'Q', 'R', 'S' and 'T' here.  Until then those
// commands get the device's "unsupported" negative reply.
void RegisterContactHandlers(Device& device, const std::shared_ptr<Mechanism>& mechanism) {
    (void)device;
    (void)mechanism;
}

}  // namespace q8emu
