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

// The mask drops the file type bits, so a regular file's 0100644 is shown as 0644; four octal
// digits are the most that can remain.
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
        // A signal that interrupts the read is no failure, so the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxSecretSource) {
            // No system call has failed here, so errno is set by hand: the callers build their
            // message from it.
            errno = EFBIG;
            return false;
        }
    }
}

// Writes all n bytes; false (errno says why) when the descriptor refuses.
bool WriteAll(int fd, const uint8_t* data, size_t n) {
    for (size_t done = 0; done < n;) {
        const ssize_t w = ::write(fd, data + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

// One line from the terminal on standard input, not echoed.
std::string Prompt(const char* what) {
    std::fprintf(stderr, "q8ctl: %s (hex, not shown): ", what);
    std::fflush(stderr);
    termios saved{};
    const bool quiet = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios silent = saved;
        // Only the echo is turned off; line editing stays as it was, so a terminal in its usual
        // mode still handles backspace and delivers the text on Enter.
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::string line;
    char c = 0;
    while (line.size() <= kMaxSecretSource) {
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        // End of input or a read error ends the line as a newline does, and what was typed before
        // it is returned.
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    // The loop leaves only by its condition or by break, so the saved settings are put back on
    // every way out of it.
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
    // As ssh does with a private key: a file of another user's is not the
    // caller's secret, whatever its mode (root reads any 0600 file), and a
    // pipe another user made would feed the caller that user's choice.
    if (st.st_uid != ::geteuid()) {
        ::close(fd);
        throw UsageError{source + " belongs to another user (uid " + std::to_string(st.st_uid) +
                         "): a file holding a " + what +
                         " must be yours; copy it to a file of your own, chmod 600"};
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

// Blank lines and lines starting with # are dropped after trimming; the result holds at least one
// line, as an empty one throws.
std::vector<std::string> ReadSecretLines(const std::string& source, const char* what) {
    const std::string text = ReadSource(source, what);
    std::vector<std::string> lines;
    size_t at = 0;
    // The last line needs no newline: for "ab\ncd" the second round finds none, takes nl as 5, and
    // at becomes 6, past the size of 5. After a final newline one empty line is seen and dropped.
    while (at <= text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        // Trimming also removes the carriage return of files with CRLF line ends.
        const std::string line = Trim(text.substr(at, nl - at));
        if (!line.empty() && line[0] != '#') lines.push_back(line);
        at = nl + 1;
    }
    if (lines.empty())
        throw UsageError{std::string("no ") + what + " in " +
                         (source == "-" ? std::string("standard input") : source)};
    return lines;
}

// A word without a leading @ is the secret itself; @- reads standard input and @keys.txt that
// file, which must hold exactly one line that counts.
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

// The predicate gets a byte's index, not its value, and is not asked at all when the options show
// secrets.
std::string MaskedHex(const Context& ctx, const uint8_t* p, size_t n,
                      const std::function<bool(size_t)>& secret) {
    std::string out = Hex(p, n);
    if (ctx.options.showSecrets) return out;
    // Relies on two digits and one separator per byte: byte 2 has its digits at 6 and 7. Replacing
    // two characters by two keeps the later positions right.
    for (size_t i = 0; i < n; ++i)
        if (secret(i)) out.replace(i * 3, 2, "**");
    return out;
}

std::string MaskedPrintable(const Context& ctx, const uint8_t* p, size_t n,
                            const std::function<bool(size_t)>& secret) {
    std::string out = Printable(p, n);
    if (ctx.options.showSecrets) return out;
    // Here one character stands for one byte, so the index needs no scaling.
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
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && WriteAll(fd, data, n);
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

namespace {

// Whoever reads another user's FIFO or terminal gets the keys: a FIFO must
// be the caller's, a device the caller's or the system's (/dev/null, a
// serial port).  Why st is refused, or "".
std::string Foreign(const std::string& path, const struct stat& st) {
    const uid_t owner = st.st_uid;
    if (owner == ::geteuid() || (S_ISCHR(st.st_mode) && owner == 0)) return "";
    return path + " is a " + (S_ISFIFO(st.st_mode) ? "FIFO" : "device") +
           " of another user's (uid " + std::to_string(owner) +
           "): q8ctl writes secrets only to one of yours or the system's";
}

// Writes through a character device or a FIFO, judged before the open (which
// waits for a FIFO's reader) and again on the opened descriptor: what the
// path led to may have changed in between.
bool WriteThrough(const std::string& path, const struct stat& seen, const uint8_t* data, size_t n,
                  std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error != nullptr) *error = what;
        return false;
    };
    if (!Foreign(path, seen).empty()) return fail(Foreign(path, seen));
    // No O_CREAT and no O_TRUNC: nothing is made or emptied here.  A FIFO's
    // open waits for its reader, as a shell's redirection does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + path + ": " + std::strerror(errno));
    struct stat st {};
    std::string refused;
    if (::fstat(fd, &st) != 0) {
        refused = "cannot open " + path + ": " + std::strerror(errno);
    } else if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        refused = path + " changed while it was opened: give the path again";
    } else {
        refused = Foreign(path, st);
    }
    if (!refused.empty()) {
        ::close(fd);
        return fail(refused);
    }
    const bool ok = WriteAll(fd, data, n);
    const int writeError = errno;
    if (::close(fd) != 0 && ok) return fail("cannot write " + path + ": " + std::strerror(errno));
    if (!ok) return fail("cannot write " + path + ": " + std::strerror(writeError));
    return true;
}

}  // namespace

bool WriteOutputFile(const std::string& path, const uint8_t* data, size_t n, std::string* error) {
    const auto fail = [&](const std::string& what) {
        if (error != nullptr) *error = what;
        return false;
    };
    if (path == "-") {
        if (WriteAll(STDOUT_FILENO, data, n)) return true;
        return fail(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    // What the path leads to, links followed: a link to a device is the
    // device (/dev/stdout), a link to a file or to nothing is replaced.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return WriteOwnerOnlyFile(path, data, n, error);
        return fail("cannot write " + path + ": " + std::strerror(errno));
    }
    if (S_ISREG(st.st_mode)) return WriteOwnerOnlyFile(path, data, n, error);
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return WriteThrough(path, st, data, n, error);
    const char* kind = S_ISDIR(st.st_mode)    ? "a directory"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                       : S_ISBLK(st.st_mode)  ? "a block device"
                                              : "not a file";
    return fail(path + " is " + kind +
                ": give the path of a file to write, or - for standard output");
}

// ---- The line ------------------------------------------------------------------

}  // namespace q8ctl
