#include "contactless_handlers.h"

#include "device.h"
#include "mechanism.h"

namespace q8emu {

// TODO(contactless wiring): register command 0x60 here.  Until then it gets
// the device's "unsupported" negative reply.
void RegisterContactlessHandlers(Device& device, const std::shared_ptr<Mechanism>& mechanism) {
    (void)device;
    (void)mechanism;
}

}  // namespace q8emu
