/*
 * Opens a device non-blocking and builds bounded reads and complete writes on poll. Reads end at a
 * deadline, on end of file or on an error, and return the bytes gathered so far; only Open and
 * Write throw.
 */
#include "raw_port.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace q8emu {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 7.4 ms left gives 8: poll does not wake just short of the deadline and spin on
// zero timeouts.
int MsUntil(Clock::time_point t) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left) + 1;
}

}  // namespace

RawPort::~RawPort() { Close(); }

void RawPort::Open(const std::string& path) {
    Close();
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
    termios t{};
    // A path that is no terminal fails tcgetattr and is still opened, without raw mode. CLOCAL
    // ignores the modem control lines.
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &t);
    }
    fd_ = fd;
}

void RawPort::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void RawPort::Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }

void RawPort::Write(const uint8_t* p, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::write(fd_, p + done, n - done);
        if (r > 0) {
            // A write may take only part of the bytes; the loop goes on from there. When the
            // output queue is full it waits in steps of 100 ms, with no overall limit.
            done += static_cast<size_t>(r);
        } else if (r < 0 && errno == EAGAIN) {
            pollfd pfd{fd_, POLLOUT, 0};
            poll(&pfd, 1, 100);
        } else if (r < 0 && errno != EINTR) {
            throw std::system_error(errno, std::generic_category(), "write");
        }
    }
}

std::vector<uint8_t> RawPort::Read(size_t n, std::chrono::milliseconds timeout) {
    std::vector<uint8_t> got;
    const auto end = Clock::now() + timeout;
    while (got.size() < n) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, MsUntil(end)) <= 0) {
            // poll also returns early on a signal, so the clock decides whether time is up.
            if (Clock::now() >= end) break;
            continue;
        }
        uint8_t buf[4096];
        // Asks for no more than is still missing, so later bytes stay queued for the next call.
        const ssize_t r = ::read(fd_, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0) {
            got.insert(got.end(), buf, buf + r);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

std::vector<uint8_t> RawPort::ReadUntilQuiet(std::chrono::milliseconds quiet,
                                             std::chrono::milliseconds limit) {
    std::vector<uint8_t> got;
    const auto end = Clock::now() + limit;
    auto quietEnd = std::min(end, Clock::now() + quiet);
    while (Clock::now() < quietEnd) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, MsUntil(quietEnd)) <= 0) continue;
        uint8_t buf[4096];
        const ssize_t r = ::read(fd_, buf, sizeof buf);
        if (r > 0) {
            got.insert(got.end(), buf, buf + r);
            // Each arrival restarts the quiet period but never passes the limit: with quiet 20 and
            // limit 100, bytes at 90 ms move the end to 100, not 110.
            quietEnd = std::min(end, Clock::now() + quiet);
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return got;
}

void RawPort::Purge() {
    if (fd_ >= 0) tcflush(fd_, TCIOFLUSH);
}

}  // namespace q8emu
