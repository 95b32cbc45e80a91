// The error digit pairs the emulated reader answers with, from the tables of
// its three parts (emulator/mechanism_codes.h, contact_codes.h and
// contactless_codes.h) in one list: ReportResult explains a device result
// with it under --virtual, and `q8ctl codes` lists it.
#pragma once

#include <string>
#include <vector>

#include "mechanism_codes.h"
#include "q8api.h"

namespace q8ctl {

struct EmulatorError {
    const q8emu::MechanismError* error;
    std::string from;  // the parts that answer with it: "mechanism", "contact", "contactless"
    Q8_RESULT result;  // what the library makes of the pair
};

// Every pair once, in the order of the tables, the mechanism's first.
const std::vector<EmulatorError>& EmulatorErrors();

}  // namespace q8ctl
