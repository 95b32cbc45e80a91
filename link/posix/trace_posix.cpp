// The trace's platform side on POSIX systems.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "link/trace_sink.h"

namespace q8 {

namespace {

// A null why or zero size writes nothing; longer text is cut to fit and still terminated.
void Explain(char* why, size_t size, const char* text) {
    if (why != nullptr && size > 0) snprintf(why, size, "%s", text);
}

}  // namespace

bool ReadEnvironment(const char* name, char* value, size_t size) {
    // secure_getenv gives nothing to a set-user-ID or set-group-ID program.
    const char* v = secure_getenv(name);
    if (v == nullptr) return false;
    const size_t n = strlen(v);
    // n leaves out the terminator: with size 8, seven characters fit and eight are refused, not
    // cut.
    if (n >= size) return false;
    memcpy(value, v, n + 1);
    return true;
}

uint64_t MonotonicMicroseconds() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Fractions of a microsecond are dropped: 2 s and 5999 ns give 2000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t ThreadNumber() {
#if defined(SYS_gettid)
    return static_cast<uint64_t>(syscall(SYS_gettid));
#else
    return static_cast<uint64_t>(getpid());
#endif
}

// What the trace writes to: a regular file of the caller's, or a terminal
// the caller owns or has as its own (/dev/tty).  A FIFO, another user's
// file, a device: each would hand the trace to someone else, or block.
const char* Refusal(const char* target, int fd, const struct stat& st) {
    if (S_ISREG(st.st_mode))
        return st.st_uid == geteuid() ? nullptr : "the file belongs to another user";
    if (isatty(fd) && (st.st_uid == geteuid() || strcmp(target, "/dev/tty") == 0)) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "it is a FIFO, not a regular file";
    if (S_ISCHR(st.st_mode) && isatty(fd)) return "the terminal belongs to another user";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "it is a device, not a regular file";
    if (S_ISSOCK(st.st_mode)) return "it is a socket, not a regular file";
    return "it is not a regular file";
}

bool OpenTraceSink(const char* target, TraceSink& sink, char* why, size_t whySize) {
    if (strcmp(target, "stderr") == 0) {
        sink.handle = STDERR_FILENO;
        sink.owned = false;
        return true;
    }
    // Never through a symbolic link (a dangling one would create its
    // target), never waiting for a FIFO's reader: the descriptor is judged
    // once it is open.  Writes stay non-blocking too, so a terminal held by
    // flow control loses lines instead of stopping the application.
    const int fd =
        open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK,
             S_IRUSR | S_IWUSR);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            Explain(why, whySize, "it is a symbolic link, which the trace does not follow");
        else if (error == ENXIO)
            Explain(why, whySize, "it is a FIFO, not a regular file");
        else
            Explain(why, whySize, strerror(error));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Explain(why, whySize, strerror(errno));
        close(fd);
        return false;
    }
    if (const char* refusal = Refusal(target, fd, st)) {
        Explain(why, whySize, refusal);
        close(fd);
        return false;
    }
    sink.handle = fd;
    sink.owned = true;
    return true;
}

void WriteTraceSink(const TraceSink& sink, const char* text, size_t size) {
    if (sink.handle < 0) return;
    const int fd = static_cast<int>(sink.handle);
    // Whatever a pipe did not take at once follows; a failure loses the line.
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        // A signal interrupted the write before any byte went out, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void CloseTraceSink(TraceSink& sink) {
    if (sink.owned && sink.handle >= 0) close(static_cast<int>(sink.handle));
    // With -1, a later write or second close does nothing.
    sink.handle = -1;
    sink.owned = false;
}

}  // namespace q8
