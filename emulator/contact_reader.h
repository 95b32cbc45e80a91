// Inside the contact wiring (contact_handlers.cpp, contact_handlers_control.cpp):
// what the reader keeps of its own on the contact side besides the card path,
// that is its SAM slots, and the handlers of 'Q', 'R', 'S' and 'T'.  Codes:
// contact_codes.h; rules: docs/emulator/contact_wiring.md.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "cards/card_command.h"
#include "cards/cpu_card.h"
#include "control.h"
#include "mechanism.h"
#include "reply.h"

namespace q8emu {

class ContactReader {
public:
    explicit ContactReader(std::shared_ptr<Mechanism> mechanism)
        : mechanism_(std::move(mechanism)) {}

    // The command handlers (contact_handlers.cpp).
    void Cpu(const Command& c, Reply& r);
    void Sam(const Command& c, Reply& r);
    void Sle(const Command& c, Reply& r);
    void I2c(const Command& c, Reply& r);

    // Control commands and the state report (contact_handlers_control.cpp).
    std::string ImageControl(const ControlArgs& args, ControlFile& file);
    std::string SamControl(const ControlArgs& args, ControlFile& file);
    std::string Describe() const;

private:
    // Powers off whatever card is at the contacts: the contact head is one,
    // whichever family's command cuts its power.
    void PowerOffContacts();

    std::shared_ptr<Mechanism> mechanism_;
    SamBank sams_;
    // Scratch for one response; handlers run one at a time under the device lock.
    std::array<uint8_t, kMaxCardResponse> out_{};
};

}  // namespace q8emu
