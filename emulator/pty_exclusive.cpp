#include "pty_exclusive.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace q8emu {

bool ExclusiveReset::Watch(const std::string& path, int slaveFd) {
    Close();
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    // Opens and closes through any name of the node: the emulator's own
    // descriptor was opened before, and is closed after, the watch.
    if (inotify_add_watch(fd, path.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        ::close(fd);
        return false;
    }
    inotifyFd_ = fd;
    slaveFd_ = slaveFd;
    clients_ = 0;
    return true;
}

void ExclusiveReset::Close() {
    if (inotifyFd_ >= 0) ::close(inotifyFd_);
    inotifyFd_ = -1;
    slaveFd_ = -1;
}

void ExclusiveReset::Run(int stopFd) {
    while (inotifyFd_ >= 0) {
        pollfd p[2] = {{inotifyFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents != 0) return;
        if (p[0].revents != 0) TakeEvents();
    }
}

void ExclusiveReset::TakeEvents() {
    // Every event queued so far, before deciding: a client that opened just
    // after another closed must keep its flag.
    bool sawClose = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if ((e->mask & IN_OPEN) != 0) ++clients_;
            if ((e->mask & IN_CLOSE) != 0) {
                sawClose = true;
                if (clients_ > 0) --clients_;
            }
            // Events were lost: the count starts afresh; the next close clears.
            if ((e->mask & IN_Q_OVERFLOW) != 0) clients_ = 0;
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    if (sawClose && clients_ == 0) ioctl(slaveFd_, TIOCNXCL);
}

}  // namespace q8emu
