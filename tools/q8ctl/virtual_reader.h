// The reader of --virtual: the emulator with the complete reader model, on a
// pseudo-terminal of its own, running inside q8ctl.  This is the one part of
// q8ctl that is not the public API: the library still reaches the reader only
// through the pseudo-terminal, as it would reach a real one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace q8emu {
class Emulator;
}

namespace q8ctl {

class VirtualReader {
public:
    // Opens the pseudo-terminal and starts the emulator.  Throws
    // std::exception when the system gives no pseudo-terminal.
    VirtualReader();
    ~VirtualReader();
    VirtualReader(const VirtualReader&) = delete;
    VirtualReader& operator=(const VirtualReader&) = delete;

    int32_t PortNumber() const;
    std::string DevicePath() const;

    // A control command of the emulator ("insert cpu", "card"); returns its
    // answer without the last line, and sets ok from that line.
    std::string Control(const std::string& line, bool* ok = nullptr);

    // Every frame both ways, one line each, "    line: rx F2 ..." on out; null
    // turns it off.
    void Trace(FILE* out);

private:
    std::unique_ptr<q8emu::Emulator> emu_;
};

}  // namespace q8ctl
