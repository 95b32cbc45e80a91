// The POSIX serial backend: termios for the line, poll() for every wait, a
// monotonic clock for every deadline.  Port numbers name devices as the
// public header documents, through the user's port map (port_map.h).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "link/frame.h"
#include "link/posix/port_map.h"
#include "link/posix/posix_baud.h"
#include "link/serial_port.h"
#include "link/trace.h"

namespace q8 {

namespace {

constexpr int64_t kReadIntervalMs = 50;
constexpr int64_t kPerByteMs = 50;
constexpr int64_t kConstantMs = 100;

int64_t NowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits for `events` until the absolute deadline.  >0 ready, 0 deadline
// passed, <0 the device failed (hang-up, error, or poll itself).
int PollUntil(int fd, short events, int64_t deadlineMs) {
    for (;;) {
        const int64_t left = deadlineMs - NowMs();
        if (left <= 0) return 0;
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) continue;  // re-check the deadline with the clock, not poll's rounding
        if (p.revents & events) return 1;
        return -1;  // POLLHUP, POLLERR or POLLNVAL without the event asked for
    }
}

class PosixPort final : public SerialPort {
public:
    explicit PosixPort(int fd) : fd_(fd) {}

    bool WriteExact(const uint8_t* bytes, uint32_t count, bool& timedOut) override {
        timedOut = false;
        const int64_t deadline = NowMs() + kPerByteMs * count + kConstantMs;
        uint32_t done = 0;
        while (done < count) {
            const ssize_t n = write(fd_, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<uint32_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            const int ready = PollUntil(fd_, POLLOUT, deadline);
            if (ready < 0) return false;
            if (ready == 0) {
                timedOut = true;
                return false;
            }
        }
        return true;
    }

    // Each read takes whatever the driver holds, up to the size of our own
    // queue: a reply that has arrived whole costs one system call, not one
    // for its STX, one for its header and one for the rest.  What is not
    // asked for yet waits in our queue as it would in the driver's.
    bool ReadExact(uint8_t* buffer, uint32_t count, bool& timedOut, uint32_t& done) override {
        timedOut = false;
        const int64_t total = NowMs() + kPerByteMs * count + kConstantMs;
        int64_t deadline = total;
        done = TakeQueued(buffer, count);
        while (done < count) {
            const ssize_t n = read(fd_, queue_, sizeof queue_);
            if (n > 0) {
                queueStart_ = 0;
                queueEnd_ = static_cast<uint32_t>(n);
                done += TakeQueued(buffer + done, count - done);
                // Between two bytes no more than the interval may pass.
                const int64_t interval = NowMs() + kReadIntervalMs;
                deadline = interval < total ? interval : total;
                continue;
            }
            if (n == 0) return false;  // end of file: the other end is gone
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;  // EIO and the like
            const int ready = PollUntil(fd_, POLLIN, deadline);
            if (ready < 0) return false;
            if (ready == 0) {
                timedOut = true;
                return false;
            }
        }
        return true;
    }

    InputWait WaitForInput(uint32_t limitMs) override {
        if (queueStart_ != queueEnd_) return InputWait::Ready;
        const int ready = PollUntil(fd_, POLLIN, NowMs() + limitMs);
        if (ready > 0) return InputWait::Ready;
        return ready == 0 ? InputWait::TimedOut : InputWait::Failed;
    }

    bool Purge() override {
        queueStart_ = queueEnd_ = 0;
        return tcflush(fd_, TCIOFLUSH) == 0;
    }

    bool Close() override {
        ioctl(fd_, TIOCNXCL);  // a pty keeps the flag while its other side stays open
        flock(fd_, LOCK_UN);
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

private:
    // Moves up to `want` queued bytes to `out`; returns how many.
    uint32_t TakeQueued(uint8_t* out, uint32_t want) {
        const uint32_t n = (queueEnd_ - queueStart_ < want) ? queueEnd_ - queueStart_ : want;
        memcpy(out, queue_ + queueStart_, n);
        queueStart_ += n;
        return n;
    }

    int fd_;
    // Bytes read from the driver and not yet taken: the input queue's head.
    // One largest frame: a read never takes more than a reply can hold.
    uint8_t queue_[kFrameBufferSize];
    uint32_t queueStart_ = 0;
    uint32_t queueEnd_ = 0;
};

// What the port map passes by (a file it does not trust, a line it cannot
// read) and the mapping it used go to the library's trace; without the
// trace they are dropped, as every failure is but for its result code.
class TraceMapNotes final : public PortMapNotes {
public:
    void Note(const char* text) override { TraceNote("%s", text); }
};

// The device a port number names: the user's mapping first, then the
// default table.  Read afresh at every connect, so an adapter replugged under
// another name is found by the next connect without restarting the
// application; nothing of it runs on the transaction path.
bool DevicePath(int32_t port, char (&path)[kMappedPathSize]) {
    TraceMapNotes notes;
    return ResolvePort(port, path, notes) != PortSource::None;
}

// 8 data bits, no parity, one stop bit, raw bytes; hardware flow control as
// the port had it.
bool Configure(int fd, uint32_t baudRate) {
    termios tio;
    if (tcgetattr(fd, &tio) != 0) return false;
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // VMIN 1 with O_NONBLOCK: a read without data is EAGAIN, so that a read
    // of 0 bytes can only mean the other end is gone.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    const speed_t standard = StandardSpeed(baudRate);
    if (standard != 0) {
        if (cfsetispeed(&tio, standard) != 0 || cfsetospeed(&tio, standard) != 0) return false;
        return tcsetattr(fd, TCSANOW, &tio) == 0;
    }
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    return SetArbitrarySpeed(fd, baudRate);
}

// The system's name for an error number ("EACCES"), for the trace.
const char* ErrorName(int error, char (&buffer)[16]) {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
    if (const char* name = strerrorname_np(error)) return name;
#endif
    snprintf(buffer, sizeof buffer, "errno %d", error);
    return buffer;
}

// Says in the trace why the port did not open, and gives `result`.
Q8_RESULT Refused(const void* traceId, int32_t port, const char* path, const char* step, int error,
                  Q8_RESULT result) {
    char buffer[16];
    TracePortFailure(traceId, port, path, step, error != 0 ? ErrorName(error, buffer) : nullptr);
    return result;
}

}  // namespace

Q8_RESULT OpenPort(int32_t port, uint32_t baudRate, SerialPort*& opened, const void* traceId) {
    char path[kMappedPathSize];
    if (!DevicePath(port, path))
        return Refused(traceId, port, nullptr, "lookup", 0, Q8_E_PORT_UNAVAILABLE);

    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
            case ENOENT:
            // A mapped path that goes nowhere: through a file as if it were a
            // directory, or round a loop of links.
            case ENOTDIR:
            case ELOOP:
            case ENAMETOOLONG:
            case ENXIO:
            case ENODEV:
            // A node with no hardware behind it (the /dev/ttyS of a UART the
            // machine does not have) opens with EIO: a port that is not there.
            case EIO:
            case EACCES:
            case EPERM:
            case EBUSY: return Refused(traceId, port, path, "open", error, Q8_E_PORT_UNAVAILABLE);
            default: return Refused(traceId, port, path, "open", error, Q8_E_COMM_FAILURE);
        }
    }
    if (!isatty(fd)) {
        const int error = errno;
        close(fd);
        return Refused(traceId, port, path, "terminal", error, Q8_E_COMM_FAILURE);
    }
    // Exclusive use: flock binds every process and root too; TIOCEXCL keeps
    // other users' opens out at the tty itself.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return Refused(traceId, port, path, "lock", error,
                       error == EWOULDBLOCK ? Q8_E_PORT_UNAVAILABLE : Q8_E_COMM_FAILURE);
    }
    if (ioctl(fd, TIOCEXCL) != 0 || !Configure(fd, baudRate)) {
        const int error = errno;
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        close(fd);
        return Refused(traceId, port, path, "configure", error, Q8_E_COMM_FAILURE);
    }
    PosixPort* serial = new (std::nothrow) PosixPort(fd);
    if (serial == nullptr) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return Q8_E_OUT_OF_MEMORY;
    }
    opened = serial;
    return Q8_OK;
}

}  // namespace q8
