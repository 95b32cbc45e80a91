// One emulated reader's pseudo-terminal whose two sides can be handed over:
// the emulator serving the connected library; a bare responder serving the
// connected library in the emulator's place; or both sides bare, for the
// floor.  Every mode runs over the same pseudo-terminal pair, so their times
// compare.
#pragma once

#include <memory>
#include <string>

#include "operations.h"
#include "support.h"

namespace q8bench {

class SwitchableLine {
public:
    explicit SwitchableLine(uint32_t paceBaud = 0) : rig_(paceBaud) {}

    // The emulator serves the line and the library is connected.
    bool ToEmulator(std::string& why);
    // The library connected, the emulator stopped, a bare responder for the
    // exchange in its place.
    bool ToBare(const Exchange& exchange, std::string& why);
    // Library and emulator off the line; a floor for the exchange on it.
    Floor* ToFloor(const Exchange& exchange, std::string& why);

    // The exchange `op` puts on the line, taken from its first transaction
    // with the emulator (which `op.prepare` readies for it).
    bool Exchanged(const Operation& op, Exchange& exchange, std::string& why);

    Rig& rig() { return rig_; }

private:
    Rig rig_;
    Exchange exchanges_[4];
    std::unique_ptr<Floor> floor_;
    std::unique_ptr<Responder> responder_;
};

}  // namespace q8bench
