#include "link/posix/port_map.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

#include "link/posix/port_numbers.h"

namespace q8 {

namespace {

// A line holds a number, blanks, a device path and perhaps a comment: room
// for the longest path and then some.  A longer line is skipped whole.
constexpr size_t kLineSize = kMappedPathSize + 64;
// A note quotes its cause; past this it is cut short.
constexpr size_t kNoteSize = 256;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

const char* WordEnd(const char* p) {
    while (*p != '\0' && !IsBlank(*p)) ++p;
    return p;
}

const char* ReadEnvironment(const char* name) {
#if defined(__GLIBC__)
    return secure_getenv(name);
#else
    return getenv(name);
#endif
}

// Words for the errors an open can give here; strerror is not safe beside
// other threads, and a connect may run beside anything.
const char* OpenErrorText(int error) {
    switch (error) {
        case ENOENT: return "it does not exist";
        case EACCES: return "this user may not read it";
        case ENOTDIR: return "a part of its path is no directory";
        case ELOOP: return "its links run in a loop";
        case ENAMETOOLONG: return "its name is too long";
        default: return "it cannot be opened";
    }
}

// Why the open file at fd is not to be trusted, or null.  Its owner and mode
// are taken from the descriptor, not the name, so the file judged is the file
// read.
const char* DistrustOf(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return "its owner and mode cannot be read";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return "it belongs to another user than root or this one";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "its group or other users may write it (chmod go-w)";
    return nullptr;
}

// Checks one line (without its newline) and hands a mapping on.  Returns
// why it is skipped, or null for a good line, a comment or a blank line.
const char* ReadLine(char* line, unsigned number, PortsFileLines& lines) {
    const char* p = SkipBlanks(line);
    if (*p == '\0' || *p == '#') return nullptr;
    const char* numberEnd = WordEnd(p);
    int32_t port = 0;
    if (!ParsePortNumber(p, numberEnd, port))
        return "it does not begin with a port number (1 to 2147483647, decimal, no leading zero)";
    const char* device = SkipBlanks(numberEnd);
    if (device == numberEnd || *device == '\0' || *device == '#')
        return "a device path must follow the port number";
    char* deviceEnd = const_cast<char*>(WordEnd(device));
    const char* rest = SkipBlanks(deviceEnd);
    if (*rest != '\0' && *rest != '#')
        return "more than one word follows the port number (a comment begins with #)";
    *deviceEnd = '\0';
    if (const char* bad = BadMappedDevice(device)) return bad;
    lines.Mapping(port, device, number);
    return nullptr;
}

// One note, formatted on the stack; a cause too long for it is cut short.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void Say(PortMapNotes& notes, const char* format, ...) {
    char text[kNoteSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    notes.Note(text);
}

void NoteLine(PortMapNotes& notes, const char* path, unsigned number, const char* why) {
    Say(notes, "ports file %s: line %u ignored: %s", path, number, why);
}

// The variable of a port number: "Q8_PORT_7".
struct VariableName {
    explicit VariableName(int32_t port) {
        std::snprintf(text, sizeof text, "%s%d", kPortVariablePrefix, static_cast<int>(port));
    }
    char text[sizeof kPortVariablePrefix + 11];
};

// "port 7 is /dev/x from Q8_PORT_7", "... from ports file F line 3".
void NoteMapping(PortMapNotes& notes, int32_t port, const char* path, const char* where) {
    Say(notes, "port %d is %s from %s", static_cast<int>(port), path, where);
}

}  // namespace

bool ParsePortNumber(const char* text, const char* end, int32_t& port) {
    if (text == end || (*text == '0')) return false;
    int64_t n = 0;
    for (const char* d = text; d != end; ++d) {
        if (*d < '0' || *d > '9') return false;
        n = n * 10 + (*d - '0');
        if (n > std::numeric_limits<int32_t>::max()) return false;
    }
    port = static_cast<int32_t>(n);
    return true;
}

const char* PortVariable(int32_t port) {
    const char* value = ReadEnvironment(VariableName(port).text);
    return (value == nullptr || *value == '\0') ? nullptr : value;
}

const char* BadMappedDevice(const char* device) {
    if (device[0] != '/') return "the device is not an absolute path (it must begin with /)";
    if (std::strlen(device) >= kMappedPathSize) return "the device path is too long";
    return nullptr;
}

const char* PortsFilePath() {
    const char* named = ReadEnvironment(kPortsFileVariable);
    if (named == nullptr) return kPortsFile;
    return *named == '\0' ? nullptr : named;
}

bool ReadPortsFile(const char* path, PortsFileLines& lines, PortMapNotes& notes) {
    // Non-blocking, so that a FIFO put in its place cannot hold a connect.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && std::strcmp(path, kPortsFile) == 0) return false;
        Say(notes, "ports file %s not read: %s", path, OpenErrorText(error));
        return false;
    }
    if (const char* why = DistrustOf(fd)) {
        close(fd);
        Say(notes, "ports file %s not read: %s", path, why);
        return false;
    }
    char chunk[512];
    char line[kLineSize];
    size_t used = 0;
    bool tooLong = false;
    unsigned number = 1;
    bool failed = false;
    // The line gathered so far is complete: it is checked, or said skipped.
    const auto endLine = [&] {
        line[used] = '\0';
        const char* why =
            tooLong ? "it is too long or holds a zero byte" : ReadLine(line, number, lines);
        if (why != nullptr) NoteLine(notes, path, number, why);
    };
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) failed = true;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            if (c != '\n') {
                // A zero byte would end the line early and let what follows it pass unseen.
                if (c == '\0' || used + 1 >= sizeof line) tooLong = true;
                if (!tooLong) line[used++] = c;
                continue;
            }
            endLine();
            used = 0;
            tooLong = false;
            ++number;
        }
    }
    close(fd);
    if (failed) Say(notes, "ports file %s: reading stopped at line %u", path, number);
    if (used > 0 || tooLong) endLine();  // a last line without its newline
    return true;
}

PortSource ResolvePort(int32_t port, char (&path)[kMappedPathSize], PortMapNotes& notes) {
    if (port > 0) {
        if (const char* value = PortVariable(port)) {
            if (const char* bad = BadMappedDevice(value)) {
                Say(notes, "%s names no device: %s", VariableName(port).text, bad);
                return PortSource::None;
            }
            std::snprintf(path, sizeof path, "%s", value);
            NoteMapping(notes, port, path, VariableName(port).text);
            return PortSource::Environment;
        }
        // The last line for the number holds, as a later assignment would.
        struct Last final : PortsFileLines {
            Last(int32_t p, char (&into)[kMappedPathSize]) : port(p), path(into) {}
            void Mapping(int32_t p, const char* device, unsigned at) override {
                if (p != port) return;
                std::snprintf(path, sizeof path, "%s", device);
                line = at;
            }
            int32_t port;
            char (&path)[kMappedPathSize];
            unsigned line = 0;
        } last(port, path);
        const char* file = PortsFilePath();
        if (file != nullptr && ReadPortsFile(file, last, notes) && last.line != 0) {
            char where[kNoteSize];
            std::snprintf(where, sizeof where, "ports file %s line %u", file, last.line);
            NoteMapping(notes, port, path, where);
            return PortSource::File;
        }
    }
    char standard[kDevicePathSize];
    if (!PortToDevicePath(port, standard)) return PortSource::None;
    std::snprintf(path, sizeof path, "%s", standard);
    return PortSource::Default;
}

}  // namespace q8
