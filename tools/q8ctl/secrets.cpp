#include "secrets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace q8ctl {

namespace {

// More than any list of keys; a larger source is a mistake (a dump given as a
// key file, a device).
constexpr size_t kMaxSecretSource = 64 * 1024;

// Standard input can give one source a run.
bool standardInputTaken = false;

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Reads fd to its end; false when it holds more than the limit.
bool ReadAll(int fd, std::string& text) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxSecretSource) {
            errno = EFBIG;
            return false;
        }
    }
}

// One line from the terminal on standard input, not echoed.
std::string Prompt(const char* what) {
    std::fprintf(stderr, "q8ctl: %s (hex, not shown): ", what);
    std::fflush(stderr);
    termios saved{};
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    char c = 0;
    while (line.size() <= kMaxSecretSource) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    if (quiet) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fprintf(stderr, "\n");
    return line;
}

std::string ReadSource(const std::string& source, const char* what) {
    std::string text;
    if (source == "-") {
        if (standardInputTaken)
            throw UsageError{std::string("standard input gives one secret a run: give the ") +
                             what + " in a file (@FILE)"};
        standardInputTaken = true;
        if (::isatty(STDIN_FILENO)) return Prompt(what);
        if (!ReadAll(STDIN_FILENO, text))
            throw UsageError{std::string("cannot read the ") + what +
                             " from standard input: " + std::strerror(errno)};
        return text;
    }
    if (source.empty())
        throw UsageError{std::string("no file named for the ") + what +
                         ": give @FILE, or @- for standard input"};
    const int fd = ::open(source.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw UsageError{std::string("cannot open the ") + what + " file " + source + ": " +
                         std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        throw UsageError{source + " is not a file"};
    }
    // As ssh does with a private key: a secret that others may read is no
    // longer secret, and one that others may change is not the user's.  A
    // pipe (a shell's <(...)) has no such bits to go by.
    if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
        ::close(fd);
        throw UsageError{source + " may be read or changed by other users (mode " +
                         ModeText(st.st_mode) + "): a file holding a " + what +
                         " must be yours alone; chmod 600 " + source};
    }
    const bool ok = ReadAll(fd, text);
    const int error = errno;
    ::close(fd);
    if (!ok)
        throw UsageError{std::string("cannot read the ") + what + " file " + source + ": " +
                         std::strerror(error)};
    return text;
}

}  // namespace

std::vector<std::string> ReadSecretLines(const std::string& source, const char* what) {
    const std::string text = ReadSource(source, what);
    std::vector<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = Trim(text.substr(at, nl - at));
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        at = nl + 1;
    }
    if (lines.empty())
        throw UsageError{std::string("no ") + what + " in " +
                         (source == "-" ? std::string("standard input") : source)};
    return lines;
}

std::string SecretWord(const std::string& word, const char* what) {
    if (word.empty() || word[0] != '@') return word;
    const std::string source = word.substr(1);
    const std::vector<std::string> lines = ReadSecretLines(source, what);
    if (lines.size() != 1)
        throw UsageError{(source == "-" ? std::string("standard input") : source) + " holds " +
                         std::to_string(lines.size()) + " lines: give one " + what};
    return lines[0];
}

std::string SecretHex(const Context& ctx, const uint8_t* p, size_t n) {
    return MaskedHex(ctx, p, n, [](size_t) { return true; });
}

std::string MaskedHex(const Context& ctx, const uint8_t* p, size_t n,
                      const std::function<bool(size_t)>& secret) {
    std::string out = Hex(p, n);
    if (ctx.options.showSecrets) return out;
    for (size_t i = 0; i < n; ++i)
        if (secret(i)) out.replace(i * 3, 2, "**");
    return out;
}

std::string MaskedPrintable(const Context& ctx, const uint8_t* p, size_t n,
                            const std::function<bool(size_t)>& secret) {
    std::string out = Printable(p, n);
    if (ctx.options.showSecrets) return out;
    for (size_t i = 0; i < n; ++i)
        if (secret(i)) out[i] = '*';
    return out;
}

bool WriteOwnerOnlyFile(const std::string& path, const uint8_t* data, size_t n,
                        std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error != nullptr) *error = what;
        return false;
    };
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return fail(path + " names a directory, not a file");
    // A fresh file of our own beside the target (mkstemp creates it 0600 and
    // never opens what is there), renamed over the target when complete: a
    // link placed at path is replaced, not followed, and a reader never sees
    // half a file.
    std::string temp = dir + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) return fail("cannot create a file in " + dir + ": " + std::strerror(errno));
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (size_t done = 0; ok && done < n;) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        ok = w > 0;
        if (ok) done += static_cast<size_t>(w);
    }
    ok = ok && ::fsync(fd) == 0;
    const int writeError = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(temp.c_str());
        return fail("cannot write " + path + ": " + std::strerror(writeError));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temp.c_str());
        return fail("cannot create " + path + ": " + std::strerror(renameError));
    }
    return true;
}

// ---- The line ------------------------------------------------------------------

}  // namespace q8ctl
