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

bool OpenTraceSink(const char* target, TraceSink& sink, char* why, size_t whySize) {
    if (strcmp(target, "stderr") == 0) {
        sink.handle = STDERR_FILENO;
        // The process's own stderr is not owned, so CloseTraceSink leaves it open.
        sink.owned = false;
        return true;
    }
    // O_APPEND puts each write at the file's current end; the mode bits matter only when the file
    // is created.
    const int fd =
        open(target, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        Explain(why, whySize, strerror(errno));
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // The reason is taken before close, which may change errno.
        Explain(why, whySize, strerror(errno));
        close(fd);
        return false;
    }
    // Asked of the open descriptor, so the answer concerns the very file opened; pipes and devices
    // pass whoever owns them.
    if (S_ISREG(st.st_mode) && st.st_uid != geteuid()) {
        Explain(why, whySize, "the file belongs to another user");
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
