/*
 * Clears a terminal's exclusive flag once no flock is left on its node. Watch must succeed before
 * Run, which otherwise returns at once; Run sleeps in poll, drains the queued close events and
 * lets AfterClose compare the flag with /proc/locks.
 */
#include "pty_exclusive.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace q8emu {

bool FlockHeld(dev_t device, ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF"; a waiter's line,
        // "1: -> FLOCK ...", holds nothing.
        std::istringstream words(line);
        std::string number, kind, advisory, mode, pid, where;
        words >> number >> kind >> advisory >> mode >> pid >> where;
        if (kind != "FLOCK") continue;
        unsigned major = 0, minor = 0;
        unsigned long long node = 0;
        // Device numbers there are hexadecimal, the inode decimal: 00:19:5 is major 0, minor 25,
        // inode 5. The locals can share the names of the major() and minor() macros because those
        // expand only before a parenthesis.
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &node) == 3 &&
            major == major(device) && minor == minor(device) && node == inode)
            return true;
    }
    return false;
}

bool ExclusiveReset::Watch(const std::string& path, int slaveFd) {
    Close();
    struct stat st {};
    if (fstat(slaveFd, &st) != 0) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    if (inotify_add_watch(fd, path.c_str(), IN_CLOSE) < 0) {
        ::close(fd);
        return false;
    }
    // Members are set only after every step worked, so a failed Watch leaves Watching() false.
    // slaveFd is borrowed: Close forgets it without closing it.
    inotifyFd_ = fd;
    slaveFd_ = slaveFd;
    device_ = st.st_dev;
    inode_ = st.st_ino;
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
        if (p[0].revents == 0) continue;
        // Every close queued so far counts as one: inotify merges repeats.
        alignas(inotify_event) char buf[4096];
        bool closed = false;
        // The descriptor is non-blocking, so the read fails once the queue is empty and ends this
        // loop.
        for (;;) {
            const ssize_t n = ::read(inotifyFd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            closed = true;
        }
        if (closed) AfterClose();
    }
}

void ExclusiveReset::AfterClose() {
    int set = 0;
    if (ioctl(slaveFd_, TIOCGEXCL, &set) != 0 || set == 0) return;
    // The kernel reports the close a moment before it drops the closing
    // process's locks: a lock still there is looked at again a few times.
    for (int look = 0; look < 5; ++look) {
        if (!FlockHeld(device_, inode_)) {
            ioctl(slaveFd_, TIOCNXCL);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace q8emu
