#include "user_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace q8emu {

namespace {

std::string Why(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

const char* KindOf(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link";
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

void CloseKeepingErrno(int fd) {
    const int e = errno;
    ::close(fd);
    errno = e;
}

// Opens path for reading, a regular file only.  Looked at before it is
// opened, so that no device sees an open; the open never waits (O_NONBLOCK)
// for a FIFO that appears in between, and the descriptor is checked again.
// Returns the descriptor, or -1 with error set.
int OpenRegularFile(const std::string& path, struct stat& st, std::string& error) {
    if (::stat(path.c_str(), &st) != 0) {
        error = Why("cannot open", path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot open " + path + ": it is " + KindOf(st.st_mode) +
                ", and only a regular file is read";
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = Why("cannot open", path);
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = "cannot open " + path + ": only a regular file is read";
        return -1;
    }
    return fd;
}

// Reads fd to its end, or to one byte past maxSize (the file may grow while
// it is read); false with errno set when a read fails.
bool ReadToEnd(int fd, std::size_t expected, std::size_t maxSize,
               std::vector<std::uint8_t>& buffer) {
    buffer.resize(expected + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == buffer.size()) {
            if (buffer.size() > maxSize) break;
            buffer.resize(std::min(buffer.size() * 2, maxSize + 1));
        }
        const ssize_t n = ::read(fd, buffer.data() + got, buffer.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    buffer.resize(got);
    return true;
}

// The name a new file takes, checked before anything is created: a regular
// file to replace, or none yet.  Sets dir and base; false with error set.
bool CheckNewFileName(const std::string& path, std::string& dir, std::string& base,
                      std::string& error) {
    if (path.empty()) {
        error = "cannot create a file without a name";
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "cannot write " + path + ": it is " + KindOf(st.st_mode) +
                    "; give the path of a regular file or of a new one";
            return false;
        }
    } else if (errno != ENOENT) {
        error = Why("cannot create", path);
        return false;
    }
    const size_t slash = path.rfind('/');
    dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!base.empty()) return true;
    error = "cannot create " + path + ": it names a directory";
    return false;
}

// Writes the bytes, owner-only, and has them on disk; closes fd.  False
// with errno set on failure.
bool WriteAndClose(int fd, const std::uint8_t* data, std::size_t size) {
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            ok = false;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // On disk before it takes the name: a crash leaves the old file whole.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) {
        CloseKeepingErrno(fd);
        return false;
    }
    return ::close(fd) == 0;
}

}  // namespace

bool ReadUserFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error,
                  std::size_t maxSize) {
    struct stat st {};
    const int fd = OpenRegularFile(path, st, error);
    if (fd < 0) return false;
    if (static_cast<std::uint64_t>(st.st_size) > maxSize) {
        ::close(fd);
        error = path + " has " + std::to_string(st.st_size) + " bytes, more than any card image";
        return false;
    }
    std::vector<std::uint8_t> buffer;
    if (!ReadToEnd(fd, static_cast<std::size_t>(st.st_size), maxSize, buffer)) {
        CloseKeepingErrno(fd);
        error = Why("cannot read", path);
        return false;
    }
    ::close(fd);
    if (buffer.size() > maxSize) {
        error =
            path + " has more than " + std::to_string(maxSize) + " bytes, more than any card image";
        return false;
    }
    bytes = std::move(buffer);
    return true;
}

bool WriteUserFile(const std::string& path, const std::uint8_t* data, std::size_t size,
                   std::string& error) {
    std::string dir, base;
    if (!CheckNewFileName(path, dir, base, error)) return false;
    // Beside the target, so that the rename stays on its file system.
    std::string temp = dir + "." + base + ".XXXXXX";
    // mkostemp creates the file anew, with mode 0600.
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = Why("cannot create", path);
        return false;
    }
    // rename replaces the name itself, never a file a link points to.
    if (WriteAndClose(fd, data, size) && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    error = Why("cannot write", path);
    const int e = errno;
    ::unlink(temp.c_str());
    errno = e;
    return false;
}

}  // namespace q8emu
