// The control port's proof of identity: a secret made afresh for each run
// and written to a file only the user who started the emulator can read.  A
// TCP client quotes it first; anyone who cannot read the file cannot steer
// the emulator (or make it read and write files in the user's name).
#pragma once

#include <string>

namespace q8emu {

// 32 lowercase hex characters from the system's random source.  Throws
// std::system_error when there is none.
std::string MakeSecret();

// Whether `given` is `secret`, in a time that does not depend on where they
// differ.
bool SecretMatches(const std::string& given, const std::string& secret);

// The file that holds the secret, followed by a newline.  It goes when the
// object does.
class SecretFile {
public:
    SecretFile() = default;
    ~SecretFile() { Remove(); }
    SecretFile(const SecretFile&) = delete;
    SecretFile& operator=(const SecretFile&) = delete;

    // Writes the secret to `path` (created anew, mode 0600, never through a
    // link), or with an empty path to "control-secret" in a new directory of
    // its own (mode 0700) under $XDG_RUNTIME_DIR, else /tmp.  False with why
    // in `error`.
    bool Write(const std::string& secret, const std::string& path, std::string& error);
    const std::string& Path() const { return path_; }
    // Removes the file, and the directory Write made for it.
    void Remove();

private:
    std::string path_;
    std::string dir_;
};

}  // namespace q8emu
