// The reader of --virtual: the emulator with the complete reader model, on a
// pseudo-terminal of its own, running inside q8ctl.  This is the one part of
// q8ctl that is not the public API: the library still reaches the reader only
// through the pseudo-terminal, as it would reach a real one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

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

    // The card image commands of the emulator ("image", "sam N", "mf",
    // "rf") on a file of the user's.  q8ctl reads and writes that file itself
    // and hands the emulator a copy in a directory of its own: the path never
    // becomes a word of a control line (where a blank would split it), and a
    // saved image, which holds the card's PSC, PIN or keys, is created for
    // its owner alone (WriteOutputFile).  The answer names `path`; ok is
    // false when the emulator refused or a file could not be moved.
    std::string LoadImage(const std::string& command, const std::vector<uint8_t>& image,
                          const std::string& path, bool* ok);
    std::string SaveImage(const std::string& command, const std::string& path, bool* ok);
    // A file's bytes, at most `limit`; false with error set when it cannot be
    // read or is larger.
    static bool ReadImageFile(const std::string& path, std::vector<uint8_t>& bytes,
                              std::string* error, size_t limit = 1 << 20);

    // Every frame both ways, one line each, "    line: rx F2 ..." on out, the
    // bytes of PSCs and keys as "**" unless showSecrets; null turns it off.
    void Trace(FILE* out, bool showSecrets = false);

private:
    // The directory of the copies, made on first use and removed with the
    // reader; the path of its one file.
    std::string StagedFile(std::string* error);

    std::unique_ptr<q8emu::Emulator> emu_;
    std::string stage_;
};

}  // namespace q8ctl
