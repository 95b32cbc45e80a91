/*
 * Makes the random secret, compares it with what a client gives, and keeps it in a file as long as
 * the SecretFile lives. Write records what it has made in path_ and dir_, and Remove undoes just
 * that, so neither may name something this object did not create.
 */
#include "control_secret.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "user_files.h"

namespace q8emu {

namespace {

void RandomBytes(std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        // A call may give fewer bytes than asked for, or be interrupted by a signal, so the loop
        // goes on from done.
        const ssize_t r = getrandom(p + done, n - done, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) throw std::system_error(errno, std::generic_category(), "getrandom");
        done += static_cast<std::size_t>(r);
    }
}

// A directory for the secret: the user's runtime directory when the session
// has one, else the system's temporary directory.
std::string SecretBase() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &st) == 0 &&
        S_ISDIR(st.st_mode) && ::access(runtime, W_OK | X_OK) == 0)
        return runtime;
    return "/tmp";
}

}  // namespace

std::string MakeSecret() {
    std::uint8_t bytes[16];
    RandomBytes(bytes, sizeof bytes);
    static const char kDigits[] = "0123456789abcdef";
    std::string secret;
    for (const std::uint8_t b : bytes) {
        // High half first: 0xA7 becomes "a7", and 16 bytes make 32 characters.
        secret += kDigits[b >> 4];
        secret += kDigits[b & 0x0F];
    }
    return secret;
}

bool SecretMatches(const std::string& given, const std::string& secret) {
    if (given.size() != secret.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < secret.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ secret[i]);
    return diff == 0;
}

bool SecretFile::Write(const std::string& secret, const std::string& path, std::string& error) {
    Remove();
    std::string file = path;
    if (file.empty()) {
        std::string dir = SecretBase() + "/q8emu-XXXXXX";
        if (::mkdtemp(&dir[0]) == nullptr) {
            error = "cannot make a directory for the control secret under " + SecretBase() + ": " +
                    std::strerror(errno);
            return false;
        }
        // Recorded before the file is written, so that Remove takes the directory away if the
        // write fails.
        dir_ = dir;
        file = dir + "/control-secret";
    }
    const std::string text = secret + "\n";
    if (!WriteUserFile(file, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                       error)) {
        Remove();
        return false;
    }
    // Set only after success: when the write fails, a file already at the given path is not this
    // object's to unlink.
    path_ = file;
    return true;
}

void SecretFile::Remove() {
    // The file goes first, because rmdir takes only an empty directory.
    if (!path_.empty()) ::unlink(path_.c_str());
    if (!dir_.empty()) ::rmdir(dir_.c_str());
    path_.clear();
    dir_.clear();
}

}  // namespace q8emu
