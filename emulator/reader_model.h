// The complete emulated reader: the mechanism with its card path and card
// detection, and the contact and contactless card command handlers, all on
// one emulator.  q8emu, q8ctl --virtual and the end-to-end tests build it.
#pragma once

#include <memory>

#include "mechanism.h"

namespace q8emu {

class Emulator;

// Installs the whole reader on the emulator's device (before or after Start;
// the device lock is taken).  Returns the mechanism, which the installed
// handlers also keep alive; callers use it only under emulator.device().Lock()
// or through control commands ("insert cpu", "card", ...).
std::shared_ptr<Mechanism> InstallReaderModel(Emulator& emulator);

}  // namespace q8emu
