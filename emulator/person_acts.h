// What a web page may do as the person standing at the machine: offer a
// card at the gate, take the card from the gate, and cut the line (the
// reader going silent, as a pulled cable or a dead reader does).  Nothing
// else of the control language is reachable this way, and the file commands
// (load, save) least of all: a page is a program the user did not write.
#pragma once

#include <string>

namespace q8emu {

// The help the console socket gives for a message it does not take.
extern const char kPersonActsUsage[];

// The control line that `message` stands for, or "" with why in `error`:
//   offer FAMILY   a person holds a card of FAMILY at the gate ("insert FAMILY")
//   take           the person takes the card at the gate away ("remove")
//   silent on|off  the reader stops answering, or answers again
std::string PersonActLine(const std::string& message, std::string& error);

}  // namespace q8emu
