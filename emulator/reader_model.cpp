/*
 * Installs one shared Mechanism and both handler sets under a single device lock, so no other
 * holder of that lock meets a half-installed reader.
 */
#include "reader_model.h"

#include "contact_handlers.h"
#include "contactless_handlers.h"
#include "emulator.h"

namespace q8emu {

std::shared_ptr<Mechanism> InstallReaderModel(Emulator& emulator) {
    auto mechanism = std::make_shared<Mechanism>();
    Device& device = emulator.device();
    const auto lock = device.Lock();
    InstallMechanism(device, mechanism);
    RegisterContactHandlers(device, mechanism);
    RegisterContactlessHandlers(device, mechanism);
    return mechanism;
}

}  // namespace q8emu
